/*
 * Carries a dictation from the key press to its hand-over to the text pipeline, as a state that is
 * Idle, Recording or Processing and is guarded by mutex_. start() opens the microphone and
 * installs a Recording, stop() turns it into Processing and spawns the pipeline task, and
 * release() frees the engine if that dictation still holds it. Each dictation has a rising id, by
 * which late threads tell whether the state is still theirs. Background tasks share ownership of
 * the engine and are tracked in tasks_. A failed recording is kept separately under kept_mutex_,
 * so that retry_last() can send it through the same pipeline.
 */
#include "dictation/dictation.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "app/context.hpp"
#include "dictation/audio_signal.hpp"
#include "dictation/overlay_placement.hpp"
#include "platform/event_names.hpp"
#include "support/exception_guard.hpp"
#include "support/log.hpp"
#include "support/unicode.hpp"

namespace orvalquin {
namespace {

using dictation::kLogTarget;
namespace ev = events;
using Clock = std::chrono::steady_clock;

// The view points into the optional's own string, or at a literal when it is absent, so it must
// not outlive the argument. An empty id is shown as empty, not as "none".
std::string_view bundle_or_none(const std::optional<std::string>& bundle) {
  return bundle ? std::string_view(*bundle) : std::string_view("none");
}

// Keeps an absent id distinct from an empty one. The result borrows the string, so the optional
// must stay alive and unchanged while the view is in use.
std::optional<std::string_view> bundle_view(const std::optional<std::string>& bundle) {
  if (!bundle) return std::nullopt;
  return std::string_view(*bundle);
}

// Rounds toward zero, for log lines only: 90500 ms gives 90.
long long whole_seconds(std::chrono::milliseconds d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

}  // namespace

// The engine has to be owned by a shared_ptr: start(), stop() and retry_last() call
// shared_from_this() to keep it alive in their tasks, and that throws when no shared_ptr owns the
// object.
std::shared_ptr<DictationEngine> DictationEngine::create(platform::Platform& app,
                                                         std::shared_ptr<SharedSettings> settings,
                                                         std::shared_ptr<Db> history, Options options) {
  return std::shared_ptr<DictationEngine>(
      new DictationEngine(app, std::move(settings), std::move(history), std::move(options)));
}

std::shared_ptr<DictationEngine> DictationEngine::create(platform::Platform& app,
                                                         std::shared_ptr<SharedSettings> settings,
                                                         std::shared_ptr<Db> history) {
  return create(app, std::move(settings), std::move(history), Options{});
}

DictationEngine::DictationEngine(platform::Platform& app, std::shared_ptr<SharedSettings> settings,
                                 std::shared_ptr<Db> history, Options options)
    : app_(app), settings_(std::move(settings)), history_(std::move(history)), options_(std::move(options)) {}

// Every task holds the engine, so none runs any more; the recorder (if any)
// joins its audio thread as the state goes, with no lock held.
DictationEngine::~DictationEngine() = default;

std::shared_ptr<AppState> DictationEngine::app_state() const { return find_app_state(app_.state); }

// The outcome of the emission is dropped, so a view that cannot be reached does not disturb a
// dictation.
void DictationEngine::emit(std::string_view event, const json::Json& payload) {
  (void)app_.web_views.emit(event, payload);
}

void DictationEngine::emit_state(const DictationState& state) { emit(ev::kDictationState, to_json(state)); }

bool DictationEngine::recording() const {
  std::lock_guard lock(mutex_);
  return std::holds_alternative<Recording>(state_);
}

// Wider than recording(): a dictation whose audio is being measured or processed counts too.
bool DictationEngine::dictation_active() const {
  std::lock_guard lock(mutex_);
  return !std::holds_alternative<Idle>(state_);
}

// The caller must hold mutex_, and the answer holds only as long as that lock does. That is why
// start() asks twice, once before the slow work and once when it installs its recording. Length
// decides for a running pipeline: from kBusyThresholdMs of audio on it is protected and the new
// press is refused, below that the new press replaces it. While stop() is still measuring,
// audio_ms is 0.
DictationEngine::Admission DictationEngine::admission_locked() const {
  if (std::holds_alternative<Recording>(state_)) return Admission::Recording;
  if (const auto* processing = std::get_if<Processing>(&state_))
    return processing->audio_ms >= dictation::kBusyThresholdMs ? Admission::Busy : Admission::Supersede;
  return Admission::Open;
}

// Reads and clears in one step under the lock, so an id that was set once is handed to one caller;
// a second call gets none until set_pending_transform() runs again.
std::optional<std::string> DictationEngine::take_pending_transform() {
  std::lock_guard lock(mutex_);
  return std::exchange(pending_transform_, std::nullopt);
}

// Finished tasks are swept out on each addition, which keeps the list from growing over a long
// session without a separate cleanup.
void DictationEngine::keep_task(runtime::Task task) {
  std::lock_guard lock(tasks_mutex_);
  std::erase_if(tasks_, [](const runtime::Task& t) { return t.finished(); });
  tasks_.push_back(std::move(task));
}

// The name is passed as a copy because the error line still needs it. On false the body has not
// run and will not, so the caller must undo whatever it prepared for the task, as stop() and
// retry_last() do with release().
bool DictationEngine::spawn_task(std::string name, std::function<void(std::stop_token)> body) {
  auto task = runtime::spawn(name, std::move(body));
  if (!task) {
    log::error(kLogTarget, "could not start {}: {}", name, task.error());
    return false;
  }
  keep_task(std::move(*task));
  return true;
}

bool DictationEngine::join_tasks(std::chrono::milliseconds limit, bool abort) {
  // One deadline covers all tasks and all passes of the loop. With a limit of 2 s and a first task
  // that takes 1.5 s, the rest share the remaining 0.5 s.
  const auto deadline = Clock::now() + limit;
  while (true) {
    std::vector<runtime::Task> running;
    {
      std::lock_guard lock(tasks_mutex_);
      std::erase_if(tasks_, [](const runtime::Task& t) { return t.finished(); });
      // The handles are copied so that joining happens without tasks_mutex_. A running task may
      // itself call keep_task(), which needs that mutex, and would otherwise block until the
      // deadline.
      running = tasks_;
    }
    if (running.empty()) return true;
    // Repeated on each pass, so a task that was started by an aborted one is aborted as well.
    if (abort) {
      for (const auto& task : running) task.abort();
    }
    // A task may start another (a pipeline its clipboard restore): look again after.
    for (const auto& task : running) {
      const auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero() || !task.join_for(left)) return false;
    }
  }
}

bool DictationEngine::wait_until_settled(std::chrono::milliseconds limit) { return join_tasks(limit, false); }

// Stops the level pump through its own token first, then asks every tracked task to stop and
// waits. False means that something was still running at the limit. The recording itself stays in
// state_ and goes with the engine.
bool DictationEngine::shutdown(std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(mutex_);
    if (auto* recording = std::get_if<Recording>(&state_)) recording->pump_stop.request_stop();
  }
  return join_tasks(limit, true);
}

