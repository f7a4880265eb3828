#include "startup/trackers.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "app/app_state.hpp"
#include "app/context.hpp"
#include "dictation/overlay_hover.hpp"
#include "dictation/overlay_placement.hpp"
#include "platform/event_names.hpp"
#include "support/exception_guard.hpp"

namespace orvalquin::trackers {
namespace {

using app_context::kOverlayWindow;

// What a tick gets back from its probe: none when no answer arrived at all (the
// loop is gone, the channel closed, the wait was cut short); otherwise the
// probe's answer, which is itself none when the body failed or had no answer.
template <class T>
using Reply = std::optional<std::optional<T>>;

// Runs `body` on the main thread under the exception guard and waits for its answer.
template <class T, class Body>
Reply<T> ask_main(platform::EventLoop& loop, std::string_view label, Body body, std::stop_token stop) {
  auto rx = runtime::run_on_main(loop, [label, body = std::move(body)]() mutable -> std::optional<T> {
    return exception_guard::run_guarded(label, body).value_or(std::nullopt);
  });
  if (!rx) return std::nullopt;
  auto reply = rx->recv(std::move(stop));
  if (!reply) return std::nullopt;
  return std::move(*reply);
}

// Before the record is registered the trackers run as if a user were signed in.
bool signed_out(const platform::StateRegistry& registry) {
  const auto state = find_app_state(registry);
  return state && !state->signed_in.load();
}

void emit_flag(platform::WebViews& web_views, std::string_view event, bool value) {
  (void)web_views.emit(event, platform::Json(value));
}

// Main thread: remembers the frontmost application unless it is this process.
void note_target_app(platform::Platform& app) {
  const auto front = context::frontmost_app(app.workspace);
  if (!front || front->pid == app.workspace.own_pid()) return;
  if (const auto state = find_app_state(app.state)) {
    state->last_target_app.replace(LastTargetApp{front->bundle_id, front->pid, app.clock.now()});
  }
}

// The pause before a tick of most trackers: their period.
struct Period {
  std::chrono::milliseconds period;
  template <class Tracker>
  bool operator()(const Tracker& /*tracker*/, std::stop_token stop) const {
    return runtime::sleep_for(period, std::move(stop));
  }
};

// The hover tracker's pause: while it is quiet, first until the overlay announces
// a change (or the recheck time passes), then its period, so that it still asks
// at most once a period.
struct HoverPause {
  platform::StateRegistry& state;
  Timings timings;
  bool operator()(const HoverTracker& tracker, const std::stop_token& stop) const {
    const auto seen = tracker.quiet_since();
    const auto changes = seen ? state.find<overlay_hover::HoverChanges>() : nullptr;
    if (changes) (void)changes->wait_for_change(*seen, timings.hover_recheck, stop);
    return runtime::sleep_for(timings.hover, stop);
  }
};

template <class Make, class Pause>
Result<runtime::Task> spawn_tracker(std::string_view name, Make make, Pause pause, std::stop_token outer) {
  return runtime::spawn(std::string(name),
                        [make = std::move(make), pause = std::move(pause), outer](std::stop_token own) {
                          // Either the task's own abort or the caller's token ends the loop.
                          std::stop_source either;
                          const std::stop_callback on_own(own, [&either] { either.request_stop(); });
                          const std::stop_callback on_outer(outer, [&either] { either.request_stop(); });
                          const std::stop_token stop = either.get_token();
                          auto tracker = make();
                          while (pause(tracker, stop)) tracker.tick(stop);
                        });
}

}  // namespace

std::int64_t whole_points(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (value >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (value < -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);  // truncates toward zero
}

ScreenKey screen_key(const context::CursorScreen& screen) {
  return {whole_points(screen.x), whole_points(screen.y), whole_points(screen.width), whole_points(screen.height),
          whole_points(screen.bottom_inset)};
}

void CursorTracker::tick(std::stop_token stop) {
  if (signed_out(app_.state)) {
    // Placed afresh after the next sign-in.
    last_key_.reset();
    return;
  }
  platform::Platform& app = app_;
  const Reply<ScreenKey> reply = ask_main<ScreenKey>(
      app.loop, kCursorLabel,
      [&app, last = last_key_]() -> std::optional<ScreenKey> {
        const auto screen = context::cursor_screen(app.screens);
        if (!screen) return std::nullopt;
        const ScreenKey key = screen_key(*screen);
        if (last != key && app.windows.has_window(kOverlayWindow)) {
          overlay_placement::position_overlay_on_screen(app.windows, kOverlayWindow, *screen);
        }
        note_target_app(app);
        return key;
      },
      std::move(stop));
  if (reply && *reply) last_key_ = **reply;
}

bool SelectionTracker::answer_stands(const std::optional<std::uint64_t>& changes, platform::MonoTime now) const {
  return changes && answered_at_ == changes && now - answered_when_ < recheck_;
}

void SelectionTracker::tick(std::stop_token stop) {
  if (signed_out(app_.state)) {
    if (last_selected_) emit_flag(app_.web_views, events::kDictationSelection, false);
    last_selected_ = false;
    answered_at_.reset();  // asked afresh after the next sign-in
    return;
  }
  // Read before the probe: a change while it runs moves the count past this.
  const auto changes = app_.focus.changes();
  const platform::MonoTime now = app_.clock.now();
  if (answer_stands(changes, now)) return;
  platform::Platform& app = app_;
  const Reply<bool> reply = ask_main<bool>(
      app.loop, kSelectionLabel,
      [&app]() -> std::optional<bool> {
        return context::frontmost_other_app_has_selection(app.workspace, app.accessibility);
      },
      std::move(stop));
  if (!reply || !*reply) return;  // asked again on the next tick
  answered_at_ = changes;
  answered_when_ = now;
  const bool selected = **reply;
  if (selected != last_selected_) emit_flag(app.web_views, events::kDictationSelection, selected);
  last_selected_ = selected;
}

void HoverTracker::tick(std::stop_token stop) {
  quiet_since_.reset();
  // Read before the probe: an announcement while it runs moves the count past this.
  const auto changes = app_.state.find<overlay_hover::HoverChanges>();
  const std::optional<std::uint64_t> seen = changes ? std::optional(changes->count()) : std::nullopt;
  if (signed_out(app_.state)) {
    last_hover_.reset();
    // Nobody dictates, so the overlay stays hidden until it is shown, which is announced:
    // ticking at the hover period meanwhile would only wake the process over and over.
    quiet_since_ = seen;
    return;
  }
  platform::Platform& app = app_;
  const Reply<bool> reply = ask_main<bool>(
      app.loop, kHoverLabel, [&app] { return overlay_hover::cursor_is_over_overlay_main(app); }, std::move(stop));
  if (!reply) return;
  quiet_since_ = seen;
  if (!*reply) {
    last_hover_.reset();
    return;
  }
  const bool over = **reply;
  if (last_hover_ != over) emit_flag(app.web_views, events::kOverlayHover, over);
  last_hover_ = over;
}

void TrackerThreads::join() const {
  cursor.join();
  hover.join();
  selection.join();
}

Result<TrackerThreads> start(platform::Platform& app, Timings timings, std::stop_token stop) {
  TrackerThreads threads;
  auto cursor = spawn_tracker(
      "cursor-tracker", [&app] { return CursorTracker(app); }, Period{timings.cursor}, stop);
  if (!cursor) return fail(std::move(cursor).error().context("could not start the cursor tracker"));
  threads.cursor = *cursor;

  auto hover = spawn_tracker(
      "hover-tracker", [&app] { return HoverTracker(app); }, HoverPause{app.state, timings}, stop);
  if (!hover) {
    threads.cursor.abort();
    return fail(std::move(hover).error().context("could not start the overlay-hover tracker"));
  }
  threads.hover = *hover;

  auto selection = spawn_tracker(
      "select-tracker", [&app, recheck = timings.selection_recheck] { return SelectionTracker(app, recheck); },
      Period{timings.selection}, stop);
  if (!selection) {
    threads.cursor.abort();
    threads.hover.abort();
    return fail(std::move(selection).error().context("could not start the selection tracker"));
  }
  threads.selection = *selection;
  return threads;
}

}  // namespace orvalquin::trackers
