#pragma once
// A private X desktop for end-to-end tests: Xvfb on a free display (with
// -noreset, since Xvfb resets its keymap when its last client leaves), openbox as
// the window manager, a private session bus with the accessibility bus launcher
// on it, and a temporary HOME and XDG folders (GTK writes caches there).
//
// Starting a session points this process at it (DISPLAY, the session bus, HOME,
// the XDG folders and a few GTK settings that keep stray helpers away), so
// programs started afterwards inherit it. Stopping it stops every process it
// started, each by its own process id, in reverse order, with the helpers each
// of them started (the accessibility bus daemon, the services a bus activated),
// removes what a server killed under it left in /tmp, and restores the
// environment. Whatever else was started in the session and is still running
// then (found by the session's folder in its environment or command line,
// process_sweep.hpp) outlived it: the stop kills it and fails naming it.
//
// With `sound_server` on, a private PulseAudio server (pulse_server.hpp) runs
// beside it, with the client variables pointing at it.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/error.hpp"
#include "support/pulse_server.hpp"
#include "support/test_env.hpp"

namespace orvalquin::testing {

struct DesktopSessionOptions {
  bool window_manager = true;  // openbox
  bool accessibility = true;   // a private session bus and the accessibility bus on it
  bool sound_server = false;   // a PulseAudio server with a null sink
  int width = 1280;
  int height = 800;
  // The longest wait for each part to come up.
  std::chrono::milliseconds start_timeout{10000};
};

struct SessionStartError {
  // True when this machine has no Xvfb: the one case where desktop tests skip
  // instead of failing. An installed server that does not start is a failure.
  bool xvfb_unavailable = false;
  std::string message;
};

class DesktopSession {
 public:
  static std::expected<std::unique_ptr<DesktopSession>, SessionStartError> start(DesktopSessionOptions options = {});
  // Stops it if stop() was not called, adding a test failure for what outlived it.
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  [[nodiscard]] const std::string& display() const { return display_; }  // ":N"
  [[nodiscard]] int width() const { return options_.width; }
  [[nodiscard]] int height() const { return options_.height; }
  // The session's private folder (HOME and the XDG folders live below it).
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }
  // The sound server, when the options asked for one.
  [[nodiscard]] PulseServer* sound_server() const { return pulse_.get(); }

  // Starts `program` (a path, or a name looked up in PATH) inside the session. The
  // child is the caller's: it is killed and reaped when its handle goes (stop it
  // first with stop_child to let it end cleanly), and dies with this process.
  Result<child_process::Child> spawn(const std::filesystem::path& program, const std::vector<std::string>& args);

  // Asks a child to end (SIGTERM) and waits up to `grace` before the kill.
  static void stop_child(child_process::Child& child,
                         std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

  // Stops the session and everything started in it (see above). Fails naming the
  // processes that were still running after its own parts had stopped; the
  // children the caller started with spawn are the caller's to stop first.
  Status stop();

  // Runs a program (path or name) in the session to its end, bounded by `timeout`;
  // its exit status.
  Result<child_process::ExitStatus> run(const std::filesystem::path& program, const std::vector<std::string>& args,
                                        std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

 private:
  explicit DesktopSession(DesktopSessionOptions options) : options_(options) {}
  std::expected<void, SessionStartError> start_parts();

  DesktopSessionOptions options_;
  TempDir dir_;
  ScopedEnv env_;
  std::string display_;
  int display_number_ = -1;
  pid_t xvfb_pid_ = -1;
  bool stopped_ = false;
  // In start order; stopped in reverse.
  std::vector<std::pair<std::string, child_process::Child>> processes_;
  std::unique_ptr<PulseServer> pulse_;
};

}  // namespace orvalquin::testing