void DictationEngine::play_cue() { (void)app_.sound.play_cue(); }

std::optional<context::FrontmostApp> DictationEngine::capture_target(const std::shared_ptr<AppState>& state) {
  auto front = context::frontmost_app(app_.workspace);
  // The application's own window is no useful target for the text, so its pid is treated like
  // having no application in front.
  if (front && front->pid != app_.workspace.own_pid()) return front;

  std::optional<context::FrontmostApp> fallback;
  if (state) {
    // The fallback is the last application noted in the shared state, and counts only while its
    // age is below last_target_freshness; at exactly that age it is already too old. Without one
    // the result is empty and the dictation goes on without a target.
    if (const auto last = state->last_target_app.get();
        last && app_.clock.now() - last->seen_at < options_.timings.engine.last_target_freshness) {
      fallback = context::FrontmostApp{last->bundle_id, last->pid};
    }
  }
  if (fallback) {
    log::info(kLogTarget, "live frontmost was Orvalquin; falling back to last-known target app pid={} bundle={}",
              fallback->pid, bundle_or_none(fallback->bundle_id));
  } else {
    log::warn(kLogTarget, "{}", dictation::kSelfFrontmostLine);
  }
  return fallback;
}

bool DictationEngine::admit() {
  Admission admission = Admission::Open;
  std::uint64_t in_flight_ms = 0;
  {
    // The decision is copied out and acted on after the lock is gone, since cancel() below takes
    // mutex_ itself. The state may change in between, so a true result is only a provisional yes,
    // which start() confirms later.
    std::lock_guard lock(mutex_);
    admission = admission_locked();
    if (const auto* processing = std::get_if<Processing>(&state_)) in_flight_ms = processing->audio_ms;
  }
  switch (admission) {
    case Admission::Recording:
      log::debug(kLogTarget, "{}", dictation::kStartIgnoredLine);
      return false;
    case Admission::Busy:
      log::info(kLogTarget, "engine.start() ignored — transcription pipeline still running ({}ms audio)", in_flight_ms);
      emit(ev::kDictationBusy, nullptr);
      return false;
    case Admission::Supersede:
      log::info(kLogTarget, dictation::kAutoCancelLine, in_flight_ms);
      cancel();
      break;
    case Admission::Open:
      break;
  }
  return true;
}

