#include "dictation/overlay_placement.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sim/sim_desktop.hpp"
#include "support/log.hpp"

namespace orvalquin::overlay_placement {
namespace {

constexpr std::string_view kOverlay = "overlay";

// Primary 1440 × 900 with a 70-point dock at the bottom; a taller second screen to
// its right, its bottom 100 points higher, whose own dock is 70 points high. The
// second screen's top is the desktop's.
const platform::ScreenInfo kPrimary{.frame = {0, 280, 1440, 900}, .visible_frame = {0, 280, 1440, 830}};
const platform::ScreenInfo kSecond{.frame = {1440, 0, 1920, 1080}, .visible_frame = {1440, 0, 1920, 1010}};
// The primary on its own, the desktop's top left its own.
const platform::ScreenInfo kAlone{.frame = {0, 0, 1440, 900}, .visible_frame = {0, 0, 1440, 830}};

struct Placed {
  double centre_x;      // global points
  double bottom_above;  // how far the overlay's bottom edge is above its screen's bottom edge
  double width;
  double height;
};

TEST(OverlayPlacement, Table) {
  struct Case {
    const char* name;
    std::optional<platform::Point> mouse;
    std::vector<platform::ScreenInfo> screens;
    double window_scale;
    bool size_readable;
    platform::ScreenInfo expected_screen;
    Placed expected;
  };
  const std::vector<Case> cases = {
      {"mouse on the offset second screen",
       platform::Point{2000, 580},
       {kPrimary, kSecond},
       1,
       true,
       kSecond,
       {1440 + 960, 82, 200, 40}},
      {"mouse on the primary, above its dock",
       platform::Point{10, 1170},
       {kPrimary, kSecond},
       1,
       true,
       kPrimary,
       {720, 82, 200, 40}},
      {"window at scale 2: device pixels become points",
       platform::Point{2000, 580},
       {kPrimary, kSecond},
       2,
       true,
       kSecond,
       {1440 + 960, 82, 200, 40}},
      {"unreadable size: placed as 160 × 36",
       platform::Point{2000, 580},
       {kPrimary, kSecond},
       1,
       false,
       kSecond,
       {1440 + 960, 82, 160, 36}},
      // With no mouse position the primary monitor is used: its device size over
      // its scale, and only the gap below (no screen under the mouse to ask).
      {"mouse unreadable: primary monitor at scale 2",
       std::nullopt,
       {platform::ScreenInfo{.frame = {0, 0, 1440, 900}, .visible_frame = {0, 0, 1440, 830}, .backing_scale = 2}},
       2,
       true,
       kAlone,
       {720, 12, 200, 40}},
      {"mouse unreadable, size unreadable", std::nullopt, {kAlone}, 1, false, kAlone, {720, 12, 160, 36}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimDesktop desk;
    desk.screens().set_screens(c.screens);
    desk.screens().set_mouse(c.mouse);
    desk.windows().add_window({.label = "overlay", .width = 200, .height = 40});
    desk.windows().with_window(kOverlay, [&](sim::SimWindow& w) {
      w.scale = c.window_scale;
      w.size_readable = c.size_readable;
    });

    position_overlay(desk.windows(), desk.screens(), kOverlay);

    // Read back where it went, with the size the placement assumed.
    const auto pos = desk.windows().window(kOverlay)->position;
    const double screen_bottom = c.expected_screen.frame.y + c.expected_screen.frame.height;
    EXPECT_DOUBLE_EQ(pos.x + c.expected.width / 2, c.expected.centre_x);
    EXPECT_DOUBLE_EQ(screen_bottom - (pos.y + c.expected.height), c.expected.bottom_above);
  }
}

TEST(OverlayPlacement, FailuresAreSilent) {
  sim::SimDesktop desk;
  desk.screens().set_screens({kAlone});
  desk.screens().set_mouse(platform::Point{10, 890});
  log::Capture capture;
  // No such window, a window that refuses to move, no screens at all.
  position_overlay(desk.windows(), desk.screens(), kOverlay);
  desk.windows().add_window({.label = "overlay", .width = 200, .height = 40});
  desk.windows().with_window(kOverlay, [](sim::SimWindow& w) { w.ops_fail = true; });
  position_overlay(desk.windows(), desk.screens(), kOverlay);
  desk.screens().set_screens({});
  desk.windows().with_window(kOverlay, [](sim::SimWindow& w) { w.ops_fail = false; });
  position_overlay(desk.windows(), desk.screens(), kOverlay);
  EXPECT_EQ(desk.windows().window(kOverlay)->position, (platform::LogicalPosition{0, 0}));
  EXPECT_TRUE(capture.records().empty());
}

TEST(OverlayPlacement, StartUpPlacementAndLevel) {
  sim::SimDesktop desk;
  desk.screens().set_screens({kAlone});
  desk.screens().set_mouse(platform::Point{10, 890});
  {
    log::Capture capture;
    position_overlay_window(desk.platform());
    promote_overlay_window_level(desk.platform());
    EXPECT_TRUE(capture.contains(log::Level::Warn, kNoOverlayToPlaceLine));
    EXPECT_TRUE(capture.contains(log::Level::Warn, kNoOverlayToRaiseLine));
  }

  desk.windows().add_window({.label = "overlay", .width = 200, .height = 40});
  desk.windows().with_window(kOverlay, [](sim::SimWindow& w) { w.native_window = false; });
  {
    log::Capture capture;
    promote_overlay_window_level(desk.platform());
    EXPECT_TRUE(capture.contains(log::Level::Warn, kNoNativeWindowLine));
    EXPECT_FALSE(desk.windows().window(kOverlay)->level.has_value());
  }

  desk.windows().with_window(kOverlay, [](sim::SimWindow& w) { w.native_window = true; });
  log::Capture capture;
  position_overlay_window(desk.platform());
  promote_overlay_window_level(desk.platform());
  const auto window = desk.windows().window(kOverlay);
  EXPECT_EQ(window->position, (platform::LogicalPosition{620, 900 - 40 - 82}));
  EXPECT_TRUE(window->always_on_top);
  ASSERT_TRUE(window->level.has_value());
  EXPECT_TRUE(window->level->keep_above);
  EXPECT_TRUE(window->level->all_workspaces);
  EXPECT_TRUE(window->level->pointer_motion);
  EXPECT_TRUE(capture.contains(log::Level::Info, kLevelAppliedLine));
}

}  // namespace
}  // namespace orvalquin::overlay_placement
