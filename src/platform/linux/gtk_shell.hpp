#pragma once
// The shell's event loop on a GTK desktop: a GtkApplication whose main loop is the
// main thread's, closures handed to it from any thread, and the single-instance
// rule (a second launch hands its command line to the running process over the
// session bus and ends), the tray (an indicator on the session bus) and the login
// item (an autostart entry). Windows and web views come with the web-view shell;
// until then those calls fail and say so.

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/x11_display.hpp"
#include "platform/shell.hpp"

using GtkApplication = struct _GtkApplication;
using GApplicationCommandLine = struct _GApplicationCommandLine;

namespace orvalquin::linux_desktop {

class IndicatorTray;

class GtkShell final : public platform::Shell {
 public:
  // `display` answers primary_monitor; without one there is none.
  explicit GtkShell(std::shared_ptr<X11Display> display = nullptr);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // The command line handed to the application (program name first). By default
  // this process's own.
  void set_command_line(std::vector<std::string> args);

  // --- main thread -------------------------------------------------------
  Status post_to_main(std::move_only_function<void()> fn) override;
  [[nodiscard]] bool on_main_thread() const override;

  // --- before the loop ---------------------------------------------------
  Status register_service(platform::ServiceSpec spec) override;
  void set_setup_hook(platform::SetupHook hook) override;
  void set_window_event_handler(platform::WindowEventHandler handler) override;
  void set_command_handler(platform::CommandHandler handler) override;
  void use_standard_menu() override;

  // Without a display it fails at once: returns 1 and logs why.
  int run(const platform::ShellLaunch& launch) override;
  void exit(int code) override;
  void restart() override;

  // --- windows (the web-view shell) ----------------------------------------
  [[nodiscard]] bool has_window(std::string_view label) const override;
  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status unminimize(std::string_view label) override;
  Status set_focus(std::string_view label) override;
  Result<bool> is_visible(std::string_view label) const override;
  Result<platform::PhysicalSize> outer_size(std::string_view label) const override;
  Result<double> scale_factor(std::string_view label) const override;
  Status set_size(std::string_view label, platform::LogicalSize size) override;
  Status set_position(std::string_view label, platform::LogicalPosition position) override;
  Status set_always_on_top(std::string_view label, bool on_top) override;
  Result<std::optional<platform::Monitor>> primary_monitor() const override;

  Status emit(std::string_view event, const platform::Json& payload) override;
  Status emit_to(std::string_view label, std::string_view event, const platform::Json& payload) override;
  Status install_tray(platform::TraySpec spec, platform::TrayIconHandler on_icon,
                      platform::TrayMenuHandler on_menu) override;

  Result<bool> login_item_enabled() const override;
  Status enable_login_item() override;
  Status disable_login_item() override;
  Result<std::filesystem::path> login_item_program() const override;

  Result<std::filesystem::path> app_data_dir() const override;
  Result<std::filesystem::path> current_exe() const override;
  Status open_url(std::string_view url) override;

 private:
  enum class LoopState { NotStarted, Running, Ended };
  static int on_command_line(GtkApplication* app, GApplicationCommandLine* command_line, GtkShell* self);
  static int drain_queue(void* self);
  static int on_quit_signal(void* self);
  void drain();
  void end_loop();
  void start_up();

  std::shared_ptr<X11Display> display_;
  std::vector<std::string> command_line_;
  std::atomic<std::thread::id> main_thread_;

  std::mutex mutex_;  // the queue, the loop state and the exit request
  std::deque<std::move_only_function<void()>> queue_;
  unsigned queue_source_ = 0;  // the idle source that drains the queue, while one is pending
  LoopState state_ = LoopState::NotStarted;
  std::optional<int> exit_code_;

  // Main thread.
  GtkApplication* app_ = nullptr;
  bool started_ = false;
  bool single_instance_ = false;
  platform::SecondInstanceHandler on_second_instance_;
  std::vector<std::string> login_item_args_;
  platform::SetupHook setup_hook_;
  platform::WindowEventHandler window_event_handler_;
  platform::CommandHandler command_handler_;
  std::vector<platform::WindowDef> pending_windows_;
  std::unique_ptr<IndicatorTray> tray_;
};

}  // namespace orvalquin::linux_desktop