void DictationEngine::start() {
  // The state can be absent, and then the sign-in check is skipped; later uses test the pointer
  // again or rely on a condition that includes it.
  const auto state = app_state();
  if (state && !state->signed_in.load()) {
    log::debug(kLogTarget, "engine.start() blocked — user not authenticated");
    return;
  }
  const auto place_overlay = [this] {
    if (app_.windows.has_window(app_context::kOverlayWindow))
      overlay_placement::position_overlay(app_.windows, app_.screens, app_context::kOverlayWindow);
  };
  if (!app_.permissions.accessibility_trusted()) {
    log::info(kLogTarget, "engine.start() blocked — accessibility permission not granted");
    place_overlay();
    emit_state(DictationState::error(std::string(dictation::kAccessibilityRequired)));
    return;
  }

  if (!admit()) return;

  {
    std::lock_guard lock(mutex_);
    pending_transform_.reset();
  }
  emit(ev::kPendingTransform, "");
  log::info(kLogTarget, "engine.start()");

  // The microphone opens before anything else the press sets off (the overlay, the
  // focused application's context, a model server's warm-up), so the first word
  // spoken with the press is captured.
  const auto microphone = settings_->with([](const Settings& s) { return s.microphone; });
  play_cue();
  auto started = audio::Recorder::start(app_.audio, microphone, options_.timings.audio);
  if (!started) {
    log::warn(kLogTarget, "engine.start(): no recording — the microphone could not be opened: {}", started.error());
    place_overlay();
    emit_state(DictationState::error(started.error().message()));
    return;
  }

  // One copy of the settings serves the rest of this start, so a change made meanwhile cannot mix
  // two engine choices in one dictation.
  const Settings snapshot = settings_->get();
  if (snapshot.transcribe_engine == TranscribeEngine::Local && snapshot.ai_cleanup && options_.local.prewarm_server) {
    if (auto dir = app_.paths.data_dir()) options_.local.prewarm_server(*dir);
  }

  place_overlay();

  std::optional<context::FrontmostApp> target = capture_target(state);
  std::optional<context::ScreenContext> screen;
  if (target)
    screen = context::screen_context_with_bundle(app_.accessibility, target->pid, bundle_view(target->bundle_id));
  log::trace(kLogTarget, "captured screen context: title={} selected={} focused={}",
             screen && screen->window_title.has_value(), screen && screen->selected_text.has_value(),
             screen && screen->field_text.has_value());

  // The slot is shared by the preflight task and the recording, so whichever of them ends first
  // does not leave the other with a dangling reference.
  auto slot = std::make_shared<preflight::TokenSlot>();
  std::optional<dictation::PreflightTask> preflight_call;
  if (snapshot.transcribe_engine == TranscribeEngine::Cloud && state && state->http_client) {
    if (auto token = state->auth_token.get()) {
      auto task = dictation::PreflightTask::spawn(*state->http_client, state->backend_url, std::move(*token), slot,
                                                  options_.timings.pipeline.preflight);
      if (task) {
        // Tracked like the other tasks, so that shutdown() can abort and join it even after the
        // recording has passed it on.
        keep_task(task->task());
        preflight_call = std::move(*task);
      } else {
        log::warn(kLogTarget, "could not start the preflight call: {}", task.error());
      }
    }
  }

  const bool capture_only = state && state->prompt_capture_armed.load();
  std::stop_source pump_stop;
  std::uint64_t id = 0;
  // A start that lost the race: dropped after the lock, as its recorder joins its audio thread.
  struct Refused {
    audio::Recorder recorder;
    std::optional<dictation::PreflightTask> preflight;
    bool busy;
  };
  std::optional<Refused> refused;
  {
    // Everything since admit() ran without the lock, so admission is checked again and the
    // recording installed under the same lock. No second start can slip in between the check and
    // the assignment of state_.
    std::lock_guard lock(mutex_);
    // Another start (the command beside the key, say) may have won meanwhile.
    const Admission now = admission_locked();
    if (now == Admission::Recording || now == Admission::Busy) {
      refused.emplace(Refused{std::move(*started), std::move(preflight_call), now == Admission::Busy});
    } else {
      // On the Supersede path this cancels the short pipeline that still holds the engine; with
      // the engine idle it does nothing. Running it before the new id is taken means that the old
      // dictation can no longer match the state.
      abandon_in_flight_locked();
      id = ++last_id_;
      Recording recording{Dictation{id, {}, std::move(*started)},
                          target,
                          screen,
                          slot,
                          std::move(preflight_call),
                          pump_stop,
                          std::nullopt,
                          capture_only,
                          false};
      // capture_only is true only when the shared state exists, which makes the dereference of
      // state below valid. The copy is taken before screen context and recording move on, and it
      // carries pid and time beside the text.
      if (capture_only && target && screen && screen->selected_text && !screen->selected_text->empty()) {
        const std::string& selection = *screen->selected_text;
        state->cached_selection.replace(CachedSelection{selection, target->bundle_id, target->pid, app_.clock.now()});
        log::info(kLogTarget, "capture-only: cached selection ({} chars) for upcoming Apply",
                  unicode::code_point_count(selection));
      }
      state_ = std::move(recording);
    }
  }
  if (refused) {
    if (refused->preflight) refused->preflight->abort();
    // Read out before the reset, which destroys the recorder and waits for its audio thread. That
    // wait happens here, outside mutex_, so other calls on the engine are not held up by it.
    const bool refused_busy = refused->busy;
    refused.reset();
    log::debug(kLogTarget, "engine.start(): another dictation started meanwhile — dropping this recording");
    if (refused_busy) emit(ev::kDictationBusy, nullptr);
    return;
  }

  emit_state(DictationState::recording(0));

  auto self = shared_from_this();
  if (auto watchdog =
          runtime::spawn("oq-watchdog", [self, id](std::stop_token stop) { self->run_watchdog(id, stop); })) {
    keep_task(*watchdog);
    // The recording may have been stopped, cancelled or replaced between its installation and this
    // point. Comparing the id keeps this watchdog from being attached to a newer recording, and
    // one that finds no place is aborted at once.
    std::lock_guard lock(mutex_);
    // Stored only while its recording still runs, so it never outlives it.
    if (auto* recording = std::get_if<Recording>(&state_);
        recording && recording->dictation.id == id && !recording->abandoned) {
      recording->watchdog = *watchdog;
    } else {
      watchdog->abort();
    }
  } else {
    log::error(kLogTarget, "could not start the recording watchdog: {}", watchdog.error());
  }
  spawn_task("oq-rms-pump",
             [self, token = pump_stop.get_token()](std::stop_token stop) { self->run_level_pump(token, stop); });
}

