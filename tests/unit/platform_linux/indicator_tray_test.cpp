/*
 * Checks the parts of the tray that need no panel or display: validating a tray's description,
 * deriving icon names and choosing the icon folder. `check_tray_spec` returns success or one
 * reason, which is matched in full. The name and folder functions work from their arguments and
 * the environment, so the expected results are plain strings.
 */
#include "platform/linux/indicator_tray.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace orvalquin::linux_desktop {
namespace {

platform::TrayMenuItem item(std::string id, std::string text) { return {.id = std::move(id), .text = std::move(text)}; }
// Separators have no id by design, so the checks for missing and repeated ids must skip them. Two
// in a row give "only separators", not a complaint about ids.
platform::TrayMenuItem separator() { return {.id = "", .text = "", .separator = true}; }

TEST(IndicatorTray, SpecsThatCannotMakeAUsableMenuAreRejectedWithTheReason) {
  // Every rejected row breaks a single rule, so the expected message does not depend on the order
  // of the checks, save that a menu of separators must not count as empty.
  const struct {
    const char* name;
    std::string id;
    std::vector<platform::TrayMenuItem> menu;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"a usable menu", "main-tray", {item("open", "Open"), separator(), item("quit", "Quit")}, nullptr},
      {"no id", "", {item("open", "Open")}, "the tray has no id"},
      {"no items", "main-tray", {}, "the tray menu has no items"},
      {"only separators", "main-tray", {separator(), separator()}, "the tray menu has only separators"},
      {"an item without an id",
       "main-tray",
       {item("open", "Open"), item("", "About")},
       "the tray menu item \"About\" has no id"},
      // The handler could not tell the two apart.
      {"two items with one id",
       "main-tray",
       {item("open", "Open"), item("open", "Show")},
       "the tray menu has two items with the id \"open\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto status = check_tray_spec({.id = c.id,
                                         .png = {},
                                         .png_for_dark_panel = {},
                                         .template_image = false,
                                         .tooltip = "",
                                         .menu = c.menu,
                                         .menu_on_left_click = false});
    if (c.error == nullptr) {
      EXPECT_TRUE(status) << status.error().to_string();
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message(), c.error);
    }
  }
}

TEST(IndicatorTray, IconNamesStayInsideTheIconFolder) {
  // The second argument picks the dark panel's variant, which differs by the "-symbolic" ending.
  EXPECT_EQ(tray_icon_name("main-tray", false), "orvalquin-main-tray");
  EXPECT_EQ(tray_icon_name("main-tray", true), "orvalquin-main-tray-symbolic");
  // The name becomes a file name in the icon folder and an icon theme lookup key.
  EXPECT_EQ(tray_icon_name("../x/y z.png", false), "orvalquin----x-y-z-png");
}

TEST(IndicatorTray, IconFolderIsUnderTheRuntimeFolderElseTheCacheFolder) {
  testing::ScopedEnv env;
  // All three are set to different places, so the result shows which one won. The steps below then
  // take them away in order of preference.
  env.set("XDG_RUNTIME_DIR", "/run/user/1000").set("XDG_CACHE_HOME", "/home/u/.cache-x").set("HOME", "/home/u");
  EXPECT_EQ(tray_icon_dir(), "/run/user/1000/orvalquin/tray");
  env.set("XDG_RUNTIME_DIR", std::nullopt);
  EXPECT_EQ(tray_icon_dir(), "/home/u/.cache-x/orvalquin/tray");
  // Relative XDG values are ignored, as the XDG rules say.
  env.set("XDG_RUNTIME_DIR", "run").set("XDG_CACHE_HOME", "cache");
  // With both XDG values relative, the folder falls back to .cache under HOME.
  EXPECT_EQ(tray_icon_dir(), "/home/u/.cache/orvalquin/tray");
}

}  // namespace
}  // namespace orvalquin::linux_desktop
