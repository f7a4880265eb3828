// The overlay window commands on the simulated desktop: the size clamps, the
// bottom-centre placement on the pointer's screen, the key window and the cursor.

#include "commands/overlay_commands.hpp"

#include <gtest/gtest.h>

#include "dictation/overlay_key.hpp"
#include "platform/sim/sim_desktop.hpp"

namespace orvalquin::testing {
namespace {

using platform::Point;
using platform::ScreenInfo;

// The primary screen: 1440 × 900 with a 70-point dock at the bottom.
const ScreenInfo kLaptop{.frame = {0, 0, 1440, 900}, .visible_frame = {0, 0, 1440, 830}};

// The window's size and top left corner as one comparable value, so that a single EXPECT_EQ covers
// both clamping and placement.
struct Placed {
  double width, height, left, top;
  friend bool operator==(const Placed&, const Placed&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Placed.
// Without it, a failure would print the value as raw bytes.
void PrintTo(const Placed& p, std::ostream* os) {
  *os << p.width << " x " << p.height << " at " << p.left << ", " << p.top;
}

// The overlay window must exist, since its record is read straight away.
Placed placed(const sim::SimWindows& windows) {
  const auto w = windows.window("overlay");
  return {w->size.width, w->size.height, w->position.x, w->position.y};
}

// Width is held to 40 to 900 and height to 16 to 900. The window is centred and ends 12 points
// above the bottom of the visible frame, and the two shadow values move it down by their sum. For
// the pill, left is (1440 - 300) / 2 = 570 and top is 830 - 60 - 12 + 6 + 4 = 768. With the shadow
// values absent, or both 0, the top is 758.
TEST(ResizeOverlayCommand, ClampsAndPlacesBottomCentreOnThePointersScreen) {
  struct Case {
    const char* name;
    std::vector<ScreenInfo> screens;
    std::optional<Point> mouse;
    double width, height;
    std::optional<double> down, up;
    Placed expected;
  };
  // Beside, above and below the laptop; the desktop's top left is the highest screen's.
  const ScreenInfo right{.frame = {1440, 0, 1920, 1080}, .visible_frame = {1440, 0, 1920, 1080}};
  // Starts 180 lower, so its bottom edge is level with the taller screen's: 180 + 900 = 1080. On
  // the taller screen, left is 1440 + (1920 - 300) / 2 = 2250 and top is 1080 - 60 - 12 = 1008.
  const ScreenInfo laptop_lower{.frame = {0, 180, 1440, 900}, .visible_frame = {0, 180, 1440, 830}};
  const ScreenInfo above{.frame = {0, 0, 1920, 1080}, .visible_frame = {0, 0, 1920, 1080}};
  const ScreenInfo laptop_below{.frame = {0, 1080, 1440, 900}, .visible_frame = {0, 1080, 1440, 830}};
  // The visible frame ends 40 points short of the screen, at 900 + 1040 = 1940, so the top is 1940
  // - 60 - 12 = 1868. Measured from the full frame it would be 1908.
  const ScreenInfo below{.frame = {0, 900, 1920, 1080}, .visible_frame = {0, 900, 1920, 1040}};
  // In the third case the height becomes 900 and the shadows add 120 in all, so the top is 830 -
  // 900 - 12 + 120 = 38. In the fourth, 5000 by 1 becomes 900 by 16, with left (1440 - 900) / 2 =
  // 270 and top 830 - 16 - 12 = 802.
  const Case cases[] = {
      {"the pill with its shadows", {kLaptop}, Point{700, 500}, 300, 60, 6, 4, {300, 60, 570, 768}},
      {"no shadow keys", {kLaptop}, Point{700, 500}, 300, 60, std::nullopt, std::nullopt, {300, 60, 570, 758}},
      {"too small and too tall, shadows out of range",
       {kLaptop},
       Point{700, 500},
       10,
       2000,
       -5,
       500,
       {40, 900, 700, 38}},
      {"too wide and too flat", {kLaptop}, Point{700, 500}, 5000, 1, 0, 0, {900, 16, 270, 802}},
      {"a taller screen to the right", {laptop_lower, right}, Point{2000, 580}, 300, 60, 0, 0, {300, 60, 2250, 1008}},
      {"a screen above the primary", {laptop_below, above}, Point{100, 780}, 300, 60, 0, 0, {300, 60, 810, 1008}},
      {"a screen below, with a bottom panel", {kLaptop, below}, Point{100, 1400}, 300, 60, 0, 0, {300, 60, 810, 1868}},
      {"the pointer on no screen: the first",
       {kLaptop, right},
       Point{-5000, -5000},
       300,
       60,
       0,
       0,
       {300, 60, 570, 758}},
      {"no screen: size only", {}, Point{700, 500}, 300, 60, 0, 0, {300, 60, 11, 22}},
      {"no mouse location: size only", {kLaptop}, std::nullopt, 300, 60, 0, 0, {300, 60, 11, 22}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimDesktop desk;
    desk.windows().add_window({.label = "overlay", .width = 160, .height = 36});
    // A position that no placement in the table gives, so the size-only cases can tell that the
    // window was resized but not moved.
    ASSERT_TRUE(desk.windows().set_position("overlay", {11, 22}));
    desk.screens().set_screens(c.screens);
    desk.screens().set_mouse(c.mouse);

    commands::resize_overlay(desk.platform(), c.width, c.height, c.down, c.up);
    EXPECT_EQ(placed(desk.windows()), c.expected);
  }
}

TEST(OverlayWindowCommands, WithoutTheWindowNothingHappens) {
  sim::SimDesktop desk;
  desk.screens().set_screens({kLaptop});
  desk.screens().set_mouse(Point{700, 500});
  commands::resize_overlay(desk.platform(), 300, 60, 0, 0);
  commands::set_overlay_visible(desk.platform(), true);
  // A screen and a pointer were there to place by, so the empty journal comes from the missing
  // window alone.
  EXPECT_TRUE(desk.journal().empty());
}

TEST(OverlayWindowCommands, VisibilityLeavesPlaceAndKeyPermissionAlone) {
  sim::SimDesktop desk;
  desk.windows().add_window({.label = "overlay", .visible = false});
  ASSERT_TRUE(desk.windows().set_position("overlay", {5, 6}));
  // The repeated values check that showing a visible window, or hiding a hidden one, leaves it as
  // it is.
  for (const bool visible : {true, true, false, false, true}) {
    commands::set_overlay_visible(desk.platform(), visible);
    EXPECT_EQ(desk.windows().window("overlay")->visible, visible);
  }
  EXPECT_EQ(desk.windows().window("overlay")->position.x, 5);
  // Showing the overlay must not let it take the keyboard; panel_become_key() grants that
  // separately.
  EXPECT_FALSE(overlay_key::can_become_key());
}

TEST(PanelKeyCommands, BecomeAndResignPairUpWithAndWithoutAPanel) {
  for (const bool panel : {false, true}) {
    SCOPED_TRACE(panel ? "panel" : "no panel");
    sim::SimDesktop desk;
    desk.windows().add_window({.label = "overlay"});
    if (panel) {
      ASSERT_TRUE(desk.windows().convert_to_panel("overlay", {}));
      ASSERT_TRUE(desk.windows().install_focus_guard("overlay"));
    }
    commands::panel_become_key(desk.platform());
    // The permission is granted either way, but focus follows only for the window that was turned
    // into a panel.
    EXPECT_TRUE(overlay_key::can_become_key());
    EXPECT_EQ(desk.windows().has_focus("overlay"), panel);
    commands::panel_resign_key(desk.platform());
    // The permission is asked for without naming a desktop, so it outlives `desk`. Resigning has
    // to clear it, or the next round would begin with it set.
    EXPECT_FALSE(overlay_key::can_become_key());
    EXPECT_FALSE(desk.windows().has_focus("overlay"));
  }
}

// The command pushes on the first true and pops on the first false after it. For true, false,
// false the depth goes 1, 2, 1, 1. A pop without a push of its own would take away the Arrow below
// and leave 0.
TEST(OverlayCursorCommand, PushesAndPopsStayPaired) {
  using platform::CursorShape;
  struct Case {
    const char* name;
    std::vector<bool> calls;
    std::size_t depth;  // of the cursor stack, which starts with one entry of someone else's
    CursorShape shape;
  };
  const Case cases[] = {
      {"a first false pops nothing", {false}, 1, CursorShape::Arrow},
      {"two trues push once", {true, true}, 2, CursorShape::PointingHand},
      {"true, false, false pushes once and pops once", {true, false, false}, 1, CursorShape::Arrow},
      {"alternating", {true, false, true, false}, 1, CursorShape::Arrow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimDesktop desk;
    ASSERT_TRUE(desk.screens().push_cursor(CursorShape::Arrow));
    for (const bool pointer : c.calls) commands::set_overlay_cursor(desk.platform(), pointer);
    EXPECT_EQ(desk.screens().cursor_stack_depth(), c.depth);
    EXPECT_EQ(desk.screens().cursor(), c.shape);
    commands::set_overlay_cursor(desk.platform(), false);  // the next case starts unpushed
  }
}

// A push that could not happen must not be remembered as done, or the false after it would pop the
// Arrow pushed here and leave the depth at 0.
TEST(OverlayCursorCommand, WithoutThePointingHandNothingIsOwedAPop) {
  using platform::CursorShape;
  sim::SimDesktop desk;
  ASSERT_TRUE(desk.screens().push_cursor(CursorShape::Arrow));
  desk.screens().set_cursors_available(false);
  commands::set_overlay_cursor(desk.platform(), true);
  commands::set_overlay_cursor(desk.platform(), false);
  EXPECT_EQ(desk.screens().cursor_stack_depth(), 1u);
  // Once the shape is there, the next request pushes it.
  desk.screens().set_cursors_available(true);
  commands::set_overlay_cursor(desk.platform(), true);
  EXPECT_EQ(desk.screens().cursor_stack_depth(), 2u);
  commands::set_overlay_cursor(desk.platform(), false);
  EXPECT_EQ(desk.screens().cursor_stack_depth(), 1u);
}

}  // namespace
}  // namespace orvalquin::testing
