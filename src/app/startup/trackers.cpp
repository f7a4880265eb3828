#include "app/startup/trackers.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "app/app_state.hpp"
#include "app/context.hpp"
#include "app/ns_exception.hpp"
#include "dictation/overlay_hover.hpp"
#include "dictation/overlay_placement.hpp"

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
Reply<T> ask_main(platform::Shell& shell, std::string_view label, Body body, std::stop_token stop) {
  auto rx = runtime::run_on_main(shell, [label, body = std::move(body)]() mutable -> std::optional<T> {
    return ns_exception::try_objc(label, body).value_or(std::nullopt);
  });
  if (!rx) return std::nullopt;
  auto reply = rx->recv(std::move(stop));
  if (!reply) return std::nullopt;
  return std::move(*reply);
}

// Before the record is registered the trackers run as if a user were signed in.
bool signed_out(const platform::Shell& shell) {
  const auto state = find_app_state(shell);
  return state && !state->signed_in.load();
}

void emit_flag(platform::Shell& shell, std::string_view event, bool value) {
  (void)shell.emit(event, platform::Json(value));
}

// Main thread: remembers the frontmost application unless it is this process.
void note_target_app(platform::Platform& app) {
  const auto front = context::frontmost_app(app.workspace);
  if (!front || front->pid == app.workspace.own_pid()) return;
  if (const auto state = find_app_state(app.shell)) {
    state->last_target_app.replace(LastTargetApp{front->bundle_id, front->pid, app.clock.now()});
  }
}

template <class Tracker>
Result<runtime::Task> spawn_tracker(std::string name, platform::Platform& app, std::chrono::milliseconds period,
                                    std::stop_token outer) {
  return runtime::spawn(std::move(name), [&app, period, outer](std::stop_token own) {
    // Either the task's own abort or the caller's token ends the loop.
    std::stop_source either;
    const std::stop_callback on_own(own, [&either] { either.request_stop(); });
    const std::stop_callback on_outer(outer, [&either] { either.request_stop(); });
    const std::stop_token stop = either.get_token();
    Tracker tracker(app);
    while (runtime::sleep_for(period, stop)) tracker.tick(stop);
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
  if (signed_out(app_.shell)) {
    // Placed afresh after the next sign-in.
    last_key_.reset();
    return;
  }
  platform::Platform& app = app_;
  const Reply<ScreenKey> reply = ask_main<ScreenKey>(
      app.shell, kCursorLabel,
      [&app, last = last_key_]() -> std::optional<ScreenKey> {
        const auto screen = context::cursor_screen(app.screens);
        if (!screen) return std::nullopt;
        const ScreenKey key = screen_key(*screen);
        if (last != key && app.shell.has_window(kOverlayWindow)) {
          overlay_placement::position_overlay_on_screen(app.shell, kOverlayWindow, *screen);
        }
        note_target_app(app);
        return key;
      },
      std::move(stop));
  if (reply && *reply) last_key_ = **reply;
}

void SelectionTracker::tick(std::stop_token stop) {
  if (signed_out(app_.shell)) {
    if (last_selected_) emit_flag(app_.shell, kSelectionEvent, false);
    last_selected_ = false;
    return;
  }
  platform::Platform& app = app_;
  const Reply<bool> reply = ask_main<bool>(
      app.shell, kSelectionLabel,
      [&app]() -> std::optional<bool> {
        return context::frontmost_other_app_has_selection(app.workspace, app.accessibility);
      },
      std::move(stop));
  if (!reply || !*reply) return;
  const bool selected = **reply;
  if (selected != last_selected_) emit_flag(app.shell, kSelectionEvent, selected);
  last_selected_ = selected;
}

void HoverTracker::tick(std::stop_token stop) {
  if (signed_out(app_.shell)) {
    last_hover_.reset();
    return;
  }
  platform::Platform& app = app_;
  const Reply<bool> reply = ask_main<bool>(
      app.shell, kHoverLabel, [&app] { return overlay_hover::cursor_is_over_overlay_main(app); }, std::move(stop));
  if (!reply) return;
  if (!*reply) {
    last_hover_.reset();
    return;
  }
  const bool over = **reply;
  if (last_hover_ != over) emit_flag(app.shell, kHoverEvent, over);
  last_hover_ = over;
}

void TrackerThreads::join() const {
  cursor.join();
  hover.join();
  selection.join();
}

Result<TrackerThreads> start(platform::Platform& app, Timings timings, std::stop_token stop) {
  TrackerThreads threads;
  auto cursor = spawn_tracker<CursorTracker>("cursor-tracker", app, timings.cursor, stop);
  if (!cursor) return fail(std::move(cursor).error().context("could not start the cursor tracker"));
  threads.cursor = *cursor;

  auto hover = spawn_tracker<HoverTracker>("hover-tracker", app, timings.hover, stop);
  if (!hover) {
    threads.cursor.abort();
    return fail(std::move(hover).error().context("could not start the overlay-hover tracker"));
  }
  threads.hover = *hover;

  auto selection = spawn_tracker<SelectionTracker>("select-tracker", app, timings.selection, stop);
  if (!selection) {
    threads.cursor.abort();
    threads.hover.abort();
    return fail(std::move(selection).error().context("could not start the selection tracker"));
  }
  threads.selection = *selection;
  return threads;
}

}  // namespace orvalquin::trackers
