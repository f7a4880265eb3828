#pragma once
// The three tracker threads that watch the desktop while a user is signed in:
//
//   - the cursor tracker keeps the overlay on the screen that holds the mouse and
//     remembers the last other application seen in front (for a dictation started
//     while this process itself is in front);
//   - the selection tracker tells the page whether the frontmost other application
//     has text selected ("dictation://selection");
//   - the overlay-hover tracker tells the page whether the mouse is over the
//     visible overlay ("overlay://hover").
//
// Every window, screen and application query runs on the main thread, in a short
// probe the tracker hands over and waits for; the trackers themselves only sleep,
// wait and compare. While nobody is signed in no probe runs at all. Where the
// desktop announces focus and selection changes, the selection tracker's probe
// runs only after one (or after a long while); elsewhere on every tick. Likewise
// the overlay-hover tracker, once the overlay counts its crossings and its
// showing and hiding, asks only after one of those (or after a while).
//
// Each tracker is a step object owning its remembered value; `tick()` is one step
// without the pause before it, so tests drive it directly.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string_view>

#include "dictation/context.hpp"
#include "platform/platform.hpp"
#include "support/error.hpp"
#include "support/runtime.hpp"

namespace orvalquin::trackers {

// The names the exception guard logs a failed probe under.
inline constexpr std::string_view kCursorLabel = "cursor_tracker";
inline constexpr std::string_view kSelectionLabel = "selection_tracker";
inline constexpr std::string_view kHoverLabel = "overlay_hover_tracker";

struct Timings {
  std::chrono::milliseconds cursor{500};
  std::chrono::milliseconds selection{500};
  // Short, so the page's hover state follows the pointer without a visible lag.
  std::chrono::milliseconds hover{70};
  // With changes announced, the selection is asked for again without one after
  // this long: an answer from a read that failed, or from an application that
  // announces nothing, is not kept for good.
  std::chrono::milliseconds selection_recheck{10000};
  // With the overlay's crossings announced, the hover answer is asked for again
  // without one after this long (an answer from a probe that failed is not kept).
  std::chrono::milliseconds hover_recheck{1000};
};

// Which screen the mouse is on, in whole points. The whole frame is part of it:
// monitors stacked one above the other share their left edge and often their
// bottom inset, and each must still get the overlay.
struct ScreenKey {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t bottom_inset = 0;
  friend bool operator==(const ScreenKey&, const ScreenKey&) = default;
};

// Truncated toward zero; beyond the 64-bit range the nearest limit, NaN 0.
std::int64_t whole_points(double value);
ScreenKey screen_key(const context::CursorScreen& screen);

class CursorTracker {
 public:
  explicit CursorTracker(platform::Platform& app) : app_(app) {}
  // One step: forget the screen while signed out; otherwise place the overlay when
  // the mouse is on a new screen and note the frontmost other application.
  // `stop` cuts the wait for the main thread short (the tick then changes nothing).
  void tick(std::stop_token stop = {});
  [[nodiscard]] const std::optional<ScreenKey>& last_key() const { return last_key_; }

 private:
  platform::Platform& app_;
  std::optional<ScreenKey> last_key_;
};

class SelectionTracker {
 public:
  explicit SelectionTracker(platform::Platform& app, std::chrono::milliseconds recheck = Timings{}.selection_recheck)
      : app_(app), recheck_(recheck) {}
  // One step: emit "dictation://selection" when the frontmost other application
  // gains or loses its selection, and false once on sign-out. The desktop is
  // asked only when it announced a change since the last answer, when it
  // announces none, or when `recheck` passed since that answer.
  void tick(std::stop_token stop = {});
  [[nodiscard]] bool last_selected() const { return last_selected_; }

 private:
  [[nodiscard]] bool answer_stands(const std::optional<std::uint64_t>& changes, platform::MonoTime now) const;

  platform::Platform& app_;
  const std::chrono::milliseconds recheck_;
  bool last_selected_ = false;
  // The desktop's count of changes when the last answer was asked for, and when.
  std::optional<std::uint64_t> answered_at_;
  platform::MonoTime answered_when_{};
};

class HoverTracker {
 public:
  explicit HoverTracker(platform::Platform& app) : app_(app) {}
  // One step: emit "overlay://hover" when the answer differs from the last one
  // reported. A hidden or missing overlay forgets the last answer, so the next
  // visible answer is reported even when it repeats the one before.
  void tick(std::stop_token stop = {});
  [[nodiscard]] std::optional<bool> last_hover() const { return last_hover_; }
  // When the last tick got an answer (or ran signed out) and the overlay announces
  // what may change it: the count of announcements read before that tick's probe,
  // for a wait until the next one. None otherwise (then the tracker asks on every tick).
  [[nodiscard]] std::optional<std::uint64_t> quiet_since() const { return quiet_since_; }

 private:
  platform::Platform& app_;
  std::optional<bool> last_hover_;
  std::optional<std::uint64_t> quiet_since_;
};

// The three running threads. The application drops this (the threads run for the
// life of the process); a test requests its stop token and joins.
struct TrackerThreads {
  runtime::Task cursor;
  runtime::Task hover;
  runtime::Task selection;
  void join() const;
};

// Starts the three threads, in the order cursor, overlay-hover, selection. Each
// sleeps its period first, then ticks, until `stop` is requested; while the hover
// tracker is quiet it first waits for an announced change or `hover_recheck`. Fails when a
// thread cannot be started; the threads already started are then stopped.
Result<TrackerThreads> start(platform::Platform& app, Timings timings = {}, std::stop_token stop = {});

}  // namespace orvalquin::trackers
