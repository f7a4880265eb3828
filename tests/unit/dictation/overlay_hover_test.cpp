/*
 * Checks how the overlay window reacts to the pointer on a simulated desktop, from the question
 * whether the cursor is over it to what follows when it comes and goes. The tracking tests add the
 * overlay, call install on the platform and then move the simulated pointer or hide and show the
 * window. Results are read back from the focus, the cursor shape and a HoverChanges counter that
 * install leaves in the desktop's state, so install has to run before the counter is looked up.
 * The counter is also tested alone, as a number that waiters compare with the last value they saw.
 */
#include "dictation/overlay_hover.hpp"

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dictation/overlay_key.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "support/log.hpp"

namespace orvalquin::overlay_hover {
namespace {

constexpr std::string_view kOverlay = "overlay";
using platform::CursorShape;
using platform::Point;

// A 200 × 40 overlay whose frame is x 620…820, y 760…800 on a 1440 × 900 primary.
void add_overlay(sim::SimDesktop& desk) {
  desk.screens().set_screens({{.frame = {0, 0, 1440, 900}, .visible_frame = {0, 0, 1440, 830}}});
  desk.windows().add_window({.label = "overlay", .width = 200, .height = 40});
  desk.windows().with_window(kOverlay, [](sim::SimWindow& w) {
    w.position = {620, 760};
    w.visible = true;
  });
}

TEST(OverlayHover, CursorOverOverlayAnswer) {
  struct Case {
    const char* name;
    std::optional<Point> mouse;
    bool visible;
    bool native_window;
    std::optional<bool> expected;
  };
  // The edges belong to the overlay: x may go up to 620 + 200 = 820 and y up to 760 + 40 = 800,
  // while half a point further is already outside.
  const std::vector<Case> cases = {
      {"inside", Point{700, 780}, true, true, true},
      {"exactly on the right edge", Point{820, 780}, true, true, true},
      {"exactly on the bottom-left corner", Point{620, 800}, true, true, true},
      {"exactly on the top edge", Point{700, 760}, true, true, true},
      {"just right of it", Point{820.5, 780}, true, true, false},
      {"just above it", Point{700, 759.5}, true, true, false},
      {"just below it", Point{700, 800.5}, true, true, false},
      // Hidden is no answer rather than false: the tracker then forgets its
      // last flag and reports afresh once the overlay shows again.
      {"hidden", Point{700, 780}, false, true, std::nullopt},
      {"no native window", Point{700, 780}, true, false, std::nullopt},
      {"mouse unreadable", std::nullopt, true, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimDesktop desk;
    add_overlay(desk);
    desk.screens().set_mouse(c.mouse);
    desk.windows().with_window(kOverlay, [&](sim::SimWindow& w) {
      w.visible = c.visible;
      w.native_window = c.native_window;
    });
    EXPECT_EQ(cursor_is_over_overlay_main(desk.platform()), c.expected);
  }
  // A desktop without an overlay window gives no answer either, rather than false.
  sim::SimDesktop empty;
  EXPECT_EQ(cursor_is_over_overlay_main(empty.platform()), std::nullopt);
}

TEST(OverlayHover, PointerEnteringAndLeavingSwitchKeyAndCursor) {
  sim::SimDesktop desk;
  add_overlay(desk);
  // The focus guard that overlay_key installs needs a panel; on a plain window it is skipped with
  // a warning, and the refusals below would not happen.
  ASSERT_TRUE(desk.windows().convert_to_panel(kOverlay, {}).has_value());
  // The flag is not kept in the desktop, as can_become_key() takes no argument, so an earlier
  // test's value could still be there. Start from a known one.
  overlay_key::set_allow_key(desk.windows(), false);
  log::Capture capture;
  install(desk.platform());
  overlay_key::install(desk.windows());
  EXPECT_TRUE(capture.contains(log::Level::Info, kTrackingInstalledLine));

  // Not key by itself: showing or clicking never takes the focus.
  desk.windows().take_focus(kOverlay);
  EXPECT_FALSE(desk.windows().has_focus(kOverlay));

  // The same overlay refused the focus just above, so entering has to lift the refusal as well as
  // take the focus.
  desk.windows().pointer_enters(kOverlay);
  EXPECT_TRUE(desk.windows().has_focus(kOverlay));
  EXPECT_TRUE(overlay_key::can_become_key());
  EXPECT_EQ(desk.screens().cursor(), CursorShape::PointingHand);

  desk.windows().pointer_leaves(kOverlay);
  EXPECT_FALSE(desk.windows().has_focus(kOverlay));
  EXPECT_FALSE(overlay_key::can_become_key());
  EXPECT_EQ(desk.screens().cursor(), CursorShape::Arrow);

  // Refused again until the pointer comes back.
  desk.windows().take_focus(kOverlay);
  EXPECT_FALSE(desk.windows().has_focus(kOverlay));
  desk.windows().pointer_enters(kOverlay);
  EXPECT_TRUE(desk.windows().has_focus(kOverlay));
  // Leaves the shared flag at false again for whatever test runs next in this process.
  desk.windows().pointer_leaves(kOverlay);
}

TEST(OverlayHover, EveryCrossingAndEveryShowOrHideOfTheOverlayIsCounted) {
  sim::SimDesktop desk;
  add_overlay(desk);
  desk.windows().add_window({.label = "main"});
  ASSERT_TRUE(desk.windows().convert_to_panel(kOverlay, {}).has_value());
  install(desk.platform());
  const auto changes = desk.state().find<HoverChanges>();
  ASSERT_NE(changes, nullptr);
  struct Step {
    const char* name;
    std::function<void()> act;
    int counted;
  };
  const std::vector<Step> steps = {
      {"pointer enters", [&] { desk.windows().pointer_enters(kOverlay); }, 1},
      {"pointer leaves", [&] { desk.windows().pointer_leaves(kOverlay); }, 1},
      {"hidden", [&] { (void)desk.windows().hide(kOverlay); }, 1},
      {"shown", [&] { (void)desk.windows().show(kOverlay); }, 1},
      {"another window shown", [&] { (void)desk.windows().show("main"); }, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Steps build on each other on one desktop, so each is measured as a difference from the count
    // just before it.
    const std::uint64_t before = changes->count();
    step.act();
    // Lets the loop handle what the step queued before the count is read.
    desk.loop().pump();
    EXPECT_EQ(changes->count() - before, static_cast<std::uint64_t>(step.counted));
  }
}

TEST(OverlayHover, WaitingForAChangeEndsWithItOrWithTheStop) {
  HoverChanges changes;
  changes.announce();
  // One announcement makes the count 1. A waiter that last saw 0 has missed it and returns at once
  // instead of sleeping for the hour.
  EXPECT_TRUE(changes.wait_for_change(0, std::chrono::hours(1), {})) << "passed already";
  EXPECT_FALSE(changes.wait_for_change(1, std::chrono::nanoseconds(0), {})) << "nothing new";
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(changes.wait_for_change(1, std::chrono::hours(1), stopped.get_token()));
  // The announcement may come before or during the wait. Both end it, because the waiter compares
  // the count, now 2, with the 1 it passed in.
  std::thread announcer([&] { changes.announce(); });
  EXPECT_TRUE(changes.wait_for_change(1, std::chrono::hours(1), {}));
  announcer.join();
}

TEST(OverlayHover, NoNativeWindowNoTracking) {
  sim::SimDesktop desk;
  add_overlay(desk);
  // Must be set before install, which looks for the native window once, when it is called.
  desk.windows().with_window(kOverlay, [](sim::SimWindow& w) { w.native_window = false; });
  log::Capture capture;
  install(desk.platform());
  EXPECT_TRUE(capture.contains(log::Level::Warn, kNoNativeWindowLine));
  EXPECT_FALSE(desk.windows().window(kOverlay)->hover_installed);
  EXPECT_EQ(desk.state().find<HoverChanges>(), nullptr) << "nothing would announce a change";
}

}  // namespace
}  // namespace orvalquin::overlay_hover
