#pragma once
// The settings commands. `get_settings` replies with the settings view;
// `save_settings` applies a patch, writes "settings.json", brings the login item,
// the push-to-talk listener and the local language-model server into line with
// the new values, and replies with the new view.
//
// Locking: the settings mutex is held across the patch, the file write and the
// login-item change, and released before the listener reload and the server
// release, which take the engine's, the poller-stop and the server's locks. The
// settings mutex is never held together with any of those.
//
// A save whose file cannot be written changes nothing: the patch is applied to a
// copy, which replaces the shared settings only once the file holds it.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "commands/settings_view.hpp"
#include "platform/platform.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace orvalquin::commands {

// Log lines of a save's follow-ups, as format strings.
inline constexpr std::string_view kAutostartEnableFailedLine = "autostart enable failed: {}";
inline constexpr std::string_view kStartingListenerLine =
    "settings saved: no push-to-talk listener is running \u2014 starting it with the saved keys";
inline constexpr std::string_view kReloadFailedLine = "hotkey reload failed: {}";
inline constexpr std::string_view kReleasingServerLine =
    "settings changed: local AI cleanup no longer needed \u2014 releasing llama-server";

// What a save sets off beyond the settings themselves; replaceable in tests.
struct SaveFollowUps {
  // Restarts the push-to-talk poller with the key names (reload_hotkey_listener).
  std::function<Status(platform::Platform& app, const std::vector<std::string>& keys)> reload_listener;
  // Starts a poller with the key names when none runs, leaving a recording alone
  // (start_hotkey_listener).
  std::function<Status(platform::Platform& app, const std::vector<std::string>& keys)> start_listener;
  // Stops the local language-model server, if one runs.
  std::function<void()> release_language_server;
};

// The application's own: the real listener reload and server release.
SaveFollowUps real_follow_ups();

// Whether these settings run clean-up through the local language model.
bool needs_local_language_model(const Settings& settings);

json::OrderedJson get_settings(platform::Platform& app, AppState& state);

Result<json::OrderedJson> save_settings(platform::Platform& app, AppState& state, const SettingsPatch& patch);
// With follow-ups of the caller's choosing.
Result<json::OrderedJson> save_settings_with(platform::Platform& app, AppState& state, const SettingsPatch& patch,
                                             const SaveFollowUps& follow_ups);

}  // namespace orvalquin::commands
