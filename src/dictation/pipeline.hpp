#pragma once
// The body of one dictation's pipeline task: the finished recording becomes the
// final text (transcription on the device or in the cloud, the optional
// language-model steps, the five text rules), which the injection step then puts
// into the target application and the history.
//
// The pipeline changes nothing of the engine's state but the pending transform,
// which it takes. It reports progress through the dictation events and tells its
// caller whether the overlay must stay as it left it.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "dictation/audio.hpp"
#include "dictation/context.hpp"
#include "dictation/kept_recording.hpp"
#include "speech/ai.hpp"
#include "speech/preflight.hpp"
#include "speech/transcription.hpp"
#include "support/error.hpp"
#include "support/http.hpp"
#include "support/runtime.hpp"

namespace orvalquin {
class DictationEngine;
}

namespace orvalquin::dictation {

inline constexpr std::string_view kLogTarget = "orvalquin_lib::dictation";

// Log lines of the pipeline, as format strings; tests look for them by these names.
inline constexpr std::string_view kPreflightUnsettledLine = "preflight not settled — proceeding without token";
inline constexpr std::string_view kRefreshTimedOutLine = "token refresh wait timed out";
inline constexpr std::string_view kSpeechModelMissingLine = "local engine selected but model file missing";
inline constexpr std::string_view kSpeechModelMissing =
    "On-device model not downloaded. Open Settings → Offline to download it.";
inline constexpr std::string_view kEmptyTranscriptLine = "transcription returned empty text — nothing to inject";
inline constexpr std::string_view kNoCleanupModelLine =
    "offline mode: local AI model not downloaded — skipping AI cleanup";
inline constexpr std::string_view kLocalCleanupFailedLine = "local AI cleanup failed, falling back to raw: {}";
inline constexpr std::string_view kCleanupFailedLine = "AI cleanup failed, falling back to raw: {}";
inline constexpr std::string_view kLocalTransformFailedLine =
    "in-flight transform '{}' failed locally, keeping cleaned text: {}";
inline constexpr std::string_view kNoTransformModelLine =
    "offline mode: local AI model not present — ignoring in-flight transform '{}'";
inline constexpr std::string_view kTransformFailedLine = "in-flight transform '{}' failed, keeping cleaned text: {}";
inline constexpr std::string_view kTranslationFailedLine = "translation failed, falling back to source text: {}";
inline constexpr std::string_view kOutputOverCapLine = "AI output ({} chars) exceeds cap ({}) — using raw transcript";
inline constexpr std::string_view kEmptyFinalTextLine = "final text is empty after the text rules — nothing to insert";

struct PipelineTimings {
  // The longest wait for the preflight call's token before transcribing without it.
  std::chrono::milliseconds preflight_wait{250};
  // After a 401: how long a refreshed access token is awaited, and how often it is looked for.
  std::chrono::milliseconds refresh_wait{5000};
  std::chrono::milliseconds refresh_poll{100};
  transcription::Timings transcription{};
  ai::Timings ai{};
  preflight::Timings preflight{};
};

// The preflight call of one recording, running beside it on its own thread. Its
// outcome is the token it also stores in the recording's slot.
class PreflightTask {
 public:
  static Result<PreflightTask> spawn(http::Client client, std::string backend_url, std::string access_token,
                                     std::shared_ptr<preflight::TokenSlot> slot, preflight::Timings timings = {});

  // Asks the call to give up; it then stores and reports nothing.
  void abort() const { task_.abort(); }
  // The outcome, once the call has settled within `limit`.
  std::expected<std::optional<std::string>, runtime::RecvError> wait_for(std::chrono::nanoseconds limit,
                                                                         std::stop_token stop = {});
  [[nodiscard]] const runtime::Task& task() const { return task_; }

 private:
  PreflightTask(runtime::Task task, runtime::Receiver<std::optional<std::string>> outcome)
      : task_(std::move(task)), outcome_(std::move(outcome)) {}
  runtime::Task task_;
  runtime::Receiver<std::optional<std::string>> outcome_;
};

// What the stop path (or a retry of the kept recording) hands to the pipeline.
struct PipelineInput {
  // The finished recording; none when `retry` brings the audio.
  std::optional<audio::Recorder> recorder;
  std::optional<context::FrontmostApp> target_app;
  std::optional<context::ScreenContext> screen_context;
  std::uint64_t duration_ms = 0;
  // Requested when this dictation is cancelled; the pipeline only reads it.
  std::stop_token cancel;
  std::optional<PreflightTask> preflight_task;
  std::shared_ptr<preflight::TokenSlot> preflight_slot;
  // The recording only captures a prompt for the user interface.
  bool capture_only = false;
  // A retry: the kept recording of a failed dictation, with the transform picked for it.
  std::shared_ptr<const kept_recording::KeptDictation> retry;
};

// Runs the pipeline. True: the overlay shows a state that must stay
// (`pendingPaste` or `error`); false: the caller shows `idle`. An error is shown
// by the caller for a while.
//
// A failed transcription is not such an error: its recording is kept (see
// kept_recording.hpp) and the overlay keeps an `error` that offers to try again.
Result<bool> process(DictationEngine& engine, PipelineInput input, std::stop_token stop = {});

// The lines that tell the language model where the text goes: the target's bundle
// id, then the window title, the selection and the field text, each when known.
std::optional<std::string> app_context_text(const std::optional<context::FrontmostApp>& target,
                                            const std::optional<context::ScreenContext>& screen);

// The longest language-model output, in characters, that a transcript of
// `raw_chars` characters may turn into: five times as long, and never less than 1000.
std::size_t ai_output_cap(std::size_t raw_chars);

}  // namespace orvalquin::dictation
