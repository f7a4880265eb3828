/*
 * Reports and requests the accessibility and microphone permissions through platform::Permissions.
 * Raw microphone codes are reduced to three words for the page, while the log keeps the raw code.
 * No result is cached, so each check asks the platform again.
 */
#include "commands/permission_commands.hpp"

#include "support/log.hpp"

namespace orvalquin::commands {
namespace {

constexpr std::string_view kTarget = "orvalquin_lib::commands";

std::string_view check_microphone(const platform::Permissions& permissions) {
  const auto status = permissions.microphone_status();
  // The missing status has to be handled first, because the debug line below dereferences it.
  if (!status) {
    log::warn(kTarget, "{}", kNoMicrophoneStatusLine);
    return microphone_state(status);
  }
  const std::string_view state = microphone_state(status);
  log::debug(kTarget, "check_microphone: microphone status = {} -> {}", *status, state);
  return state;
}

// A failure ends in the log: the function returns nothing, so callers can't tell whether the
// settings opened.
void open_settings(platform::Permissions& permissions, platform::PermissionPane pane) {
  // The page answers the same whether or not a window opened.
  if (auto opened = permissions.open_settings(pane); !opened)
    log::info(kTarget, kSettingsNotOpenedLine, platform::to_string(pane), opened.error());
}

}  // namespace

std::string_view microphone_state(std::optional<std::int64_t> status) {
  if (!status) return "undetermined";
  // Restricted shares the answer of Denied, and a code without a case of its own falls to
  // "undetermined", never to "granted".
  switch (*status) {
    case platform::mic_status::Authorized:
      return "granted";
    case platform::mic_status::Denied:
    case platform::mic_status::Restricted:
      return "denied";
    default:
      return "undetermined";
  }
}

json::Json check_permissions(const platform::Permissions& permissions) {
  const bool trusted = permissions.accessibility_trusted();
  return json::Json{{"accessibility", trusted}, {"microphone", check_microphone(permissions)}};
}

bool request_accessibility_permission(platform::Permissions& permissions) {
  return permissions.request_accessibility_trust();
}

void request_microphone_permission(platform::Permissions& permissions) { permissions.request_microphone_access(); }

void open_accessibility_settings(platform::Permissions& permissions) {
  open_settings(permissions, platform::PermissionPane::Accessibility);
}

void open_microphone_settings(platform::Permissions& permissions) {
  open_settings(permissions, platform::PermissionPane::Microphone);
}

}  // namespace orvalquin::commands
