#pragma once
// Restarting the push-to-talk key poller with a list of key names: at start-up
// with the saved keys, and whenever a settings save changes them. The old poller
// is told to stop through its flag (it ends at its next poll, nobody joins it);
// a recording in progress is ended as a key release would end it first.
//
// Afterwards either a poller runs with the new keys and `ptt_stop` holds its
// flag, or none runs and `ptt_stop` is empty.
//
// Starting a poller where none runs (`start_hotkey_listener`: a save retrying a
// start that failed) stops nothing: no poller drives a recording in progress then
// (the start command's, say), and a settings save must not end it.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/log_target.hpp"
#include "platform/platform.hpp"
#include "support/error.hpp"

namespace orvalquin {
class DictationEngine;
}

namespace orvalquin::commands {

// Log lines of a listener restart, as format strings.
inline constexpr std::string_view kUnknownKeyLine = "PTT key '{}' is not recognized \u2014 skipping.";
inline constexpr std::string_view kNoKeysLine = "No valid PTT keys configured. Set one in Settings \u2192 General.";
inline constexpr std::string_view kListenerRestartedLine = "PTT listener (re)started with keys: {}";
inline constexpr std::string_view kStoppingRecordingLine = "hotkey reload: stopping in-flight recording first";

// Starts a poller for the key codes and returns its stop flag (raw_hotkey::start).
using PollerStart = std::function<Result<std::shared_ptr<std::atomic<bool>>>(
    std::vector<platform::KeyCode> keys, std::shared_ptr<DictationEngine> engine, platform::Platform& app)>;

// Unknown names are skipped with a warning each; no known name leaves no poller
// and succeeds. Fails without a registered AppState, or when the poller cannot start.
Status reload_hotkey_listener(platform::Platform& app, const std::vector<std::string>& keys);
Status reload_hotkey_listener(platform::Platform& app, const std::vector<std::string>& keys,
                              const PollerStart& start_poller);

// Starts a poller for the keys only when none runs, as a reload would, but
// leaves a recording in progress alone. Does nothing while a poller runs.
Status start_hotkey_listener(platform::Platform& app, const std::vector<std::string>& keys);
Status start_hotkey_listener(platform::Platform& app, const std::vector<std::string>& keys,
                             const PollerStart& start_poller);

}  // namespace orvalquin::commands
