/*
 * Runs the desktop shell on a GtkApplication main loop and answers the program's requests for
 * monitors, tray, login item and paths; window and web-view calls return an error. Services, hooks
 * and the command line are set first, since `run` and the start-up it triggers read them. `run`
 * starts the application, whose command-line signal posts `start_up`, and that calls the setup
 * hook. Work from other threads enters through `post_to_main`, and `drain` runs it on the loop.
 * `exit` queues the quit, after which `run` closes the queue and returns the code. `mutex_` guards
 * the queue, the loop state and the exit code.
 */
#include "platform/linux/gtk_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include <cstdlib>

#include "support/guarded_call.hpp"
#include "platform/linux/indicator_tray.hpp"
#include "platform/linux/screen_geometry.hpp"
#include "platform/linux/xdg_autostart.hpp"
#include "support/file_io.hpp"
#include "support/log.hpp"
#include "support/paths.hpp"

namespace orvalquin::linux_desktop {

namespace {

constexpr std::string_view kShellTarget = "orvalquin_lib::shell";

// Returning `std::unexpected` lets one helper serve callers that return `Status` as well as those
// that return a `Result` of some value.
std::unexpected<Error> no_windows(std::string_view what, std::string_view label) {
  return failf("{} \"{}\": windows are not available on this desktop yet", what, label);
}

// This process's command line, from the kernel.
std::vector<std::string> own_command_line() {
  std::vector<std::string> args;
  if (auto raw = file_io::read_file("/proc/self/cmdline")) {
    std::string_view rest = *raw;
    // The kernel ends each argument with a NUL. "app\0--x\0" yields "app" and "--x", and nothing
    // is left after the last NUL. An empty argument between two NULs is kept as an empty string,
    // so positions do not shift.
    while (!rest.empty()) {
      const std::size_t nul = rest.find('\0');
      args.emplace_back(rest.substr(0, nul));
      if (nul == std::string_view::npos) break;
      rest.remove_prefix(nul + 1);
    }
  }
  // Index 0 has to exist, because it stands for the program name and argument handling starts at
  // 1.
  if (args.empty()) args.emplace_back("orvalquin");
  return args;
}

// Some callers are reached from GLib's C code, which exceptions must not cross; `noexcept` makes
// that a hard limit.
template <class F>
void guarded(std::string_view what, F&& fn) noexcept {
  run_guarded(kShellTarget, what, std::forward<F>(fn));
}

}  // namespace

// Until `run` is called, the constructing thread counts as the main thread; `run` replaces it with
// its own.
GtkShell::GtkShell(std::shared_ptr<X11Display> display)
    : display_(std::move(display)), command_line_(own_command_line()), main_thread_(std::this_thread::get_id()) {}

// A pending idle source holds a raw pointer to this object, so it has to be removed before the
// object goes. After a finished `run` this finds an empty queue and no source.
GtkShell::~GtkShell() { end_loop(); }

void GtkShell::set_command_line(std::vector<std::string> args) {
  if (args.empty()) args.emplace_back("orvalquin");
  command_line_ = std::move(args);
}

// --- main thread -------------------------------------------------------------

Status GtkShell::post_to_main(std::move_only_function<void()> fn) {
  std::lock_guard lock(mutex_);
  // Closures are accepted before the loop starts and wait for it. Once it has ended they are
  // refused, because nothing would run them.
  if (state_ == LoopState::Ended) return fail("the main loop has ended");
  queue_.push_back(std::move(fn));
  // One idle source drains everything queued meanwhile; g_idle_add is safe from
  // any thread and wakes the loop.
  if (queue_source_ == 0) queue_source_ = g_idle_add(drain_queue, this);
  return ok();
}

bool GtkShell::on_main_thread() const { return std::this_thread::get_id() == main_thread_.load(); }

int GtkShell::drain_queue(void* self) {
  static_cast<GtkShell*>(self)->drain();
  // The source is used once. `drain` has already cleared `queue_source_`, so the next post adds a
  // new one.
  return G_SOURCE_REMOVE;
}

void GtkShell::drain() {
  std::deque<std::move_only_function<void()>> work;
  {
    std::lock_guard lock(mutex_);
    // The queue is taken over under the lock, but its closures run without it, since they may call
    // `post_to_main` or `exit`, which lock `mutex_`. If A and B are queued and A posts C, this
    // pass runs A and B, and C waits for a new idle source.
    work.swap(queue_);
    queue_source_ = 0;
  }
  for (auto& fn : work) guarded("main-thread closure", fn);
}

void GtkShell::end_loop() {
  std::deque<std::move_only_function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    // The state changes under the same lock that empties the queue, so no closure can slip in
    // afterwards and wait forever. The swapped-out closures are destroyed after the lock is
    // released, as their destructors may run other code.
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

Status GtkShell::register_service(platform::ServiceSpec spec) {
  // Single instance has to be registered before `run`, which reads it when it chooses the
  // application flags. Registering a service again replaces what was stored for it.
  switch (spec.service) {
    case platform::ShellService::SingleInstance:
      single_instance_ = true;
      on_second_instance_ = std::move(spec.on_second_instance);
      break;
    case platform::ShellService::LoginItem:
      login_item_args_ = std::move(spec.login_item_args);
      break;
    default:
      log::debug(kShellTarget, "shell: service {} registered (not provided on this desktop yet)",
                 platform::to_string(spec.service));
      break;
  }
  return ok();
}

void GtkShell::set_setup_hook(platform::SetupHook hook) { setup_hook_ = std::move(hook); }
void GtkShell::set_window_event_handler(platform::WindowEventHandler handler) {
  window_event_handler_ = std::move(handler);
}
void GtkShell::set_command_handler(platform::CommandHandler handler) { command_handler_ = std::move(handler); }
void GtkShell::use_standard_menu() {}

// GApplication calls this in the primary process, for its own launch and for each later one
// forwarded to it. The return value is the exit status of the launch concerned.
int GtkShell::on_command_line(GtkApplication* /*app*/, GApplicationCommandLine* command_line, GtkShell* self) {
  if (g_application_command_line_get_is_remote(command_line)) {
    // A later launch: its arguments (without the program name) and folder.
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> args;
    for (gint i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    // GLib gives null when the folder is unknown, and a `std::string` cannot be built from null.
    const std::string folder = cwd != nullptr ? cwd : "";
    log::info(kShellTarget, "shell: second launch with {} argument(s)", args.size());
    if (self->on_second_instance_) guarded("second-instance handler", [&] { self->on_second_instance_(args, folder); });
    return 0;
  }
  // `started_` ensures a single hold and a single `start_up`. It also tells the quit closure in
  // `exit` whether there is a hold to release.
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

void GtkShell::start_up() {
  {
    std::lock_guard lock(mutex_);
    // The lock covers just this check. The setup hook below runs without it, because the hook may
    // post closures or call `exit`.
    if (exit_code_) {
      // exit() before the loop ran: nothing is set up.
      g_application_release(G_APPLICATION(app_));
      g_application_quit(G_APPLICATION(app_));
      return;
    }
  }
  if (!pending_windows_.empty()) {
    log::warn(kShellTarget, "shell: {} window(s) not created — windows are not available on this desktop yet",
              pending_windows_.size());
  }
  if (!setup_hook_) return;
  Status status = ok();
  guarded("setup hook", [&] { status = setup_hook_(); });
  if (!status) {
    log::error(kShellTarget, "shell: setup failed: {}", status.error());
    // Makes `run` return 1, unless the hook has already called `exit` with a code of its own: the
    // first code stays.
    exit(1);
  }
}

int GtkShell::run(const platform::ShellLaunch& launch) {
  main_thread_ = std::this_thread::get_id();
  // Unlike `gtk_init`, this reports a missing display instead of ending the process, so the reason
  // can be logged.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    log::error(kShellTarget, "shell: cannot open the display {} — no desktop to run on",
               display != nullptr ? display : "(DISPLAY not set)");
    // Closures queued before the loop are dropped here, so that their waiters do not hang.
    end_loop();
    return 1;
  }
  {
    std::lock_guard lock(mutex_);
    // The state never returns to NotStarted, so one object can run its loop once.
    if (state_ != LoopState::NotStarted) {
      log::error(kShellTarget, "shell: the main loop already ran");
      return 1;
    }
    state_ = LoopState::Running;
  }
  pending_windows_ = launch.windows;
  // A valid id needs at least two parts joined by a dot: "org.example.App" passes, "app" does not.
  // `gtk_application_new` rejects an invalid id, so null is passed instead.
  const bool valid_id = g_application_id_is_valid(launch.identifier.c_str());
  if (!valid_id) log::warn(kShellTarget, "shell: \"{}\" is no valid application id — single instance is off",
                           launch.identifier);
  auto flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  // With this flag the application does not look for a running instance, so every launch becomes a
  // process of its own. The cast is needed because `|` on these C enum values gives an int in C++.
  if (!single_instance_ || !valid_id) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  app_ = gtk_application_new(valid_id ? launch.identifier.c_str() : nullptr, flags);
  g_signal_connect(app_, "command-line", reinterpret_cast<GCallback>(on_command_line), this);
  // Asked to stop (log-out, a service manager, Ctrl-C): quit through the loop, so
  // the log is written out as on any other quit.
  std::vector<guint> signal_sources;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    signal_sources.push_back(g_unix_signal_add(signal, on_quit_signal, this));
  }

  std::vector<char*> argv;
  // The pointers lead into the strings of `command_line_`, which must stay unchanged while the
  // application runs. The closing null is not counted: two arguments make a vector of three and an
  // argc of 2.
  for (auto& arg : command_line_) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Blocks until the loop quits. With single instance on and another process already running,
  // GApplication forwards the command line to that process and returns here without `start_up`
  // having run.
  const int status = g_application_run(G_APPLICATION(app_), static_cast<int>(argv.size() - 1), argv.data());

  // The sources carry a pointer to this object. `on_quit_signal` keeps them installed, so each id
  // is still valid here.
  for (const guint source : signal_sources) g_source_remove(source);
  end_loop();
  // The indicator is a GTK object: it goes on the thread that made it.
  tray_.reset();
  g_object_unref(app_);
  app_ = nullptr;
  std::lock_guard lock(mutex_);
  // A code given to `exit` wins over the application's own status: after `exit(3)` the result is
  // 3, even though the command-line handler returned 0.
  return exit_code_.value_or(status);
}

// GLib calls this from the main loop, not from within the signal itself, so logging and taking the
// lock are allowed.
int GtkShell::on_quit_signal(void* self) {
  log::info(kShellTarget, "shell: asked to quit by a signal");
  static_cast<GtkShell*>(self)->exit(0);
  // Staying installed means that a second Ctrl-C also lands here, where `exit` ignores it, instead
  // of killing the process during the quit.
  return G_SOURCE_CONTINUE;
}

void GtkShell::exit(int code) {
  std::lock_guard lock(mutex_);
  // The first request decides the code, and later ones change nothing.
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

void GtkShell::restart() {
  log::error(kShellTarget, "shell: restart is not available on this desktop yet — the process goes on");
}

// --- windows ------------------------------------------------------------------------

bool GtkShell::has_window(std::string_view /*label*/) const { return false; }
Status GtkShell::show(std::string_view label) { return no_windows("show", label); }
Status GtkShell::hide(std::string_view label) { return no_windows("hide", label); }
Status GtkShell::unminimize(std::string_view label) { return no_windows("unminimize", label); }
Status GtkShell::set_focus(std::string_view label) { return no_windows("focus", label); }
Result<bool> GtkShell::is_visible(std::string_view label) const { return no_windows("is_visible", label); }
Result<platform::PhysicalSize> GtkShell::outer_size(std::string_view label) const {
  return no_windows("outer_size", label);
}
Result<double> GtkShell::scale_factor(std::string_view label) const { return no_windows("scale_factor", label); }
Status GtkShell::set_size(std::string_view label, platform::LogicalSize /*size*/) {
  return no_windows("set_size", label);
}
Status GtkShell::set_position(std::string_view label, platform::LogicalPosition /*position*/) {
  return no_windows("set_position", label);
}
Status GtkShell::set_always_on_top(std::string_view label, bool /*on_top*/) {
  return no_windows("set_always_on_top", label);
}

Result<std::optional<platform::Monitor>> GtkShell::primary_monitor() const {
  // No X display is a success with an empty value, not an error.
  if (!display_) return std::optional<platform::Monitor>();
  X11Display::Lock x(*display_);
  int count = 0;
  // True limits the answer to active monitors.
  XRRMonitorInfo* monitors = XRRGetMonitors(x.dpy(), x.root(), True, &count);
  if (x.take_error() != 0 || monitors == nullptr || count == 0) {
    if (monitors != nullptr) XRRFreeMonitors(monitors);
    // Without monitor data the whole X screen stands in for the monitor. With two 1920-pixel-wide
    // monitors side by side, that is a width of 3840.
    Screen* screen = DefaultScreenOfDisplay(x.dpy());
    return std::optional<platform::Monitor>(platform::Monitor{
        display_->name(),
        {static_cast<std::uint32_t>(WidthOfScreen(screen)), static_cast<std::uint32_t>(HeightOfScreen(screen))},
        1});
  }
  // The first monitor is used when none is marked as primary.
  int chosen = 0;
  for (int i = 0; i < count; ++i) {
    if (monitors[i].primary) chosen = i;
  }
  platform::Monitor monitor;
  // RandR names a monitor by an atom, and the text Xlib returns for it must be released with
  // `XFree`. If the lookup fails, the name keeps its default.
  if (char* name = XGetAtomName(x.dpy(), monitors[chosen].name)) {
    monitor.name = name;
    XFree(name);
  }
  monitor.size = {static_cast<std::uint32_t>(monitors[chosen].width),
                  static_cast<std::uint32_t>(monitors[chosen].height)};
  XRRFreeMonitors(monitors);
  // The scale comes from the X resources stored on the root window; without that property the
  // default of `Monitor` stays.
  if (auto resources = x.bytes(x.root(), "RESOURCE_MANAGER")) monitor.scale_factor = scale_from_resources(*resources);
  return std::optional<platform::Monitor>(std::move(monitor));
}

Status GtkShell::emit(std::string_view event, const platform::Json& /*payload*/) {
  return failf("emit {}: web views are not available on this desktop yet", event);
}
Status GtkShell::emit_to(std::string_view label, std::string_view event, const platform::Json& /*payload*/) {
  return failf("emit {} to \"{}\": web views are not available on this desktop yet", event, label);
}
Status GtkShell::install_tray(platform::TraySpec spec, platform::TrayIconHandler on_icon,
                              platform::TrayMenuHandler on_menu) {
  // Two items of one id would clash on the session bus.
  if (tray_) return fail("the tray is installed already");
  OQ_TRY_ASSIGN(tray_, IndicatorTray::create(std::move(spec), std::move(on_icon), std::move(on_menu)));
  return ok();
}

// The login item is a desktop autostart entry for this executable.
Result<bool> GtkShell::login_item_enabled() const { return xdg_autostart::enabled(); }
Status GtkShell::enable_login_item() {
  OQ_TRY_ASSIGN(auto exe, current_exe());
  // The arguments are those from the LoginItem registration, so that has to come first for them to
  // reach the entry.
  return xdg_autostart::enable(exe, login_item_args_);
}
Status GtkShell::disable_login_item() { return xdg_autostart::disable(); }
Result<std::filesystem::path> GtkShell::login_item_program() const { return xdg_autostart::program(); }

Result<std::filesystem::path> GtkShell::app_data_dir() const {
  std::filesystem::path dir = paths::data_dir();
  OQ_TRY_CTX(paths::ensure_private_dir(dir), "application data directory");
  return dir;
}

Result<std::filesystem::path> GtkShell::current_exe() const {
  std::error_code ec;
  // The kernel keeps this link to the running binary, so the result depends neither on the program
  // name in the command line nor on the current folder.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return failf("the running executable cannot be found: {}", ec.message());
  return exe;
}

Status GtkShell::open_url(std::string_view /*url*/) {
  return fail("opening URLs is not available on this desktop yet");
}

}  // namespace orvalquin::linux_desktop
