#pragma once
// What dictation needs from the system, checked and asked for on behalf of
// onboarding and the main window's accessibility gate: trust to read and type
// into other applications, and the microphone. Nothing here waits for the user;
// the page checks again to learn of a change.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/permissions.hpp"
#include "support/json.hpp"

namespace orvalquin::commands {

// Log lines of the permission commands, as format strings.
inline constexpr std::string_view kNoMicrophoneStatusLine = "check_microphone: the system reports no microphone status";
inline constexpr std::string_view kSettingsNotOpenedLine = "open {} settings: {}";

// The microphone state the page shows for a raw status code: "granted",
// "denied" (refused or restricted) or "undetermined" (not asked yet, unknown
// codes, no status at all).
std::string_view microphone_state(std::optional<std::int64_t> status);

// check_permissions: {"accessibility": bool, "microphone": state}.
json::Json check_permissions(const platform::Permissions& permissions);

// request_accessibility_permission: asks for trust; the trust right now.
bool request_accessibility_permission(platform::Permissions& permissions);

// request_microphone_permission: starts the system's request and returns at once.
void request_microphone_permission(platform::Permissions& permissions);

// open_accessibility_settings / open_microphone_settings: start the desktop's
// settings at that page; without a settings program nothing opens (logged only).
void open_accessibility_settings(platform::Permissions& permissions);
void open_microphone_settings(platform::Permissions& permissions);

}  // namespace orvalquin::commands
