#pragma once
// The event loop on a GTK desktop: a GtkApplication whose main loop is the main
// thread's, closures handed to it from any thread, and the single-instance rule
// (a second launch hands its command line to the running process over the
// session bus and ends).

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/event_loop.hpp"

using GtkApplication = struct _GtkApplication;
using GApplicationCommandLine = struct _GApplicationCommandLine;

namespace orvalquin::linux_desktop {

// Logged when GTK cannot open the display (the display name in the field).
inline constexpr std::string_view kNoDisplayLine = "shell: cannot open the display {} — no desktop to run on";

class GtkEventLoop final : public platform::EventLoop {
 public:
  GtkEventLoop();
  ~GtkEventLoop() override;
  GtkEventLoop(const GtkEventLoop&) = delete;
  GtkEventLoop& operator=(const GtkEventLoop&) = delete;

  // The command line handed to the application (program name first). By default
  // this process's own.
  void set_command_line(std::vector<std::string> args);
  // Runs `fn` on the main thread once the loop has ended, before `run` returns:
  // GTK objects made on the loop's thread go there too.
  void at_loop_end(std::move_only_function<void()> fn);
  // Makes the launch's windows once the loop runs, before the setup hook; a
  // failure ends start-up. Without one, the windows are not made (and that is said).
  using WindowFactory = std::function<Status(const platform::ShellLaunch& launch)>;
  void set_window_factory(WindowFactory factory) { window_factory_ = std::move(factory); }

  Status post_to_main(std::move_only_function<void()> fn) override;
  [[nodiscard]] bool on_main_thread() const override;
  void set_setup_hook(platform::SetupHook hook) override;
  void set_second_launch_handler(platform::SecondLaunchHandler handler) override;
  // Without a display it fails at once: returns 1 and logs why.
  int run(const platform::ShellLaunch& launch) override;
  void exit(int code) override;
  // Ends the loop as exit(0) does, then replaces this process with a new run of
  // the same executable (`execv`); `run` returns only when that fails.
  void restart(std::vector<std::string> dropped_args) override;

 private:
  enum class LoopState { NotStarted, Running, Ended };
  static int on_command_line(GtkApplication* app, GApplicationCommandLine* command_line, GtkEventLoop* self);
  static int drain_queue(void* self);
  static int on_quit_signal(void* self);
  void drain();
  void end_loop();
  void start_up();
  // Starts the executable again in place of this process; returns only on failure.
  void exec_again();

  std::vector<std::string> command_line_;
  std::atomic<std::thread::id> main_thread_;

  std::mutex mutex_;  // the queue, the loop state and the exit request
  std::deque<std::move_only_function<void()>> queue_;
  unsigned queue_source_ = 0;  // the idle source that drains the queue, while one is pending
  LoopState state_ = LoopState::NotStarted;
  std::optional<int> exit_code_;
  std::optional<std::vector<std::string>> restart_dropping_;  // set by restart()

  // Main thread.
  GtkApplication* app_ = nullptr;
  bool started_ = false;
  platform::SecondLaunchHandler on_second_launch_;
  platform::SetupHook setup_hook_;
  std::optional<platform::ShellLaunch> launch_;
  WindowFactory window_factory_;
  std::vector<std::move_only_function<void()>> at_loop_end_;
};

// The command line of a restart: `command_line` without any of `dropped_args`
// (the program name stays whatever it is).
std::vector<std::string> restart_command_line(const std::vector<std::string>& command_line,
                                              const std::vector<std::string>& dropped_args);

}  // namespace orvalquin::linux_desktop