void DictationEngine::run_level_pump(std::stop_token pump_stop, std::stop_token task_stop) {
  // Joins two reasons to stop, the end of the recording and the abort of the task, into a single
  // token that the sleep below can wait on. The callbacks refer to wake, so they are declared
  // after it and are destroyed before it.
  std::stop_source wake;
  std::stop_callback on_pump_stop(pump_stop, [&wake] { wake.request_stop(); });
  std::stop_callback on_task_stop(task_stop, [&wake] { wake.request_stop(); });
  const auto& t = options_.timings.engine;
  const auto began = Clock::now();
  unsigned ticks = 0;
  float window_max = 0;
  while (!wake.stop_requested()) {
    // A second time limit beside the watchdog's. It still applies to an abandoned recording, whose
    // watchdog has been taken away.
    if (Clock::now() - began > t.pump_safety) {
      log::error(kLogTarget, dictation::kPumpSafetyLine, whole_seconds(t.pump_safety));
      stop();
      return;
    }
    float level = 0;
    {
      // Emitted under the lock: a stop that took the recorder has emitted its own
      // state, and a level sent after it would show a recording that is over.
      std::lock_guard lock(mutex_);
      const auto* recording = std::get_if<Recording>(&state_);
      if (!recording || wake.stop_requested()) return;
      level = audio_signal::level_value(recording->dictation.recorder.level());
      emit_state(DictationState::recording(level));
    }
    // A level that is not a number leaves the maximum as it was, because the comparison inside
    // std::max is then false.
    window_max = std::isnan(window_max) ? level : std::max(window_max, level);
    // Zero switches the line off, and the short circuit then also avoids a division by zero. With
    // a value of 10 the line appears at ticks 10, 20 and so on, each with the highest level of its
    // own ten ticks.
    if (t.level_log_every > 0 && ++ticks % t.level_log_every == 0) {
      log::info(kLogTarget, dictation::kLevelTickLine, level, window_max);
      window_max = 0;
    }
    if (!runtime::sleep_for(t.level_period, wake.get_token())) return;
  }
}

