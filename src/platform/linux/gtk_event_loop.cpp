#include "platform/linux/gtk_event_loop.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/linux/x11_headers.hpp"
#include "platform/linux/xdg_app_paths.hpp"
#include "support/exception_guard.hpp"
#include "support/log.hpp"
#include "support/log_setup.hpp"
#include "support/process_table.hpp"

namespace orvalquin::linux_desktop {

namespace {

constexpr std::string_view kShellTarget = "orvalquin_lib::shell";

// Xlib calls this when a connection to the X server breaks (the server ended, the
// session closed); it must not return. The process ends as on any other exit,
// with the log written out.
int on_x_connection_lost(Display* display) {
  const char* name = display != nullptr ? DisplayString(display) : nullptr;
  log::error(kShellTarget, "shell: the X connection to {} closed — the application ends",
             name != nullptr && *name != '\0' ? name : "the display");
  log::end_process(1);
}

// This process's command line, from the kernel.
std::vector<std::string> own_command_line() {
  std::vector<std::string> args;
  if (auto self = process_table::read_entry(::getpid())) args = std::move(self->argv);
  if (args.empty()) args.emplace_back("orvalquin");
  return args;
}

}  // namespace

GtkEventLoop::GtkEventLoop() : command_line_(own_command_line()), main_thread_(std::this_thread::get_id()) {}

GtkEventLoop::~GtkEventLoop() { end_loop(); }

void GtkEventLoop::set_command_line(std::vector<std::string> args) {
  if (args.empty()) args.emplace_back("orvalquin");
  command_line_ = std::move(args);
}

// --- main thread -------------------------------------------------------------

Status GtkEventLoop::post_to_main(std::move_only_function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (state_ == LoopState::Ended) return fail("the main loop has ended");
  queue_.push_back(std::move(fn));
  // One idle source drains everything queued meanwhile; g_idle_add is safe from
  // any thread and wakes the loop.
  if (queue_source_ == 0) queue_source_ = g_idle_add(drain_queue, this);
  return ok();
}

bool GtkEventLoop::on_main_thread() const { return std::this_thread::get_id() == main_thread_.load(); }

int GtkEventLoop::drain_queue(void* self) {
  static_cast<GtkEventLoop*>(self)->drain();
  return G_SOURCE_REMOVE;
}

void GtkEventLoop::drain() {
  std::deque<std::move_only_function<void()>> work;
  {
    std::lock_guard lock(mutex_);
    work.swap(queue_);
    queue_source_ = 0;
  }
  for (auto& fn : work) (void)exception_guard::run_guarded("main-thread closure", fn);
}

void GtkEventLoop::end_loop() {
  std::deque<std::move_only_function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    state_ = LoopState::Ended;
    dropped.swap(queue_);
    if (queue_source_ != 0) g_source_remove(queue_source_);
    queue_source_ = 0;
  }
  // Dropping a closure closes its reply channel: its waiter learns that it will
  // never run.
  dropped.clear();
}

// --- before the loop -----------------------------------------------------------

void GtkEventLoop::set_setup_hook(platform::SetupHook hook) { setup_hook_ = std::move(hook); }
void GtkEventLoop::set_second_launch_handler(platform::SecondLaunchHandler handler) {
  on_second_launch_ = std::move(handler);
}
void GtkEventLoop::at_loop_end(std::move_only_function<void()> fn) { at_loop_end_.push_back(std::move(fn)); }

