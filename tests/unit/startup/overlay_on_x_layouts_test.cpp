// Where the overlay lands on X desktops of one or more monitors: the layout as
// XRandR reports it (pixels from the top left of the root window), through the
// backend's screens and pointer, the cursor's screen and the placement, to the
// position the window is moved to. The expected positions are worked out from the
// monitors alone: bottom-centre of the monitor under the pointer, the gap above
// its visible area.

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dictation/overlay_placement.hpp"
#include "platform/linux/screen_geometry.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "unit/platform_linux/struts.hpp"

namespace orvalquin::platform {
void PrintTo(const LogicalPosition& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
}  // namespace orvalquin::platform

namespace orvalquin::linux_desktop {
namespace {

using platform::LogicalPosition;

constexpr std::string_view kOverlay = "overlay";
constexpr double kWidth = 200;
constexpr double kHeight = 40;

// The window position that puts a 200 × 40 overlay bottom-centre on `monitor`,
// `inset` pixels of dock below it, at scale 1.
LogicalPosition bottom_centre(const PixelRect& monitor, long inset = 0) {
  return {static_cast<double>(monitor.x) + (static_cast<double>(monitor.width) - kWidth) / 2,
          static_cast<double>(monitor.y + monitor.height - inset) - overlay_placement::kBottomGap - kHeight};
}

TEST(OverlayOnXLayouts, BottomCentreOfTheMonitorUnderThePointer) {
  // A 1440 × 900 primary with a taller 1920 × 1080 monitor to its right, their tops
  // level, then their bottoms level (the primary's top 280 lower); the same pair
  // with the taller one on the left; a 1280 × 720 monitor below, then above, a
  // 1280 × 800 primary.
  const PixelRect lone{0, 0, 1280, 800};
  const PixelRect primary_top{0, 0, 1440, 900};
  const PixelRect below{0, 800, 1280, 720};
  const PixelRect primary_low{0, 280, 1440, 900};
  const PixelRect tall_right{1440, 0, 1920, 1080};
  const PixelRect tall_left{0, 0, 1920, 1080};
  const PixelRect primary_right{1920, 280, 1440, 900};
  const PixelRect above{0, 0, 1280, 720};
  const PixelRect primary_below{0, 720, 1280, 800};
  struct Case {
    std::string name;
    std::vector<Monitor> monitors;
    long desktop_width;
    long desktop_height;
    std::vector<Strut> struts;
    long pointer_x;
    long pointer_y;
    LogicalPosition expected;
  };
  const std::vector<Case> cases = {
      {"one monitor with a dock",
       {{lone, true}},
       1280,
       800,
       {bottom_strut(40, 0, 1279)},
       100,
       100,
       bottom_centre(lone, 40)},
      {"taller monitor right of the primary, tops level, pointer on it",
       {{primary_top, true}, {tall_right, false}},
       3360,
       1080,
       {},
       2000,
       1079,
       bottom_centre(tall_right)},
      {"taller monitor right of the primary, tops level, pointer on the primary",
       {{primary_top, true}, {tall_right, false}},
       3360,
       1080,
       {bottom_strut(180 + 70, 0, 1439)},
       1439,
       0,
       bottom_centre(primary_top, 70)},
      {"monitor below the primary, pointer on it",
       {{lone, true}, {below, false}},
       1280,
       1520,
       {},
       0,
       1000,
       bottom_centre(below)},
      {"monitor below the primary, pointer on its first row",
       {{lone, true}, {below, false}},
       1280,
       1520,
       {},
       0,
       800,
       bottom_centre(below)},
      {"monitor below the primary, pointer on the primary's last row",
       {{lone, true}, {below, false}},
       1280,
       1520,
       {},
       0,
       799,
       bottom_centre(lone)},
      {"taller monitor right of the primary, pointer on it",
       {{primary_low, true}, {tall_right, false}},
       3360,
       1180,
       {},
       2000,
       500,
       bottom_centre(tall_right)},
      {"taller monitor right of the primary, pointer on the primary",
       {{primary_low, true}, {tall_right, false}},
       3360,
       1180,
       {},
       100,
       1000,
       bottom_centre(primary_low)},
      {"taller monitor left of the primary, pointer on it",
       {{tall_left, false}, {primary_right, true}},
       3360,
       1180,
       {},
       10,
       1079,
       bottom_centre(tall_left)},
      {"taller monitor left of the primary, pointer on the primary with a dock",
       {{tall_left, false}, {primary_right, true}},
       3360,
       1180,
       {bottom_strut(70, 1920, 3359)},
       3000,
       300,
       bottom_centre(primary_right, 70)},
      {"monitor above the primary, pointer on it",
       {{above, false}, {primary_below, true}},
       1280,
       1520,
       {},
       640,
       0,
       bottom_centre(above)},
      {"monitor above the primary, pointer on the primary",
       {{above, false}, {primary_below, true}},
       1280,
       1520,
       {},
       640,
       1519,
       bottom_centre(primary_below)},
      {"monitor above the primary, pointer on its last row",
       {{above, false}, {primary_below, true}},
       1280,
       1520,
       {},
       640,
       719,
       bottom_centre(above)},
      {"monitor above the primary, pointer on the primary's first row",
       {{above, false}, {primary_below, true}},
       1280,
       1520,
       {},
       640,
       720,
       bottom_centre(primary_below)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimDesktop desk;
    desk.screens().set_screens(screens_in_points(c.monitors, c.struts, c.desktop_width, c.desktop_height, 1.0));
    desk.screens().set_mouse(point_in_points(c.pointer_x, c.pointer_y, 1.0));
    desk.windows().add_window({.label = std::string(kOverlay), .width = kWidth, .height = kHeight});

    overlay_placement::position_overlay(desk.windows(), desk.screens(), kOverlay);

    EXPECT_EQ(desk.windows().window(kOverlay)->position, c.expected);
  }
}

}  // namespace
}  // namespace orvalquin::linux_desktop
