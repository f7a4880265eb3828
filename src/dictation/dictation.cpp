#include "dictation/dictation.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "app/context.hpp"
#include "dictation/audio_signal.hpp"
#include "dictation/overlay_placement.hpp"
#include "support/exception_guard.hpp"
#include "support/log.hpp"
#include "support/unicode.hpp"

namespace orvalquin {
namespace {

using dictation::kLogTarget;
namespace ev = dictation::event;
using Clock = std::chrono::steady_clock;

std::string_view bundle_or_none(const std::optional<std::string>& bundle) {
  return bundle ? std::string_view(*bundle) : std::string_view("none");
}

std::optional<std::string_view> bundle_view(const std::optional<std::string>& bundle) {
  if (!bundle) return std::nullopt;
  return std::string_view(*bundle);
}

long long whole_seconds(std::chrono::milliseconds d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

}  // namespace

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
    : app_(app), settings_(std::move(settings)), history_(std::move(history)), options_(std::move(options)) {
  inner_.preflight_slot = std::make_shared<preflight::TokenSlot>();
}

DictationEngine::~DictationEngine() {
  // Every task holds the engine, so none runs any more; the recorder (if any)
  // joins its audio thread here, with no lock held.
  std::optional<audio::Recorder> recorder = std::move(inner_.recorder);
  inner_.recorder.reset();
}

std::shared_ptr<AppState> DictationEngine::app_state() const { return find_app_state(app_.state); }

void DictationEngine::emit(std::string_view event, const json::Json& payload) {
  (void)app_.web_views.emit(event, payload);
}

void DictationEngine::emit_state(const DictationState& state) { emit(ev::kState, to_json(state)); }

bool DictationEngine::recording() const {
  std::lock_guard lock(mutex_);
  return inner_.recorder.has_value();
}

bool DictationEngine::dictation_active() const {
  std::lock_guard lock(mutex_);
  return inner_.recorder.has_value() || inner_.cancel_flag != nullptr;
}

std::optional<std::string> DictationEngine::take_pending_transform() {
  std::lock_guard lock(mutex_);
  return std::exchange(inner_.pending_transform, std::nullopt);
}

void DictationEngine::keep_task(runtime::Task task) {
  std::lock_guard lock(tasks_mutex_);
  std::erase_if(tasks_, [](const runtime::Task& t) { return t.finished(); });
  tasks_.push_back(std::move(task));
}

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
  const auto deadline = Clock::now() + limit;
  while (true) {
    std::vector<runtime::Task> running;
    {
      std::lock_guard lock(tasks_mutex_);
      std::erase_if(tasks_, [](const runtime::Task& t) { return t.finished(); });
      running = tasks_;
    }
    if (running.empty()) return true;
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

bool DictationEngine::shutdown(std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(mutex_);
    if (inner_.pump_stop) inner_.pump_stop->request_stop();
  }
  return join_tasks(limit, true);
}

void DictationEngine::play_cue() { (void)app_.sound.play_cue(); }

std::optional<context::FrontmostApp> DictationEngine::capture_target(const std::shared_ptr<AppState>& state) {
  auto front = context::frontmost_app(app_.workspace);
  if (front && front->pid != app_.workspace.own_pid()) return front;

  std::optional<context::FrontmostApp> fallback;
  if (state) {
    if (const auto last = state->last_target_app.get();
        last && app_.clock.now() - last->seen_at < options_.timings.engine.last_target_freshness) {
      fallback = context::FrontmostApp{last->bundle_id, last->pid};
    }
  }
  if (fallback) {
    log::info(kLogTarget, "live frontmost was Orvalquin; falling back to last-known target app pid={} bundle={}",
              fallback->pid, bundle_or_none(fallback->bundle_id));
  } else {
    log::warn(kLogTarget,
              "PTT pressed while Orvalquin itself was frontmost — paste will go to whichever window currently has "
              "focus.");
  }
  return fallback;
}

void DictationEngine::start() {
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

  bool busy = false;
  bool auto_cancel = false;
  std::uint64_t in_flight_ms = 0;
  {
    std::lock_guard lock(mutex_);
    if (inner_.recorder) {
      log::debug(kLogTarget, "engine.start() called but recorder is already active — ignoring");
      return;
    }
    if (inner_.cancel_flag) {
      in_flight_ms = inner_.in_flight_audio_ms.value_or(0);
      busy = in_flight_ms >= dictation::kBusyThresholdMs;
      auto_cancel = !busy;
    }
  }
  if (busy) {
    log::info(kLogTarget, "engine.start() ignored — transcription pipeline still running ({}ms audio)", in_flight_ms);
    emit(ev::kBusy, nullptr);
    return;
  }
  if (auto_cancel) {
    log::info(kLogTarget, "engine.start(): sub-second in-flight pipeline ({}ms) — auto-cancelling and starting fresh",
              in_flight_ms);
    cancel();
  }

  {
    std::lock_guard lock(mutex_);
    inner_.pending_transform.reset();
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

  auto slot = std::make_shared<preflight::TokenSlot>();
  std::optional<dictation::PreflightTask> preflight_call;
  if (snapshot.transcribe_engine == TranscribeEngine::Cloud && state && state->http_client) {
    if (auto token = state->auth_token.get()) {
      auto task = dictation::PreflightTask::spawn(*state->http_client, state->backend_url, std::move(*token), slot,
                                                  options_.timings.pipeline.preflight);
      if (task) {
        keep_task(task->task());
        preflight_call = std::move(*task);
      } else {
        log::warn(kLogTarget, "could not start the preflight call: {}", task.error());
      }
    }
  }

  auto flag = std::make_shared<std::atomic<bool>>(false);
  const bool capture_only = state && state->prompt_capture_armed.load();
  std::stop_source pump_stop;
  std::optional<audio::Recorder> refused;  // dropped after the lock: it joins its audio thread
  bool refused_busy = false;
  {
    std::lock_guard lock(mutex_);
    // Another start (the command beside the key, say) may have won meanwhile.
    if (inner_.recorder ||
        (inner_.cancel_flag && inner_.in_flight_audio_ms.value_or(0) >= dictation::kBusyThresholdMs)) {
      refused_busy = !inner_.recorder;
      refused = std::move(*started);
    } else {
      abandon_in_flight_locked();
      if (inner_.preflight_task) inner_.preflight_task->abort();
      inner_.preflight_task = std::move(preflight_call);
      inner_.target_app = target;
      inner_.screen_context = screen;
      inner_.recorder = std::move(*started);
      inner_.cancel_flag = flag;
      inner_.preflight_slot = slot;
      inner_.capture_only = capture_only;
      if (capture_only && target && screen && screen->selected_text && !screen->selected_text->empty()) {
        const std::string& selection = *screen->selected_text;
        state->cached_selection.replace(CachedSelection{selection, target->bundle_id, target->pid, app_.clock.now()});
        log::info(kLogTarget, "capture-only: cached selection ({} chars) for upcoming Apply",
                  unicode::code_point_count(selection));
      }
      if (inner_.pump_stop) inner_.pump_stop->request_stop();
      inner_.pump_stop = pump_stop;
    }
  }
  if (refused) {
    if (preflight_call) preflight_call->abort();
    refused.reset();
    log::debug(kLogTarget, "engine.start(): another dictation started meanwhile — dropping this recording");
    if (refused_busy) emit(ev::kBusy, nullptr);
    return;
  }

  emit_state(DictationState::recording(0));

  auto self = shared_from_this();
  if (auto watchdog =
          runtime::spawn("oq-watchdog", [self, flag](std::stop_token stop) { self->run_watchdog(flag, stop); })) {
    keep_task(*watchdog);
    std::lock_guard lock(mutex_);
    // Stored only while its recording still runs, so it never outlives it.
    if (inner_.cancel_flag == flag && inner_.recorder) {
      inner_.watchdog = *watchdog;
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
  std::stop_source wake;
  std::stop_callback on_pump_stop(pump_stop, [&wake] { wake.request_stop(); });
  std::stop_callback on_task_stop(task_stop, [&wake] { wake.request_stop(); });
  const auto& t = options_.timings.engine;
  const auto began = Clock::now();
  unsigned ticks = 0;
  float window_max = 0;
  while (!wake.stop_requested()) {
    if (Clock::now() - began > t.pump_safety) {
      log::error(kLogTarget,
                 "rms_pump safety cap reached ({}s) — neither key-up nor watchdog stopped this recording. "
                 "Force-stopping.",
                 whole_seconds(t.pump_safety));
      stop();
      return;
    }
    float level = 0;
    {
      // Emitted under the lock: a stop that took the recorder has emitted its own
      // state, and a level sent after it would show a recording that is over.
      std::lock_guard lock(mutex_);
      if (!inner_.recorder || wake.stop_requested()) return;
      level = audio_signal::level_value(inner_.recorder->level());
      emit_state(DictationState::recording(level));
    }
    window_max = std::isnan(window_max) ? level : std::max(window_max, level);
    if (t.level_log_every > 0 && ++ticks % t.level_log_every == 0) {
      log::info(kLogTarget, "rms tick: current={:.4f}, max_in_window={:.4f}", level, window_max);
      window_max = 0;
    }
    if (!runtime::sleep_for(t.level_period, wake.get_token())) return;
  }
}

void DictationEngine::run_watchdog(const std::shared_ptr<std::atomic<bool>>& flag, std::stop_token task_stop) {
  const auto& t = options_.timings.engine;
  // The flag is the recording's: once it is gone, so is the recording this watchdog was for.
  const auto still_mine = [&] { return inner_.cancel_flag == flag && inner_.recorder.has_value(); };
  if (!runtime::sleep_for(t.warning_after, task_stop)) return;
  {
    std::lock_guard lock(mutex_);
    if (!still_mine()) return;
    emit_state(DictationState::error(std::string(dictation::kFiveMinuteWarning)));
  }
  if (!runtime::sleep_for(t.max_recording - t.warning_after, task_stop)) return;
  {
    std::lock_guard lock(mutex_);
    if (!still_mine()) return;
  }
  log::warn(kLogTarget, "audio max-duration cap reached ({} s) — force-stopping", whole_seconds(t.max_recording));
  stop();
}

void DictationEngine::stop() {
  log::info(kLogTarget, "engine.stop()");
  std::optional<audio::Recorder> recorder;
  std::optional<context::FrontmostApp> target;
  std::optional<context::ScreenContext> screen;
  std::shared_ptr<preflight::TokenSlot> slot;
  std::optional<dictation::PreflightTask> preflight_call;
  std::shared_ptr<std::atomic<bool>> recording_flag;
  bool capture_only = false;
  {
    std::lock_guard lock(mutex_);
    if (inner_.pump_stop) inner_.pump_stop->request_stop();
    inner_.pump_stop.reset();
    if (inner_.watchdog) inner_.watchdog->abort();
    inner_.watchdog.reset();
    capture_only = std::exchange(inner_.capture_only, false);
    recorder = std::exchange(inner_.recorder, std::nullopt);
    target = std::exchange(inner_.target_app, std::nullopt);
    screen = std::exchange(inner_.screen_context, std::nullopt);
    slot = inner_.preflight_slot;
    preflight_call = std::exchange(inner_.preflight_task, std::nullopt);
    recording_flag = inner_.cancel_flag;
  }
  const auto drop_preflight = [&] {
    if (preflight_call) preflight_call->abort();
  };
  if (!recorder) {
    drop_preflight();
    return;
  }
  play_cue();

  const std::uint64_t duration_ms = recorder->duration_ms();
  if (duration_ms < dictation::kMinRecordingMs) {
    drop_preflight();
    emit_state(DictationState::idle());
    return;
  }
  const float rms = recorder->overall_rms();
  log::info(kLogTarget, "recording stopped: {}ms, overall_rms={:.5f}", duration_ms, rms);
  if (rms < dictation::kSilenceRms) {
    drop_preflight();
    log::info(kLogTarget, "audio too quiet (rms={:.5f}), skipping transcription", rms);
    emit(ev::kSilent, nullptr);
    emit_state(DictationState::idle());
    return;
  }

  auto pipeline_flag = std::make_shared<std::atomic<bool>>(false);
  bool cancelled = false;
  bool superseded = false;
  {
    std::lock_guard lock(mutex_);
    if (recording_flag && recording_flag->load()) {
      cancelled = true;
    } else if (inner_.cancel_flag == recording_flag) {
      inner_.cancel_flag = pipeline_flag;
      inner_.in_flight_audio_ms = duration_ms;
    } else {
      superseded = true;
    }
  }
  if (cancelled) {
    drop_preflight();
    log::info(kLogTarget, "recording was cancelled while it stopped — discarding it");
    return;
  }
  if (superseded) {
    // A newer recording's flag is in place; replacing it would leave that one uncancellable.
    log::debug(kLogTarget, "a newer dictation started while this one stopped — its cancel flag stays in place");
  }

  emit_state(DictationState::transcribing());
  auto input = std::make_shared<dictation::PipelineInput>(
      dictation::PipelineInput{std::move(*recorder), std::move(target), std::move(screen), duration_ms, pipeline_flag,
                               std::move(preflight_call), std::move(slot), capture_only});
  recorder.reset();
  auto self = shared_from_this();
  if (!spawn_task("oq-pipeline",
                  [self, input](std::stop_token stop) { self->run_pipeline(std::move(*input), stop); })) {
    emit_state(DictationState::error("Could not start processing the recording."));
    std::lock_guard lock(mutex_);
    if (inner_.cancel_flag == pipeline_flag) {
      inner_.cancel_flag.reset();
      inner_.in_flight_audio_ms.reset();
    }
  }
}

void DictationEngine::run_pipeline(dictation::PipelineInput input, std::stop_token stop) {
  const auto flag = input.cancel_flag;
  auto ran = exception_guard::run_guarded("dictation pipeline",
                                          [&] { return dictation::process(*this, std::move(input), stop); });
  Result<bool> outcome =
      ran ? std::move(*ran) : Result<bool>(fail(std::move(ran).error().context("dictation pipeline panicked")));
  const auto release_flag = [&] {
    std::lock_guard lock(mutex_);
    if (inner_.cancel_flag == flag) {
      inner_.cancel_flag.reset();
      inner_.in_flight_audio_ms.reset();
    }
  };
  if (outcome) {
    // A cancelled pipeline leaves the overlay alone: the cancel showed `idle`
    // already, and a newer recording may own it by now.
    if (!*outcome && !(flag && flag->load())) emit_state(DictationState::idle());
    release_flag();
    return;
  }
  log::error(kLogTarget, "dictation pipeline error: {}", outcome.error());
  emit_state(DictationState::error(outcome.error().message()));
  // The work is over: the next press must not be answered "busy" while the error shows.
  release_flag();
  runtime::sleep_for(options_.timings.engine.error_display, stop);
  // A dictation started meanwhile owns the overlay now.
  if (!dictation_active()) emit_state(DictationState::idle());
}

void DictationEngine::abandon_in_flight_locked() {
  if (inner_.cancel_flag) inner_.cancel_flag->store(true);
  inner_.cancel_flag.reset();
  inner_.in_flight_audio_ms.reset();
  if (inner_.watchdog) inner_.watchdog->abort();
  inner_.watchdog.reset();
}

void DictationEngine::cancel() {
  std::optional<audio::Recorder> recorder;
  std::optional<std::stop_source> pump_stop;
  {
    std::lock_guard lock(mutex_);
    abandon_in_flight_locked();
    if (inner_.preflight_task) inner_.preflight_task->abort();
    inner_.preflight_task.reset();
    inner_.pending_transform.reset();
    recorder = std::exchange(inner_.recorder, std::nullopt);
    pump_stop = std::exchange(inner_.pump_stop, std::nullopt);
  }
  emit(ev::kPendingTransform, "");
  if (pump_stop) pump_stop->request_stop();
  recorder.reset();
  emit_state(DictationState::idle());
}

void DictationEngine::abort_in_flight() {
  {
    std::lock_guard lock(mutex_);
    abandon_in_flight_locked();
    inner_.pending_transform.reset();
  }
  emit(ev::kPendingTransform, "");
}

void DictationEngine::set_pending_transform(std::string_view id) {
  log::info(kLogTarget, "pending transform set: {}", id);
  {
    std::lock_guard lock(mutex_);
    inner_.pending_transform = std::string(id);
  }
  emit(ev::kPendingTransform, std::string(id));
}

}  // namespace orvalquin
