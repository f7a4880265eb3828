// Which settings program opens a permission's page on which desktop, and how a
// restart rebuilds the command line.

#include "platform/linux/settings_launcher.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/linux/gtk_event_loop.hpp"
#include "support/desktop_session.hpp"
#include "support/test_env.hpp"

namespace orvalquin::linux_desktop {
namespace {

using platform::PermissionPane;

// Joins the first suggested program and its arguments into one line for comparison. An empty list
// gives an empty string, since front() on it would be undefined.
std::string first(PermissionPane pane, std::string_view desktop) {
  const auto programs = settings_programs(pane, desktop);
  if (programs.empty()) return "";
  std::string line = programs.front().program;
  for (const auto& arg : programs.front().args) line += " " + arg;
  return line;
}

TEST(SettingsPrograms, TheRunningDesktopsOwnProgramComesFirst) {
  struct Case {
    PermissionPane pane;
    std::string_view desktop;
    std::string expected;
  };
  // The desktop name may be a colon-separated list, as in "ubuntu:GNOME", and its case does not
  // matter: "kde" finds the same program as "KDE" would.
  const Case cases[] = {
      {PermissionPane::Accessibility, "GNOME", "gnome-control-center universal-access"},
      {PermissionPane::Microphone, "ubuntu:GNOME", "gnome-control-center sound"},
      {PermissionPane::Accessibility, "KDE", "systemsettings kcm_access"},
      {PermissionPane::Microphone, "kde", "systemsettings kcm_pulseaudio"},
      {PermissionPane::Accessibility, "XFCE", "xfce4-accessibility-settings"},
      {PermissionPane::Microphone, "X-Cinnamon", "cinnamon-settings sound"},
      {PermissionPane::Microphone, "MATE", "mate-volume-control --page=input"},
      // Elsewhere the sound mixer that serves any desktop, and the first known program otherwise.
      {PermissionPane::Microphone, "", "pavucontrol --tab=4"},
      {PermissionPane::Microphone, "openbox", "pavucontrol --tab=4"},
      {PermissionPane::Accessibility, "openbox", "gnome-control-center universal-access"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.desktop) + " " + std::string(platform::to_string(c.pane)));
    EXPECT_EQ(first(c.pane, c.desktop), c.expected);
  }
}

TEST(SettingsPrograms, EveryOtherProgramFollowsOnce) {
  const auto programs = settings_programs(PermissionPane::Microphone, "XFCE");
  // Stops the test here when the list is short, as the checks below index into it.
  ASSERT_GE(programs.size(), 3u);
  EXPECT_EQ(programs[0], (SettingsProgram{"pavucontrol", {"--tab=4"}}));
  EXPECT_EQ(programs[1], (SettingsProgram{"pavucontrol-qt", {"--tab=4"}}));
  // Compares each pair once, so a program that is both the preferred choice and part of the
  // general list must not turn up twice.
  for (std::size_t i = 0; i < programs.size(); ++i)
    for (std::size_t j = i + 1; j < programs.size(); ++j) EXPECT_NE(programs[i], programs[j]);
}

// A shell script takes the place of the sound mixer and leaves its process id and arguments in
// files, which lets the test see both how it was started and whether its process entry went away.
TEST(OpenSettingsProgram, StartsTheFirstInstalledProgramAndReapsIt) {
  using namespace std::chrono_literals;
  testing::TempDir dir;
  const std::filesystem::path script = dir.path() / "pavucontrol";
  testing::write_text(script, "#!/bin/sh\necho $$ > \"" + (dir.path() / "pid").string() + "\"\necho \"$@\" > \"" +
                                  (dir.path() / "args").string() + "\"\n");
  // The script has to be executable to be started as a program.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  testing::ScopedEnv env;
  // With PATH holding just the temporary folder, programs installed on the machine cannot be
  // picked. The script still works, as its shell is named by full path and echo is built in. On
  // openbox the mixer is the first choice for the microphone page.
  env.set("PATH", dir.path().string()).set("XDG_CURRENT_DESKTOP", "openbox");

  // Success means the program was started, not that it has finished, hence the wait below. That
  // wait compares the full text because the redirection creates the file empty before anything is
  // written to it.
  ASSERT_TRUE(open_settings_program(PermissionPane::Microphone));
  // The arguments are written last.
  ASSERT_TRUE(testing::wait_until([&] { return testing::read_text(dir.path() / "args") == "--tab=4\n"; }, 5s));
  // A child that ended and was not reaped stays in /proc as a zombie.
  const std::string pid = testing::read_text(dir.path() / "pid");
  // echo ends the id with a newline, which must not become part of the path.
  const std::filesystem::path proc = "/proc/" + pid.substr(0, pid.find('\n'));
  EXPECT_TRUE(testing::wait_until([&] { return !std::filesystem::exists(proc); }, 5s)) << proc;

  // Nothing installed for the accessibility page here.
  auto none = open_settings_program(PermissionPane::Accessibility);
  // The folder on PATH holds only the mixer, so every candidate for this page is missing and the
  // error names the page.
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no settings program for accessibility is installed");
}

// Arguments are matched by value at any position after the first, and the rest keep their order.
TEST(RestartCommandLine, DropsOnlyTheLoginItemsArguments) {
  using Args = std::vector<std::string>;
  struct Case {
    Args command_line;
    Args expected;
  };
  const Args login = {"--autostart"};
  const Case cases[] = {
      {{"/usr/bin/orvalquin", "--autostart"}, {"/usr/bin/orvalquin"}},
      {{"orvalquin", "--verbose", "--autostart", "x"}, {"orvalquin", "--verbose", "x"}},
      {{"orvalquin"}, {"orvalquin"}},
      {{"--autostart"}, {"--autostart"}},  // the program name stays whatever it is
  };
  for (const Case& c : cases) EXPECT_EQ(restart_command_line(c.command_line, login), c.expected);
  // With no login arguments to look for, even --autostart stays.
  EXPECT_EQ(restart_command_line({"orvalquin", "--autostart"}, {}), (Args{"orvalquin", "--autostart"}));
}

}  // namespace
}  // namespace orvalquin::linux_desktop
