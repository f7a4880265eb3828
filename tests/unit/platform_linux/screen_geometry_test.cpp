/*
 * Checks the arithmetic that turns monitors and the strips reserved by docks and panels into
 * usable screen areas. Strut properties are read into structs, the structs are cut out of the
 * monitors they touch, and the results are divided by a scale taken from the X resources. Struts
 * are measured from the edges of the whole desktop, not of a monitor, which is why the desktop
 * size is passed along everywhere a strut is used.
 */
#include "platform/linux/screen_geometry.hpp"

#include <gtest/gtest.h>

#include "unit/platform_linux/struts.hpp"

namespace orvalquin::linux_desktop {
namespace {

using platform::Point;
using platform::Rect;

TEST(ScreenGeometry, StrutPropertiesPartialAndLegacy) {
  // The long form has twelve numbers: four widths in the order left, right, top, bottom, then a
  // start and an end for each. The 40 at index 3 is the bottom, the 1279 at index 11 its last
  // column.
  const std::vector<long> partial{0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 1279};
  auto s = strut_from_property(partial, 1280, 800);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->bottom, 40);
  EXPECT_EQ(s->bottom_end_x, 1279);
  // The old four-number form covers whole edges.
  const std::vector<long> legacy{30, 0, 0, 0};
  auto l = strut_from_property(legacy, 1280, 800);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->left, 30);
  // Ends are inclusive, so the whole edge of an 800 pixel high desktop ends at 799.
  EXPECT_EQ(l->left_end_y, 799);
  EXPECT_FALSE(strut_from_property(std::vector<long>{1, 2, 3}, 1280, 800));
}

TEST(ScreenGeometry, VisibleAreaLeavesOutWhatStrutsReserveOnThatMonitor) {
  // Two 1280x800 monitors side by side on a 2560x800 desktop.
  const PixelRect left{0, 0, 1280, 800};
  const PixelRect right{1280, 0, 1280, 800};
  struct Case {
    std::string name;
    PixelRect monitor;
    std::vector<Strut> struts;
    PixelRect visible;
  };
  Strut top_panel;
  top_panel.top = 24;
  top_panel.top_start_x = 0;
  top_panel.top_end_x = 2559;
  Strut left_dock;
  left_dock.left = 64;
  left_dock.left_start_y = 0;
  left_dock.left_end_y = 799;
  // Reserving 900 of 800 rows must leave a height of 0, not a negative one.
  Strut swallowing;
  swallowing.bottom = 900;
  swallowing.bottom_start_x = 0;
  swallowing.bottom_end_x = 2559;
  // A strut counts only where its span meets the monitor. Columns 0 to 1279 leave the right
  // monitor alone, as it starts at 1280, while the panel over 0 to 2559 takes 24 rows from it: 800
  // - 24 = 776.
  const Case cases[] = {
      {"no struts", left, {}, left},
      {"dock on this monitor", left, {bottom_strut(40, 0, 1279)}, {0, 0, 1280, 760}},
      {"dock on the other monitor", right, {bottom_strut(40, 0, 1279)}, right},
      {"panel across both", right, {top_panel}, {1280, 24, 1280, 776}},
      {"left dock misses the right monitor", right, {left_dock}, right},
      {"left dock and bottom dock", left, {left_dock, bottom_strut(40, 0, 1279)}, {64, 0, 1216, 760}},
      {"a strut taller than the monitor", left, {swallowing}, {0, 0, 1280, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(visible_area(c.monitor, c.struts, 2560, 800), c.visible) << c.name;
}

TEST(ScreenGeometry, ScreensInPointsArePrimaryFirstWhereXHasThem) {
  // The primary monitor listed second; a 1920x1080 monitor to its left whose
  // bottom lies 280 pixels lower.
  const std::vector<Monitor> monitors{{{0, 0, 1920, 1080}, false}, {{1920, 0, 1280, 800}, true}};
  const std::vector<Strut> struts{bottom_strut(70, 0, 1919)};
  const auto screens = screens_in_points(monitors, struts, 3200, 1080, 1.0);
  ASSERT_EQ(screens.size(), 2U);
  EXPECT_EQ(screens[0].frame, (Rect{1920, 0, 1280, 800}));
  // The dock's columns end at 1919, one short of the primary's first column, so nothing is taken
  // from it.
  EXPECT_EQ(screens[0].visible_frame, screens[0].frame);
  EXPECT_EQ(screens[1].frame, (Rect{0, 0, 1920, 1080}));
  // The dock's strip comes off the bottom: the visible frame ends 70 higher.
  EXPECT_EQ(screens[1].visible_frame, (Rect{0, 0, 1920, 1010}));
}

TEST(ScreenGeometry, ScaleTurnsPixelsIntoPoints) {
  // A 2560x1440 monitor above the 2560x1600 primary one, at scale 2.
  const std::vector<Monitor> monitors{{{0, 1440, 2560, 1600}, true}, {{0, 0, 2560, 1440}, false}};
  const auto screens = screens_in_points(monitors, {}, 2560, 3040, 2.0);
  ASSERT_EQ(screens.size(), 2U);
  EXPECT_EQ(screens[0].frame, (Rect{0, 720, 1280, 800}));
  EXPECT_EQ(screens[0].backing_scale, 2.0);
  // Its bottom is the primary's top.
  EXPECT_EQ(screens[1].frame, (Rect{0, 0, 1280, 720}));
  // Points keep their fraction: 1441 / 2 is 720.5.
  EXPECT_EQ(point_in_points(200, 1441, 2.0), (Point{100, 720.5}));
  EXPECT_EQ(point_in_points(0, 3039, 1.0), (Point{0, 3039}));
}

TEST(ScreenGeometry, ScaleComesFromXftDpi) {
  struct Case {
    std::string resources;
    double scale;
  };
  // The scale is the dpi over 96, so 144 gives 1.5. A missing, unreadable, zero or absurdly large
  // value gives 1.0, and a longer key that merely ends in Xft.dpi does not count.
  const Case cases[] = {
      {"Xft.dpi:\t96\n", 1.0},    {"Xcursor.size:\t24\nXft.dpi:\t192\nXft.antialias:\t1\n", 2.0},
      {"Xft.dpi: 144", 1.5},      {"", 1.0},
      {"Xft.dpi:\tlarge\n", 1.0}, {"Xft.dpi:\t0\n", 1.0},
      {"Xft.dpi:\t1e9\n", 1.0},   {"MyXft.dpi:\t192\n", 1.0},
  };
  for (const Case& c : cases) EXPECT_EQ(scale_from_resources(c.resources), c.scale) << c.resources;
}

}  // namespace
}  // namespace orvalquin::linux_desktop