int GtkEventLoop::on_command_line(GtkApplication* /*app*/, GApplicationCommandLine* command_line, GtkEventLoop* self) {
  if (g_application_command_line_get_is_remote(command_line)) {
    // A later launch: its arguments (without the program name) and folder.
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> args;
    for (gint i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    const std::string folder = cwd != nullptr ? cwd : "";
    log::info(kShellTarget, "shell: second launch with {} argument(s)", args.size());
    if (self->on_second_launch_)
      (void)exception_guard::run_guarded("second-launch handler", [&] { self->on_second_launch_(args, folder); });
    return 0;
  }
  if (!self->started_) {
    self->started_ = true;
    // A tray application runs on without windows: the hold keeps the loop alive
    // until exit() releases it.
    g_application_hold(G_APPLICATION(self->app_));
    // The setup hook runs from the loop itself, once it dispatches.
    (void)self->post_to_main([self] { self->start_up(); });
  }
  return 0;
}

void GtkEventLoop::start_up() {
  {
    std::lock_guard lock(mutex_);
    if (exit_code_) {
      // exit() before the loop ran: nothing is set up.
      g_application_release(G_APPLICATION(app_));
      g_application_quit(G_APPLICATION(app_));
      return;
    }
  }
  if (launch_ && !launch_->windows.empty()) {
    if (!window_factory_) {
      log::warn(kShellTarget, "shell: {} window(s) not created — this desktop makes no windows",
                launch_->windows.size());
    } else {
      Status made = ok();
      (void)exception_guard::run_guarded("window creation", [&] { made = window_factory_(*launch_); });
      if (!made) {
        log::error(kShellTarget, "shell: the windows could not be created: {}", made.error());
        exit(1);
        return;
      }
    }
  }
  if (!setup_hook_) return;
  Status status = ok();
  (void)exception_guard::run_guarded("setup hook", [&] { status = setup_hook_(); });
  if (!status) {
    log::error(kShellTarget, "shell: setup failed: {}", status.error());
    exit(1);
  }
}

int GtkEventLoop::run(const platform::ShellLaunch& launch) {
  main_thread_ = std::this_thread::get_id();
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    log::error(kShellTarget, kNoDisplayLine, display != nullptr ? display : "(DISPLAY not set)");
    end_loop();
    return 1;
  }
  // Replaces GDK's handler, which ends the process at once: the log would lose its last lines.
  XSetIOErrorHandler(on_x_connection_lost);
  {
    std::lock_guard lock(mutex_);
    if (state_ != LoopState::NotStarted) {
      log::error(kShellTarget, "shell: the main loop already ran");
      return 1;
    }
    state_ = LoopState::Running;
  }
  launch_ = launch;
  const bool valid_id = g_application_id_is_valid(launch.identifier.c_str());
  if (!valid_id)
    log::warn(kShellTarget, "shell: \"{}\" is no valid application id — single instance is off", launch.identifier);
  auto flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  if (!on_second_launch_ || !valid_id) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  app_ = gtk_application_new(valid_id ? launch.identifier.c_str() : nullptr, flags);
  g_signal_connect(app_, "command-line", reinterpret_cast<GCallback>(on_command_line), this);
  // Asked to stop (log-out, a service manager, Ctrl-C): quit through the loop, so
  // the log is written out as on any other quit.
  std::vector<guint> signal_sources;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    signal_sources.push_back(g_unix_signal_add(signal, on_quit_signal, this));
  }

  std::vector<char*> argv;
  argv.reserve(command_line_.size() + 1);
  for (auto& arg : command_line_) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int status = g_application_run(G_APPLICATION(app_), static_cast<int>(argv.size() - 1), argv.data());

  for (const guint source : signal_sources) g_source_remove(source);
  end_loop();
  for (auto& fn : at_loop_end_) (void)exception_guard::run_guarded("loop-end step", fn);
  at_loop_end_.clear();
  g_object_unref(app_);
  app_ = nullptr;
  bool restart = false;
  {
    std::lock_guard lock(mutex_);
    restart = restart_dropping_.has_value();
  }
  if (restart) {
    exec_again();
    return 1;
  }
  std::lock_guard lock(mutex_);
  return exit_code_.value_or(status);
}

int GtkEventLoop::on_quit_signal(void* self) {
  log::info(kShellTarget, "shell: asked to quit by a signal");
  static_cast<GtkEventLoop*>(self)->exit(0);
  return G_SOURCE_CONTINUE;
}

void GtkEventLoop::exit(int code) {
  std::lock_guard lock(mutex_);
  if (exit_code_) return;
  exit_code_ = code;
  if (state_ != LoopState::Running) return;  // before the loop: run() sees the request
  // From the loop itself, whoever asks.
  queue_.push_back([this] {
    if (app_ == nullptr) return;
    if (started_) g_application_release(G_APPLICATION(app_));
    g_application_quit(G_APPLICATION(app_));
  });
  if (queue_source_ == 0) queue_source_ = g_idle_add(drain_queue, this);
}

void GtkEventLoop::restart(std::vector<std::string> dropped_args) {
  {
    std::lock_guard lock(mutex_);
    if (exit_code_) return;  // already on the way out
    restart_dropping_ = std::move(dropped_args);
  }
  log::info(kShellTarget, "shell: restart requested");
  exit(0);
}

std::vector<std::string> restart_command_line(const std::vector<std::string>& command_line,
                                              const std::vector<std::string>& dropped_args) {
  std::vector<std::string> args;
  for (std::size_t i = 0; i < command_line.size(); ++i) {
    if (i > 0 && std::ranges::find(dropped_args, command_line[i]) != dropped_args.end()) continue;
    args.push_back(command_line[i]);
  }
  return args;
}

void GtkEventLoop::exec_again() {
  auto exe = XdgAppPaths().current_exe();
  if (!exe) {
    log::error(kShellTarget, "shell: cannot restart: {}", exe.error());
    return;
  }
  std::vector<std::string> args;
  {
    std::lock_guard lock(mutex_);
    args = restart_command_line(command_line_, restart_dropping_.value_or(std::vector<std::string>{}));
  }
  log::info(kShellTarget, "shell: restarting {}", exe->string());
  log::drain();
  std::fflush(nullptr);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  execv(exe->c_str(), argv.data());
  const int error = errno;
  log::error(kShellTarget, "shell: cannot restart {}: {}", exe->string(), std::strerror(error));
}

}  // namespace orvalquin::linux_desktop
