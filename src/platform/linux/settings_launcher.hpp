#pragma once
// The desktop's own settings program, opened at the page where the user grants
// a permission: the accessibility settings, or the sound settings where the
// microphone is chosen and unmuted. Which program that is depends on the desktop
// (GNOME, KDE, Xfce, Cinnamon, MATE); the one that matches the running desktop
// comes first, then any other that is installed, and without any nothing opens.
//
// The program runs on its own; a small named thread waits for it to end, so no
// finished settings program is left behind as a zombie.

#include <string>
#include <string_view>
#include <vector>

#include "platform/permissions.hpp"
#include "support/error.hpp"

namespace orvalquin::linux_desktop {

struct SettingsProgram {
  std::string program;  // looked up in PATH
  std::vector<std::string> args;
  friend bool operator==(const SettingsProgram&, const SettingsProgram&) = default;
};

// Whether XDG_CURRENT_DESKTOP's value (a colon-separated list such as
// "ubuntu:GNOME") names `desktop`, compared without case.
bool names_desktop(std::string_view current, std::string_view desktop);

// The programs that show `pane`, best first, for the desktop named by
// XDG_CURRENT_DESKTOP (a colon-separated list such as "ubuntu:GNOME").
std::vector<SettingsProgram> settings_programs(platform::PermissionPane pane, std::string_view current_desktop);

// Starts the first installed program of settings_programs(pane, $XDG_CURRENT_DESKTOP)
// and returns at once.
Status open_settings_program(platform::PermissionPane pane);

}  // namespace orvalquin::linux_desktop
