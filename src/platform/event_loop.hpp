#pragma once
// The event loop on the main thread: it runs until the process is asked to exit,
// takes closures from any thread (`runtime::run_on_main`), calls the setup hook
// once it is ready, and receives the command lines of later launches of the
// program (a second launch hands over and ends instead of starting a second copy).

#include <functional>
#include <string>
#include <vector>

#include "platform/web_views.hpp"
#include "platform/windows.hpp"
#include "support/error.hpp"
#include "support/runtime.hpp"

namespace orvalquin::platform {

// What the loop starts with.
struct ShellLaunch {
  std::string identifier;  // reverse-DNS application id; also the single-instance name
  std::string product_name;
  std::string version;
  std::vector<WindowDef> windows;  // created when the loop first becomes ready
  std::string deep_link_scheme;
  std::string updater_endpoint;
  std::string updater_pubkey;
  // The pages of the windows.
  WebContent web;
};

// Called once on the main thread when the loop is ready and the windows exist.
// An error is fatal to start-up: the loop ends and `run` returns 1.
using SetupHook = std::function<Status()>;

// A later launch hands its arguments (without the program name) and working
// folder to the running process through this callback, on the main thread.
using SecondLaunchHandler = std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;

class EventLoop : public runtime::MainDispatcher {
 public:
  // --- before the loop runs ---
  virtual void set_setup_hook(SetupHook hook) = 0;
  // Makes this process the single instance of the application: later launches
  // hand their command line to `handler` and end. Without it every launch runs.
  virtual void set_second_launch_handler(SecondLaunchHandler handler) = 0;

  // Runs the loop on the calling thread, which is the main thread from then on:
  // creates the windows of `launch`, calls the setup hook, and dispatches until
  // the process is asked to exit. Returns the exit code.
  virtual int run(const ShellLaunch& launch) = 0;
  // Ends the loop; `run` returns `code`. Callable from any thread.
  virtual void exit(int code) = 0;
  // Ends the loop and starts the same executable again, with the command line this
  // process was started with less every argument in `dropped_args` (those that
  // belong to one launch only, such as the login item's).
  virtual void restart(std::vector<std::string> dropped_args) = 0;
};

}  // namespace orvalquin::platform
