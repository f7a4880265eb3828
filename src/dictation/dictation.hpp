#pragma once
// The dictation engine: one dictation at a time, from the key press to the
// inserted text and the history row. It owns the recording in progress, the
// pipeline of the last recording, the transform picked meanwhile, and the
// broadcasting of the dictation state.
//
// Callers (the key poller, the commands, the engine's own tasks) come from
// several threads. The operations take no lock of the caller's, return nothing,
// and report failures as states and events.
//
// Lock order: the engine's mutex may be held while the application state's
// cached-selection mutex is taken, never the other way round; the settings mutex
// is never taken while the engine's is held. Recorders, which join their audio
// thread when dropped, are always dropped outside the engine's mutex.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app_state.hpp"
#include "app/db.hpp"
#include "dictation/audio.hpp"
#include "dictation/context.hpp"
#include "dictation/dictation_state.hpp"
#include "dictation/injection_step.hpp"
#include "dictation/kept_recording.hpp"
#include "dictation/local_steps.hpp"
#include "dictation/pipeline.hpp"
#include "platform/platform.hpp"
#include "speech/preflight.hpp"
#include "support/json.hpp"
#include "support/runtime.hpp"

namespace orvalquin {

namespace dictation {

// A pipeline with at least this much audio makes a new start wait (`dictation://busy`);
// a shorter one is cancelled for the new recording.
inline constexpr std::uint64_t kBusyThresholdMs = 1000;
// Shorter recordings are discarded.
inline constexpr std::uint64_t kMinRecordingMs = 250;
// Quieter recordings are answered with `dictation://silent`.
inline constexpr float kSilenceRms = 0.005f;

// Log lines of the engine, as format strings; tests look for them by these names.
inline constexpr std::string_view kStartIgnoredLine = "engine.start() called but recorder is already active — ignoring";
inline constexpr std::string_view kAutoCancelLine =
    "engine.start(): sub-second in-flight pipeline ({}ms) — auto-cancelling and starting fresh";
inline constexpr std::string_view kSelfFrontmostLine =
    "PTT pressed while Orvalquin itself was frontmost — paste will go to whichever window currently has focus.";
inline constexpr std::string_view kLevelTickLine = "rms tick: current={:.4f}, max_in_window={:.4f}";
inline constexpr std::string_view kPumpSafetyLine =
    "rms_pump safety cap reached ({}s) — neither key-up nor watchdog stopped this recording. Force-stopping.";
inline constexpr std::string_view kMaxDurationLine = "audio max-duration cap reached ({} s) — force-stopping";
inline constexpr std::string_view kPipelineErrorLine = "dictation pipeline error: {}";
inline constexpr std::string_view kStopLine = "engine.stop()";

// The refusal of a start without the rights to type and read fields. The
// interface recognises it by the words "accessibility permission".
inline constexpr std::string_view kAccessibilityRequired =
    "Accessibility permission required to dictate. Orvalquin types into other applications through the X "
    "server's XTEST extension and reads their text fields over the accessibility bus: install at-spi2-core "
    "(sudo apt install at-spi2-core), run Orvalquin in an X11 session whose server offers XTEST, then try again.";
inline constexpr std::string_view kFiveMinuteWarning = "Recording is 5 minutes long — consider stopping soon.";

struct EngineTimings {
  // The level pump's period, and how many of its ticks make one level log line.
  std::chrono::milliseconds level_period{50};
  unsigned level_log_every = 20;
  // The watchdog: a warning, then the forced stop.
  std::chrono::milliseconds warning_after{300'000};
  std::chrono::milliseconds max_recording{600'000};
  // The level pump stops a recording that neither the key nor the watchdog stopped.
  std::chrono::milliseconds pump_safety{660'000};
  // How long a pipeline failure stays on the overlay.
  std::chrono::milliseconds error_display{3000};
  // How old the remembered target application may be when this process is in front.
  std::chrono::milliseconds last_target_freshness{5000};
};

struct Timings {
  EngineTimings engine{};
  PipelineTimings pipeline{};
  InjectionStepTimings injection_step{};
  audio::Timings audio{};
};

}  // namespace dictation

class DictationEngine : public std::enable_shared_from_this<DictationEngine> {
 public:
  struct Options {
    dictation::Timings timings{};
    dictation::LocalSteps local = dictation::real_local_steps();
  };

  // `app` must outlive the engine and every task it spawns.
  static std::shared_ptr<DictationEngine> create(platform::Platform& app, std::shared_ptr<SharedSettings> settings,
                                                 std::shared_ptr<Db> history, Options options);
  static std::shared_ptr<DictationEngine> create(platform::Platform& app, std::shared_ptr<SharedSettings> settings,
                                                 std::shared_ptr<Db> history);
  ~DictationEngine();
  DictationEngine(const DictationEngine&) = delete;
  DictationEngine& operator=(const DictationEngine&) = delete;

  // Push-to-talk key down, or the start command.
  void start();
  // Key up, the stop command, the watchdog, a hotkey reload: ends the recording and,
  // when it is long and loud enough, hands it to a pipeline.
  void stop();
  // Escape or the cancel command: discards the recording and the pipeline in flight.
  void cancel();
  // A push-to-talk chord: discards the recording, if one runs, as cancel does
  // (no cue, no pipeline, no history); a pipeline in flight goes on. False when
  // no recording ran.
  bool discard_recording();
  // Sign-out: the pipeline in flight ends without injecting; a recording goes on.
  void abort_in_flight();
  // A transform key during the recording: the pipeline applies this transform.
  void set_pending_transform(std::string_view id);

  // "Try again" after a failed transcription: sends the kept recording through the
  // pipeline once more, into the application that was in front for it (the one in
  // front now when it was kept before a restart). Refused with a message for the
  // user while a dictation runs or when nothing is kept.
  Status retry_last();

  // Whether a recording runs.
  [[nodiscard]] bool recording() const;
  // Whether a recording runs or a pipeline may still be in flight.
  [[nodiscard]] bool dictation_active() const;

  void emit_state(const DictationState& state);
  // Emits to every window; a failure is dropped.
  void emit(std::string_view event, const json::Json& payload);

  // --- for the pipeline and the injection step --------------------------------
  [[nodiscard]] platform::Platform& app() const { return app_; }
  [[nodiscard]] SharedSettings& settings() const { return *settings_; }
  [[nodiscard]] Db& history() const { return *history_; }
  [[nodiscard]] std::shared_ptr<AppState> app_state() const;
  [[nodiscard]] const dictation::Timings& timings() const { return options_.timings; }
  [[nodiscard]] const dictation::LocalSteps& local_steps() const { return options_.local; }
  // Takes the pending transform out, leaving none.
  std::optional<std::string> take_pending_transform();
  // Keeps a task this engine started, so that `shutdown` can end it.
  void keep_task(runtime::Task task);
  // Keeps the recording of a failed transcription for `retry_last`, in place of an
  // older one; its audio is also written to the data folder to outlive the process.
  void keep_failed(kept_recording::KeptDictation kept);
  // The kept recording `serial` has been transcribed: it goes, unless a newer one replaced it.
  void forget_kept(std::uint64_t serial);

  // Ends every task the engine started (level pump, watchdog, preflight, pipelines,
  // clipboard restores) and waits up to `limit` for them. True when all have ended.
  // For an orderly end of the process, and for tests.
  bool shutdown(std::chrono::milliseconds limit);
  // Waits up to `limit` until no task of the engine runs, without ending any.
  bool wait_until_settled(std::chrono::milliseconds limit);

 private:
  // One dictation, from its key press until its pipeline ends. The cancel source
  // is shared with the pipeline, which reads it at every checkpoint.
  struct Dictation {
    std::uint64_t id = 0;
    std::stop_source cancel;
    audio::Recorder recorder;
  };
  // No dictation holds the engine.
  struct Idle {};
  // A recording runs.
  struct Recording {
    Dictation dictation;
    std::optional<context::FrontmostApp> target_app;
    std::optional<context::ScreenContext> screen_context;
    std::shared_ptr<preflight::TokenSlot> preflight_slot;
    std::optional<dictation::PreflightTask> preflight_task;
    std::stop_source pump_stop;
    std::optional<runtime::Task> watchdog;
    // The recording only captures a prompt for the user interface.
    bool capture_only = false;
    // A sign-out let go of this dictation: the recording goes on without a watchdog,
    // and once stopped its pipeline takes the engine only if nothing else has.
    bool abandoned = false;
  };
  // The recording has stopped; its pipeline may still be in flight. `audio_ms` is
  // zero until the stop has measured the recording. A discarded recording (too
  // short or too quiet) stays here without audio: the next start cancels it.
  struct Processing {
    std::uint64_t id = 0;
    std::stop_source cancel;
    std::uint64_t audio_ms = 0;
  };
  using State = std::variant<Idle, Recording, Processing>;

  // What a start finds the engine doing.
  enum class Admission {
    Open,       // nothing in the way
    Recording,  // a recording runs: the press is ignored
    Busy,       // a long enough pipeline is in flight: the press waits
    Supersede,  // a short pipeline is in flight: it is cancelled for the new recording
  };
  [[nodiscard]] Admission admission_locked() const;
  // cancel (with the pipeline in flight) and discard_recording (without it).
  bool end_dictation(bool with_pipeline);
  // The first look of a start: false when the press ends here (ignored or busy).
  // A short pipeline in flight is cancelled on the way.
  bool admit();

  DictationEngine(platform::Platform& app, std::shared_ptr<SharedSettings> settings, std::shared_ptr<Db> history,
                  Options options);

  // The target application at a key press: the frontmost one, or when this process
  // is in front, the last other one seen there a moment ago.
  std::optional<context::FrontmostApp> capture_target(const std::shared_ptr<AppState>& state);
  void play_cue();
  // The pipeline in flight, if any, is cancelled and lets go of the engine; a
  // recording is abandoned (no watchdog) but goes on. Mutex held.
  void abandon_in_flight_locked();
  void run_level_pump(std::stop_token pump_stop, std::stop_token task_stop);
  void run_watchdog(std::uint64_t id, std::stop_token stop);
  // Lets go of the engine if the pipeline of dictation `id` still holds it, then
  // emits `last` (if any) in the same locked step: a press that finds the engine
  // free comes after that state, never before it.
  void release(std::uint64_t id, const std::optional<DictationState>& last = std::nullopt);
  void run_pipeline(std::uint64_t id, dictation::PipelineInput input, std::stop_token stop);
  bool spawn_task(std::string name, std::function<void(std::stop_token)> body);
  // Waits up to `limit` until every kept task has ended, asking them to end first with `abort`.
  bool join_tasks(std::chrono::milliseconds limit, bool abort);

  // The kept recording, from memory or else from the data folder (after a restart).
  Result<std::shared_ptr<const kept_recording::KeptDictation>> kept_for_retry();

  platform::Platform& app_;
  const std::shared_ptr<SharedSettings> settings_;
  const std::shared_ptr<Db> history_;
  const Options options_;

  mutable std::mutex mutex_;
  State state_;
  std::optional<std::string> pending_transform_;
  std::uint64_t last_id_ = 0;

  std::mutex tasks_mutex_;
  std::vector<runtime::Task> tasks_;

  // Guards the kept recording and its file, and only them: held while that file is
  // written or removed, so the newest failure is the one left on disk. No other
  // lock is taken under it.
  std::mutex kept_mutex_;
  std::shared_ptr<const kept_recording::KeptDictation> kept_;
  std::uint64_t last_kept_serial_ = 0;
};

}  // namespace orvalquin
