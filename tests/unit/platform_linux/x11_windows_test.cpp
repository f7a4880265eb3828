/*
 * Checks how a window's WM_CLASS property is split into an instance and a class name, and how
 * those names tell whether the window is a terminal.
 */
#include "platform/linux/x11_windows.hpp"

#include <gtest/gtest.h>

#include "platform/linux/xtest_input.hpp"

namespace orvalquin::linux_desktop {
namespace {

using namespace std::string_view_literals;

TEST(WmClass, InstanceAndClassFromTheProperty) {
  struct Case {
    std::string_view raw;
    std::optional<std::pair<std::string, std::string>> parsed;
  };
  // The property is a run of NUL-terminated strings. The sv suffix keeps the NULs inside each
  // literal, where a conversion from a C string would stop at the first.
  const Case cases[] = {
      {"gnome-terminal-server\0Gnome-terminal\0"sv, std::pair{"gnome-terminal-server", "Gnome-terminal"}},
      {"firefox\0firefox"sv, std::pair{"firefox", "firefox"}},  // unterminated last string
      {"solo\0"sv, std::pair{"solo", "solo"}},                  // only one string: both
      {"app\0\0"sv, std::pair{"app", ""}},                      // an empty class stays empty
      {""sv, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_wm_class(c.raw);
    // Ends the test on a mismatch, so that c.parsed is known to hold a value wherever it is read
    // below.
    ASSERT_EQ(parsed.has_value(), c.parsed.has_value()) << c.raw;
    if (parsed) {
      EXPECT_EQ(parsed->instance, c.parsed->first);
      EXPECT_EQ(parsed->klass, c.parsed->second);
    }
  }
}

TEST(WmClass, TerminalsAreRecognisedByEitherName) {
  struct Case {
    WmClass window;
    bool terminal;
  };
  // A short name like "st" has to match whole, since "stx" is no terminal, whereas
  // "my-terminal-app" counts although its class says nothing.
  const Case cases[] = {
      {{"xterm", "XTerm"}, true},
      {{"gnome-terminal-server", "Gnome-terminal"}, true},
      {{"kitty", "kitty"}, true},
      {{"Alacritty", "Alacritty"}, true},
      {{"org.wezfurlong.wezterm", "org.wezfurlong.wezterm"}, true},
      {{"my-terminal-app", "MyApp"}, true},
      {{"gedit", "Gedit"}, false},
      {{"xfce4-terminal", "Xfce4-terminal"}, true},
      {{"st", "St"}, true},
      {{"stx", "Stx"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_terminal(c.window), c.terminal) << c.window.instance;
}

}  // namespace
}  // namespace orvalquin::linux_desktop