void DictationEngine::run_watchdog(std::uint64_t id, std::stop_token task_stop) {
  const auto& t = options_.timings.engine;
  // A sign-out takes the watchdog off a recording that goes on.
  const auto still_mine = [&] {
    const auto* recording = std::get_if<Recording>(&state_);
    return recording && recording->dictation.id == id && !recording->abandoned;
  };
  if (!runtime::sleep_for(t.warning_after, task_stop)) return;
  {
    std::lock_guard lock(mutex_);
    if (!still_mine()) return;
    emit_state(DictationState::error(std::string(dictation::kFiveMinuteWarning)));
  }
  // The second wait is only the remainder, as the first has already passed: with a warning after
  // 300 s and a maximum of 360 s it lasts 60 s.
  if (!runtime::sleep_for(t.max_recording - t.warning_after, task_stop)) return;
  {
    std::lock_guard lock(mutex_);
    if (!still_mine()) return;
  }
  log::warn(kLogTarget, dictation::kMaxDurationLine, whole_seconds(t.max_recording));
  stop();
}

void DictationEngine::stop() {
  log::info(kLogTarget, "{}", dictation::kStopLine);
  std::optional<Recording> stopped;
  {
    // The recording leaves state_ as a whole under the lock, so of several callers (the user, the
    // watchdog, the pump) one gets it and the others find nothing and return. Stopping the pump
    // inside the same lock ensures that it sends no further level for this recording.
    std::lock_guard lock(mutex_);
    if (auto* recording = std::get_if<Recording>(&state_)) {
      stopped = std::move(*recording);
      stopped->pump_stop.request_stop();
      if (stopped->watchdog) stopped->watchdog->abort();
      // Until the recording is measured its dictation holds the engine without audio;
      // an abandoned one holds nothing.
      if (stopped->abandoned) {
        state_ = Idle{};
      } else {
        // The stop source is copied, and copies share one stop state. A cancel() that reaches the
        // engine during the measuring is therefore visible through ended.cancel at the hand-over
        // below.
        state_ = Processing{stopped->dictation.id, stopped->dictation.cancel, 0};
      }
    }
  }
  if (!stopped) return;
  Dictation& ended = stopped->dictation;
  const auto drop_preflight = [&] {
    if (stopped->preflight_task) stopped->preflight_task->abort();
  };
  play_cue();

  const std::uint64_t duration_ms = ended.recorder.duration_ms();
  if (duration_ms < dictation::kMinRecordingMs) {
    drop_preflight();
    log::info(kLogTarget, "recording too short ({} ms of audio), skipping transcription", duration_ms);
    emit_state(DictationState::idle());
    return;
  }
  const float rms = ended.recorder.overall_rms();
  log::info(kLogTarget, "recording stopped: {}ms, overall_rms={:.5f}", duration_ms, rms);
  if (rms < dictation::kSilenceRms) {
    drop_preflight();
    log::info(kLogTarget, "audio too quiet (rms={:.5f}), skipping transcription", rms);
    emit(ev::kDictationSilent, nullptr);
    emit_state(DictationState::idle());
    return;
  }

  // The pipeline takes over the engine from its recording, unless a cancel came
  // meanwhile or a newer dictation holds the engine by now.
  enum class Handover { Taken, Cancelled, Superseded };
  Handover handover = Handover::Superseded;
  {
    // The state is judged afresh because the measuring ran without the lock. An abandoned
    // recording left the engine idle and may claim it only if it is still idle. Any other must
    // find its own id in Processing, where the measured length now replaces the 0 and makes later
    // presses see Busy or Supersede correctly.
    std::lock_guard lock(mutex_);
    if (stopped->abandoned) {
      if (std::holds_alternative<Idle>(state_)) {
        state_ = Processing{ended.id, ended.cancel, duration_ms};
        handover = Handover::Taken;
      }
    } else if (ended.cancel.stop_requested()) {
      handover = Handover::Cancelled;
    } else if (auto* processing = std::get_if<Processing>(&state_); processing && processing->id == ended.id) {
      processing->audio_ms = duration_ms;
      handover = Handover::Taken;
    }
  }
  if (handover == Handover::Cancelled) {
    drop_preflight();
    log::info(kLogTarget, "recording was cancelled while it stopped — discarding it");
    return;
  }
  if (handover == Handover::Superseded) {
    // Its pipeline runs on its own: the newer dictation keeps the engine and stays cancellable.
    log::debug(kLogTarget, "a newer dictation started while this one stopped — it keeps the engine");
  }

  emit_state(DictationState::transcribing());
  // std::function accepts only copyable callables, so the input travels behind a shared_ptr and is
  // moved out once, inside the task.
  auto input = std::make_shared<dictation::PipelineInput>(dictation::PipelineInput{
      std::move(ended.recorder), std::move(stopped->target_app), std::move(stopped->screen_context), duration_ms,
      ended.cancel.get_token(), std::move(stopped->preflight_task), std::move(stopped->preflight_slot),
      stopped->capture_only, nullptr});
  // ended refers into stopped, so the id has to be copied before the reset.
  const std::uint64_t id = ended.id;
  stopped.reset();
  auto self = shared_from_this();
  if (!spawn_task("oq-pipeline",
                  [self, input, id](std::stop_token stop) { self->run_pipeline(id, std::move(*input), stop); })) {
    emit_state(DictationState::error("Could not start processing the recording."));
    release(id);
  }
}

