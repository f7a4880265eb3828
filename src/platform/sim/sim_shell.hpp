#pragma once
// The simulated shell, one class per port: a main loop that either runs (`run`,
// on the thread that calls it) or is pumped by the test (`pump`, on the thread
// that made it), the web views' commands and recorded events, the tray, the login
// item, opened URLs and the application's paths. Calls on every part are noted in
// one shared journal, in order. The windows are in sim_windows.hpp.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/page_router.hpp"
#include "platform/shell.hpp"

namespace orvalquin::sim {

using platform::CommandResult;
using platform::Json;

// The shell calls in order: "setup-hook", "second-launch-handler",
// "window-event-handler", "command-handler", "run", "window:<label>:<shown|hidden>",
// "setup", "show:<label>", "hide:<label>", "unminimize:<label>", "focus:<label>",
// "tray", "exit:<code>", … plus whatever the test notes itself.
class SimJournal {
 public:
  void note(std::string entry);
  [[nodiscard]] std::vector<std::string> entries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

class SimEventLoop final : public platform::EventLoop {
 public:
  explicit SimEventLoop(SimJournal& journal);
  ~SimEventLoop() override;

  Status post_to_main(std::move_only_function<void()> fn) override;
  [[nodiscard]] bool on_main_thread() const override;
  void set_setup_hook(platform::SetupHook hook) override;
  void set_second_launch_handler(platform::SecondLaunchHandler handler) override;
  int run(const platform::ShellLaunch& launch) override;
  void exit(int code) override;
  void restart(std::vector<std::string> dropped_args) override;

  // What else the loop does when it starts, before the setup hook (the
  // simulated windows are created there).
  void on_launch(std::function<void(const platform::ShellLaunch&)> fn);
  // Runs the closures queued for the main thread, including those they queue;
  // on the main thread only. Returns how many ran.
  int pump();
  // The loop is gone: posting fails and queued closures are dropped unrun.
  void close_loop();
  // Becomes the main thread (for a test that pumps from another thread than the one that built the loop).
  void adopt_main_thread();
  // Runs `fn` on the main thread: at once when called there, otherwise queued.
  void deliver(std::move_only_function<void()> fn);

  // A later launch of the program, delivered on the main thread.
  void second_launch(std::vector<std::string> args, std::string cwd);
  [[nodiscard]] std::optional<int> exit_code() const;
  [[nodiscard]] bool restart_requested() const;
  // The arguments the last restart request dropped.
  [[nodiscard]] std::vector<std::string> restart_dropped_args() const;

 private:
  enum class Loop { Idle, Running, Gone };
  SimJournal& journal_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::thread::id main_thread_;
  Loop loop_ = Loop::Idle;
  std::deque<std::move_only_function<void()>> queue_;
  std::optional<int> exit_code_;
  bool restart_requested_ = false;
  std::vector<std::string> restart_dropped_args_;
  platform::SetupHook setup_hook_;
  platform::SecondLaunchHandler second_launch_handler_;
  std::function<void(const platform::ShellLaunch&)> on_launch_;
};

struct EmittedEvent {
  std::optional<std::string> target;  // none: every window
  std::string name;
  Json payload;
};

// The web views' transport, simulated: calls go through the same page router as
// on a desktop (permission check, event listeners, "Command {} not found"), from a
// page at the address the test gives each window (the application's own page by
// default). Every event the native side emits is recorded; the deliveries to the
// listening pages are recorded apart.
class SimWebViews final : public platform::WebViews {
 public:
  SimWebViews(SimJournal& journal, SimEventLoop& loop);

  void set_command_handler(platform::CommandHandler handler) override;
  void set_shell_operations(platform::ShellOperations* operations) override;
  Status emit(std::string_view event, const Json& payload) override;
  Status emit_to(std::string_view label, std::string_view event, const Json& payload) override;

  // What the windows show, as the loop takes it from the launch (tests that do not
  // run the loop give it here): the permission set and the development server.
  void configure(const platform::WebContent& content);
  // A call from the page in `window`; the receiver gets its reply.
  runtime::Receiver<CommandResult> invoke(std::string name, Json args, std::string window = "main");
  // A message as a page posts it, whatever its shape.
  runtime::Receiver<CommandResult> post(Json message, std::string window = "main");
  // The page in `window` goes to `url`: a new document, without the old one's listeners.
  void navigate(std::string window, std::string url);
  [[nodiscard]] std::vector<EmittedEvent> events() const;
  // The events handed to listening pages, in order.
  [[nodiscard]] std::vector<platform::EventDelivery> deliveries() const;
  void set_emit_fails(bool fails);

 private:
  [[nodiscard]] std::string page_of(const std::string& window) const;

  SimJournal& journal_;
  SimEventLoop& loop_;
  mutable std::mutex mutex_;
  std::vector<EmittedEvent> events_;
  std::vector<platform::EventDelivery> deliveries_;
  std::map<std::string, std::string, std::less<>> pages_;  // window -> page address, when navigated
  bool emit_fails_ = false;
  platform::PageRouter router_;
};

class SimTray final : public platform::Tray {
 public:
  SimTray(SimJournal& journal, SimEventLoop& loop) : journal_(journal), loop_(loop) {}

  Status install(platform::TraySpec spec, platform::TrayIconHandler on_icon,
                 platform::TrayMenuHandler on_menu) override;

  // The user's clicks, delivered on the main thread.
  void icon_event(platform::TrayIconEvent event);
  void menu_item(std::string id);
  [[nodiscard]] std::optional<platform::TraySpec> installed() const;
  void set_fails(bool fails);

 private:
  SimJournal& journal_;
  SimEventLoop& loop_;
  mutable std::mutex mutex_;
  std::optional<platform::TraySpec> spec_;
  platform::TrayIconHandler on_icon_;
  platform::TrayMenuHandler on_menu_;
  bool fails_ = false;
};

class SimAppPaths final : public platform::AppPaths {
 public:
  [[nodiscard]] Result<std::filesystem::path> data_dir() const override;
  [[nodiscard]] Result<std::filesystem::path> current_exe() const override;

  void set_data_dir(std::optional<std::filesystem::path> dir);
  void set_current_exe(std::optional<std::filesystem::path> exe);

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> data_dir_;
  std::optional<std::filesystem::path> exe_ = std::filesystem::path("/usr/bin/orvalquin");
};

class SimLoginItem final : public platform::LoginItem {
 public:
  SimLoginItem(SimJournal& journal, const SimAppPaths& paths) : journal_(journal), paths_(paths) {}

  [[nodiscard]] Result<bool> enabled() const override;
  Status enable(const std::vector<std::string>& args) override;
  Status disable() override;
  [[nodiscard]] Result<std::filesystem::path> program() const override;

  void set_state(bool enabled, std::optional<std::filesystem::path> program);
  void set_fails(bool fails);
  [[nodiscard]] bool is_on() const;
  // The arguments the installed item starts the program with.
  [[nodiscard]] std::vector<std::string> args() const;

 private:
  SimJournal& journal_;
  const SimAppPaths& paths_;
  mutable std::mutex mutex_;
  bool enabled_ = false;
  std::optional<std::filesystem::path> program_;
  std::vector<std::string> args_;
  bool fails_ = false;
};

class SimSchemeHandler final : public platform::SchemeHandler {
 public:
  Status register_handler(std::string_view scheme) override;
  [[nodiscard]] std::vector<std::string> registered() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> registered_;
};

class SimUrlOpener final : public platform::UrlOpener {
 public:
  Status open(std::string_view url) override;
  [[nodiscard]] std::vector<std::string> opened() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

}  // namespace orvalquin::sim
