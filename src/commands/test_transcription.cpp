/*
 * Runs the whole test as one blocking call on the caller's thread. The settings are copied first,
 * then a recorder runs while this thread alternates between sleeping and sending levels, and the
 * finished WAV goes out in a single request. Sign-in is checked before the microphone is opened.
 * Any return after the recorder has started passes through its destructor, which stops the stream.
 */
#include "commands/test_transcription.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "app/app_state.hpp"
#include "commands/log_target.hpp"
#include "dictation/audio_signal.hpp"
#include "platform/event_names.hpp"
#include "support/http.hpp"
#include "support/log.hpp"
#include "support/runtime.hpp"

namespace orvalquin::commands {

Result<std::string> test_transcription(platform::Platform& app, AppState& state,
                                       const TestTranscriptionTimings& timings) {
  const auto token = state.auth_token.get();
  if (!token) return fail("Not signed in");

  struct Inputs {
    std::optional<std::string> microphone;
    std::string language;
    std::vector<std::string> vocabulary;
  };
  // Copied in one visit, so a settings change during the recording cannot mix old and new values
  // in the request.
  const Inputs in = state.shared_settings->with([](const Settings& s) {
    return Inputs{s.microphone, s.language, s.custom_vocabulary};
  });

  // The page reads only the outermost message; the log keeps the chain.
  const auto failed = [](Error error) -> Error {
    log::warn(kLogTarget, "quick test failed: {}", error);
    return error;
  };
  auto recorder = audio::Recorder::start(app.audio, in.microphone, timings.audio);
  if (!recorder) return std::unexpected(failed(recorder.error().context(std::string(kMicrophoneFailed))));
  const auto until = std::chrono::steady_clock::now() + timings.recording;
  // The sleep is cut to the time left: with 20 ms to go and a 50 ms interval it asks for 20 ms. A
  // level follows each sleep, so a recording time of zero sends none.
  for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
    runtime::sleep_for(std::min<std::chrono::steady_clock::duration>(timings.level_interval, until - now));
    const float level = audio_signal::level_value(recorder->level());
    // A window that is gone or not listening costs the test nothing.
    (void)app.web_views.emit_to("main", events::kQuickTestLevel, json::Json{{"rmsLevel", level}});
  }
  const auto wav = std::move(*recorder).stop_into_wav();
  if (!wav) {
    // Compares the root, not the outer message. If the stream failed and left no audio,
    // stop_into_wav returns the stream's fault instead, so that case counts as a failed
    // microphone, not a silent one.
    const bool silent = wav.error().root() == audio_signal::kEmptyRecording;
    return std::unexpected(failed(wav.error().context(std::string(silent ? kMicrophoneSilent : kMicrophoneFailed))));
  }

  // No preflight token: the test stands alone, and the service then authenticates in full.
  auto transcript =
      transcription::transcribe(*state.http_client, std::string(wav->begin(), wav->end()), state.backend_url, *token,
                                in.vocabulary, in.language, std::nullopt, {}, timings.transcription);
  if (!transcript) {
    (void)failed(transcript.error().to_error());
    return fail(transcript.error().display());
  }
  return std::move(transcript->text);
}

}  // namespace orvalquin::commands