// Does nothing to the state when another dictation holds the engine by now, so a pipeline that
// ends late cannot free its successor. A given last state is emitted under the same lock that
// frees the engine.
void DictationEngine::release(std::uint64_t id, const std::optional<DictationState>& last) {
  std::lock_guard lock(mutex_);
  if (const auto* processing = std::get_if<Processing>(&state_); processing && processing->id == id) state_ = Idle{};
  if (last) emit_state(*last);
}

void DictationEngine::run_pipeline(std::uint64_t id, dictation::PipelineInput input, std::stop_token stop) {
  // Copied first, because the input is moved into the pipeline and the token is needed again after
  // it returns.
  const std::stop_token cancel = input.cancel;
  auto ran = exception_guard::run_guarded("dictation pipeline",
                                          [&] { return dictation::process(*this, std::move(input), stop); });
  // An exception that escaped the pipeline becomes an ordinary error here, so both kinds of
  // failure take the same path and both free the engine.
  Result<bool> outcome =
      ran ? std::move(*ran) : Result<bool>(fail(std::move(ran).error().context("dictation pipeline panicked")));
  if (outcome) {
    // A cancelled pipeline leaves the overlay alone: the cancel showed `idle`
    // already, and a newer recording may own it by now.
    if (!*outcome && !cancel.stop_requested()) emit_state(DictationState::idle());
    release(id);
    return;
  }
  log::error(kLogTarget, dictation::kPipelineErrorLine, outcome.error());
  // The work is over: a press as soon as the error shows must not be answered "busy".
  release(id, DictationState::error(outcome.error().message()));
  runtime::sleep_for(options_.timings.engine.error_display, stop);
  // A dictation started meanwhile owns the overlay now.
  if (!dictation_active()) emit_state(DictationState::idle());
}

