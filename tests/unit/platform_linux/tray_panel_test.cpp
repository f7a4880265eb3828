/*
 * Checks how the colour of the panel behind a tray icon is guessed from three hints. They are
 * asked in turn: the foreground the tray asks for, then a dark theme, then the desktop's name,
 * with dark as the answer when none of them decides.
 */
#include "platform/linux/tray_panel.hpp"

#include <gtest/gtest.h>

namespace orvalquin::linux_desktop {
namespace {

TEST(TrayPanel, APanelIsDarkUnlessTheTrayTheThemeOrTheDesktopSaysOtherwise) {
  // The second case has a dark theme and is still light, because a dark foreground (0.02) implies
  // a light panel. The third shows a dark theme outweighing KDE, which alone would mean light.
  const struct {
    const char* name;
    PanelLook look;
    bool dark;
  } cases[] = {
      // The tray's own word wins over everything else.
      {"a tray asking for a light foreground",
       {.tray_foreground_luminance = 0.85, .dark_theme = false, .current_desktop = "KDE"},
       true},
      {"a tray asking for a dark foreground",
       {.tray_foreground_luminance = 0.02, .dark_theme = true, .current_desktop = ""},
       false},
      {"a dark theme", {.tray_foreground_luminance = std::nullopt, .dark_theme = true, .current_desktop = "KDE"}, true},
      {"Plasma's themed panel",
       {.tray_foreground_luminance = std::nullopt, .dark_theme = false, .current_desktop = "KDE"},
       false},
      {"MATE, named second and in other case",
       {.tray_foreground_luminance = std::nullopt, .dark_theme = false, .current_desktop = "ubuntu:mate"},
       false},
      {"GNOME's top bar",
       {.tray_foreground_luminance = std::nullopt, .dark_theme = false, .current_desktop = "ubuntu:GNOME"},
       true},
      {"no word at all", {.tray_foreground_luminance = std::nullopt, .dark_theme = false, .current_desktop = ""}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(panel_is_dark(c.look), c.dark);
  }
}

TEST(TrayPanel, ColoursAndThemeNamesReadAsTheyLook) {
  EXPECT_NEAR(luminance16(0, 0, 0), 0.0, 1e-9);
  EXPECT_NEAR(luminance16(0xffff, 0xffff, 0xffff), 1.0, 1e-9);
  // Channels run from 0 to 0xffff and the result from 0 to 1, so these two greys must land on
  // opposite sides of the middle.
  EXPECT_LT(luminance16(0x2222, 0x2222, 0x2222), 0.5);
  EXPECT_GT(luminance16(0xeeee, 0xeeee, 0xeeee), 0.5);
  EXPECT_TRUE(is_dark_theme_name("Adwaita-dark"));
  EXPECT_TRUE(is_dark_theme_name("Yaru-Dark"));
  EXPECT_FALSE(is_dark_theme_name("Adwaita"));
}

}  // namespace
}  // namespace orvalquin::linux_desktop
