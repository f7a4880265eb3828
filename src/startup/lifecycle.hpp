#pragma once
// Start-up in its order, over the shell ports: logging, the single-instance
// handler, the setup hook, the window-event handler and the command handler, the
// application context built on a thread of its own, then the event loop until the
// process ends.
// The setup hook and the command handler are plugged in by the parts that own them.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.hpp"
#include "platform/platform.hpp"
#include "platform/shell_operations.hpp"
#include "support/error.hpp"

namespace orvalquin::startup {

inline constexpr int kFatalExitCode = 1;
inline constexpr int kContextFailedExitCode = 101;
inline constexpr std::size_t kContextThreadStackBytes = std::size_t{8} * 1024 * 1024;
inline constexpr std::string_view kAutostartArg = app_context::kAutostartArg;
// Lets a WebDriver drive the windows' web views (end-to-end tests).
inline constexpr std::string_view kAutomationArg = "--automation";
// Logged when a later launch hands over; the field describes its arguments.
// The first line of a run: product name, version and identifier.
inline constexpr std::string_view kVersionLine = "{} {} ({})";
inline constexpr std::string_view kSecondLaunchLine = "second instance attempted, refocusing primary ({})";

// Restarts the push-to-talk poller with the given key names (the command
// surface's listener restart). The setup hook calls it once with the saved keys.
using ReloadHotkeyListener = std::function<Status(platform::Platform& app, const std::vector<std::string>& keys)>;

// What the setup hook gets besides the platform.
struct SetupInput {
  std::vector<std::string> args;  // the command line, without the program name
  const app_context::AppContext* context = nullptr;
  ReloadHotkeyListener reload_hotkey_listener;
};
using SetupFn = std::function<Status(platform::Platform& app, const SetupInput& input)>;

struct Wiring {
  // Installs the process-wide logging outputs; an error is fatal.
  std::function<Status()> setup_logging;
  std::function<Result<app_context::AppContext>()> build_context = app_context::build_app_context;
  SetupFn setup;  // none: nothing is wired yet
  // Builds the command handler for the application handle; none: every command is unknown.
  std::function<platform::CommandHandler(platform::Platform& app)> command_handler;
  ReloadHotkeyListener reload_hotkey_listener;
  // Makes the updater the pages drive, from the built context; none: the pages
  // find no updates.
  std::function<std::unique_ptr<platform::Updater>(platform::Platform& app, const app_context::AppContext& context)>
      make_updater;
  std::vector<std::string> args;
  // How the pages are shown: the backend they talk to, development server, automation.
  app_context::LaunchOptions launch;
};

// Runs start-up and the event loop; returns the process exit code.
int start(platform::Platform& app, Wiring wiring);

// The window-event handler: a close request of `main` hides it instead; every other
// event is left to the windows' defaults.
void on_window_event(platform::Windows& windows, std::string_view label, platform::WindowEvent& event);

// The second-launch callback: logs the launch, hands the links of our scheme it
// carries to the pages, and brings `main` back.
void on_second_launch(platform::Platform& app, platform::DeepLinks& links, const std::vector<std::string>& args);

// A launch's arguments as the log may show them: their number and, for deep links
// of our scheme, only scheme and host. A link can carry sign-in tokens.
std::string describe_launch_args(const std::vector<std::string>& args);

}  // namespace orvalquin::startup