// kept_mutex_ stays held across the disk write, as it does in forget_kept() and kept_for_retry().
// Memory and file thus change together, and a removal cannot fall between the two halves of a
// newer save.
void DictationEngine::keep_failed(kept_recording::KeptDictation kept) {
  std::lock_guard lock(kept_mutex_);
  kept.serial = ++last_kept_serial_;
  auto shared = std::make_shared<const kept_recording::KeptDictation>(std::move(kept));
  // Kept in memory even when the disk refuses it: trying again in this session still works.
  kept_ = shared;
  auto dir = app_.paths.data_dir();
  if (auto saved = dir ? kept_recording::save(*dir, shared->wav) : Status(fail(dir.error())); !saved) {
    log::warn(kLogTarget, "could not keep the failed recording on disk: {}", saved.error());
  } else {
    log::info(kLogTarget, "kept the failed recording ({} ms) for another try", shared->duration_ms);
  }
}

// The serial names the recording the caller means. If 3 is to be forgotten but 4 has been kept
// since, both the memory and the file belong to 4 and stay. With nothing in memory the file is
// removed without a comparison.
void DictationEngine::forget_kept(std::uint64_t serial) {
  std::lock_guard lock(kept_mutex_);
  if (kept_ && kept_->serial != serial) return;  // a newer failure replaced it
  kept_.reset();
  auto dir = app_.paths.data_dir();
  if (auto removed = dir ? kept_recording::remove(*dir) : Status(fail(dir.error())); !removed)
    log::warn(kLogTarget, "could not remove the kept recording: {}", removed.error());
}

// Memory comes first, as it also holds what the disk does not. A recording loaded from disk gets a
// fresh serial and is cached, so the next retry does not read the file again and forget_kept() can
// identify it.
Result<std::shared_ptr<const kept_recording::KeptDictation>> DictationEngine::kept_for_retry() {
  std::lock_guard lock(kept_mutex_);
  if (kept_) return kept_;
  // Kept by an earlier run of the application: only its audio was written down.
  OQ_TRY_ASSIGN(const std::filesystem::path dir, app_.paths.data_dir());
  auto loaded = kept_recording::load(dir);
  if (!loaded) {
    log::warn(kLogTarget, "the kept recording cannot be read: {}", loaded.error());
    return fail("The kept recording could not be read.");
  }
  if (!*loaded) return fail("There is no recording to try again.");
  (*loaded)->serial = ++last_kept_serial_;
  kept_ = std::make_shared<const kept_recording::KeptDictation>(std::move(**loaded));
  return kept_;
}

