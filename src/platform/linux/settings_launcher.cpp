#include "platform/linux/settings_launcher.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/linux/cue_player.hpp"
#include "platform/linux/x11_display.hpp"
#include "support/child_process.hpp"
#include "support/log.hpp"
#include "support/runtime.hpp"

namespace orvalquin::linux_desktop {
namespace {

using platform::PermissionPane;

struct DesktopPrograms {
  std::string_view desktop;  // as XDG_CURRENT_DESKTOP names it, compared without case
  SettingsProgram accessibility;
  SettingsProgram sound;
};

// Desktops without an accessibility page of their own have none here.
const std::vector<DesktopPrograms>& known_desktops() {
  static const std::vector<DesktopPrograms> kDesktops = {
      {"GNOME", {"gnome-control-center", {"universal-access"}}, {"gnome-control-center", {"sound"}}},
      {"KDE", {"systemsettings", {"kcm_access"}}, {"systemsettings", {"kcm_pulseaudio"}}},
      {"XFCE", {"xfce4-accessibility-settings", {}}, {"pavucontrol", {"--tab=4"}}},
      {"X-Cinnamon", {"cinnamon-settings", {"accessibility"}}, {"cinnamon-settings", {"sound"}}},
      {"MATE", {"mate-at-properties", {}}, {"mate-volume-control", {"--page=input"}}},
  };
  return kDesktops;
}

// Sound settings that serve on any desktop; pavucontrol's tab 4 is its input devices.
const std::vector<SettingsProgram>& generic_sound_programs() {
  static const std::vector<SettingsProgram> kGeneric = {{"pavucontrol", {"--tab=4"}}, {"pavucontrol-qt", {"--tab=4"}}};
  return kGeneric;
}

bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

void add_once(std::vector<SettingsProgram>& list, const SettingsProgram& program) {
  if (program.program.empty() || std::ranges::find(list, program) != list.end()) return;
  list.push_back(program);
}

}  // namespace

bool names_desktop(std::string_view current, std::string_view desktop) {
  while (true) {
    const std::size_t colon = current.find(':');
    if (same_name(current.substr(0, colon), desktop)) return true;
    if (colon == std::string_view::npos) return false;
    current.remove_prefix(colon + 1);
  }
}

std::vector<SettingsProgram> settings_programs(PermissionPane pane, std::string_view current_desktop) {
  const auto of = [pane](const DesktopPrograms& d) -> const SettingsProgram& {
    return pane == PermissionPane::Accessibility ? d.accessibility : d.sound;
  };
  std::vector<SettingsProgram> list;
  for (const auto& d : known_desktops())
    if (names_desktop(current_desktop, d.desktop)) add_once(list, of(d));
  if (pane == PermissionPane::Microphone)
    for (const auto& generic : generic_sound_programs()) add_once(list, generic);
  for (const auto& d : known_desktops()) add_once(list, of(d));
  return list;
}

Status open_settings_program(PermissionPane pane) {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  for (const SettingsProgram& candidate : settings_programs(pane, desktop != nullptr ? desktop : "")) {
    const auto path = find_in_path(candidate.program);
    if (!path) continue;
    OQ_TRY_ASSIGN_CTX(auto child, child_process::Child::spawn(*path, candidate.args),
                      fmt::format("start {}", candidate.program));
    log::info(kLogTarget, "permissions: opened the {} settings with {}", platform::to_string(pane), candidate.program);
    auto owned = std::make_shared<child_process::Child>(std::move(child));
    auto waiter = runtime::spawn("oq-settings-wait", [owned](std::stop_token) mutable {
      (void)owned->wait();
      owned.reset();
    });
    // Without its waiter the program is ended and reaped at once rather than left behind.
    if (!waiter) return std::unexpected(std::move(waiter).error().context("wait for the settings program"));
    return ok();
  }
  return failf("no settings program for {} is installed", platform::to_string(pane));
}

}  // namespace orvalquin::linux_desktop
