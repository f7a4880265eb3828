#pragma once
// The setup hook: everything the native side needs, built once, on the main
// thread, when the shell's loop first runs. In order: the exception guard, the
// Accessibility check, the settings, the login item, what earlier versions and
// runs left behind, the models' prewarm, the history database, the dictation
// engine, the backend URL check, the HTTP client, the application state, the
// push-to-talk poller, the tray, the overlay panel, the trackers, and `main`.
//
// Only a missing data directory, the history database, the tray and the tracker
// threads can fail start-up; everything else logs and goes on.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "startup/lifecycle.hpp"
#include "support/error.hpp"

namespace orvalquin::startup {

// Warnings start-up may log.
inline constexpr std::string_view kOverlayNotPanel = "could not convert overlay to a floating panel";
inline constexpr std::string_view kBackendUrlRefused = "is not HTTPS and not localhost";
inline constexpr std::string_view kListenerFailedLine = "could not start initial PTT listener: {}";
// Lines of the start-up report.
inline constexpr std::string_view kBackendUrlLine = "Supabase URL: {}";
inline constexpr std::string_view kAccessibilityGrantedLine = "Accessibility permission: GRANTED";
// The start of the error logged without those rights; the advice follows it.
inline constexpr std::string_view kAccessibilityDeniedLine =
    "Accessibility permission: DENIED. Synthesized keystrokes (paste) will be silently dropped.";

// The steps that reach beyond this process's own state, replaceable in tests.
struct SetupSteps {
  // Removes earlier versions' model files and ends language-model servers an
  // earlier run left behind.
  std::function<void(const std::filesystem::path& data_dir)> clear_leftovers;
  // Start loading the speech model / the language-model server ahead of the first
  // dictation; neither is waited for.
  std::function<void(const std::filesystem::path& data_dir)> prewarm_speech;
  std::function<void(const std::filesystem::path& data_dir)> prewarm_cleanup;
  std::function<Status(platform::Platform& app)> start_trackers;
  std::string backend_url;
};

// The real steps: the on-device modules, the tracker threads for the life of the
// process, and the built-in backend URL.
SetupSteps real_setup_steps();

Status run_setup(platform::Platform& app, const SetupInput& input, const SetupSteps& steps);

// What the application starts with: the setup hook with the real steps, the
// command surface's listener restart and its command handler, for the command
// line `args`.
Wiring application_wiring(std::vector<std::string> args);

}  // namespace orvalquin::startup