Status DictationEngine::retry_last() {
  const auto state = app_state();
  if (state && !state->signed_in.load()) return fail("Sign in to try again.");
  // An early answer that spares the disk read and the look at the screen; the binding check
  // follows under the lock below.
  if (dictation_active()) return fail("Another dictation is running. Try again once it has finished.");
  OQ_TRY_ASSIGN(auto kept, kept_for_retry());
  log::info(kLogTarget, "trying the kept recording again ({} ms)", kept->duration_ms);

  // The retry goes to the application the recording was meant for. Only when none is known, as
  // with audio loaded from disk, is the application now in front used, together with its screen
  // context.
  std::optional<context::FrontmostApp> target = kept->target_app;
  std::optional<context::ScreenContext> screen = kept->screen_context;
  if (!target) {
    target = capture_target(state);
    if (target)
      screen = context::screen_context_with_bundle(app_.accessibility, target->pid, bundle_view(target->bundle_id));
  }

  std::stop_source cancel;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    // A press may have started a recording meanwhile.
    if (!std::holds_alternative<Idle>(state_))
      return fail("Another dictation is running. Try again once it has finished.");
    id = ++last_id_;
    // The real length is known from the start, so a long retry is protected from a new press at
    // once. Processing holds a copy of cancel that shares its stop state with the token given to
    // the pipeline.
    state_ = Processing{id, cancel, kept->duration_ms};
  }
  emit_state(DictationState::transcribing());
  auto input = std::make_shared<dictation::PipelineInput>(
      dictation::PipelineInput{std::nullopt, std::move(target), std::move(screen), kept->duration_ms,
                               cancel.get_token(), std::nullopt, nullptr, false, std::move(kept)});
  auto self = shared_from_this();
  if (!spawn_task("oq-pipeline",
                  [self, input, id](std::stop_token stop) { self->run_pipeline(id, std::move(*input), stop); })) {
    emit_state(DictationState::idle());
    release(id);
    return fail("Could not start processing the recording.");
  }
  return ok();
}

// Requires mutex_. A pipeline is told to stop and loses the engine at once, without being waited
// for. A recording keeps running but is marked, so stop() later lets it take the engine only if
// that is free.
void DictationEngine::abandon_in_flight_locked() {
  if (auto* processing = std::get_if<Processing>(&state_)) {
    processing->cancel.request_stop();
    state_ = Idle{};
  } else if (auto* recording = std::get_if<Recording>(&state_)) {
    recording->abandoned = true;
    if (recording->watchdog) recording->watchdog->abort();
    recording->watchdog.reset();
  }
}

void DictationEngine::cancel() { (void)end_dictation(true); }

// True only if a recording was running; a pipeline in progress is left alone and nothing is
// emitted.
bool DictationEngine::discard_recording() { return end_dictation(false); }

bool DictationEngine::end_dictation(bool with_pipeline) {
  std::optional<Recording> cancelled;  // dropped after the lock: its recorder joins its audio thread
  {
    std::lock_guard lock(mutex_);
    if (auto* recording = std::get_if<Recording>(&state_)) {
      cancelled = std::move(*recording);
      state_ = Idle{};
      // Needed although the recording is gone from state_: the stop source is shared with whatever
      // else took a token or copy of it.
      cancelled->dictation.cancel.request_stop();
      if (cancelled->watchdog) cancelled->watchdog->abort();
      if (cancelled->preflight_task) cancelled->preflight_task->abort();
    } else if (with_pipeline) {
      // Also reached when the engine is idle. Nothing is abandoned then, but the pending transform
      // is still cleared, the views are told idle, and the result is true.
      abandon_in_flight_locked();
    } else {
      return false;
    }
    pending_transform_.reset();
  }
  emit(ev::kPendingTransform, "");
  if (cancelled) cancelled->pump_stop.request_stop();
  // The recorder is destroyed, and its audio thread joined, before idle is announced.
  cancelled.reset();
  emit_state(DictationState::idle());
  return true;
}

// Unlike cancel(), this lets a running recording go on, as abandoned, and emits no dictation
// state; only the pipeline and the pending transform end here.
void DictationEngine::abort_in_flight() {
  {
    std::lock_guard lock(mutex_);
    abandon_in_flight_locked();
    pending_transform_.reset();
  }
  emit(ev::kPendingTransform, "");
}

// A later call replaces an id that nobody has taken yet. The views learn of it after the lock is
// released, and an empty string is what start() and the cancelling calls send to clear it.
void DictationEngine::set_pending_transform(std::string_view id) {
  log::info(kLogTarget, "pending transform set: {}", id);
  {
    std::lock_guard lock(mutex_);
    pending_transform_ = std::string(id);
  }
  emit(ev::kPendingTransform, std::string(id));
}

}  // namespace orvalquin
