#include "support/desktop_session.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/process_sweep.hpp"

namespace orvalquin::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Programs are started through setpriv(1), which makes them die with this
// process even when it is killed (a test's time-out) and then becomes them (same
// process id), looking them up in PATH. Without setpriv, env(1) does the lookup.
const fs::path kSetpriv = "/usr/bin/setpriv";
const fs::path kEnv = "/usr/bin/env";

Result<child_process::Child> launch(const std::string& program, std::vector<std::string> args) {
  static const bool have_setpriv = access(kSetpriv.c_str(), X_OK) == 0;
  if (have_setpriv) {
    args.insert(args.begin(), {"--pdeathsig", "KILL", "--", program});
    return child_process::Child::spawn(kSetpriv, args);
  }
  args.insert(args.begin(), program);
  return child_process::Child::spawn(kEnv, args);
}

// Whether the X server with this pid holds display `number`: the server writes its
// pid into the display's lock file.
bool holds_display(int number, pid_t pid) {
  std::ifstream lock(fmt::format("/tmp/.X{}-lock", number));
  long holder = 0;
  return static_cast<bool>(lock >> holder) && holder == pid;
}

bool socket_connectable(const fs::path& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof(address.sun_path)) {
    close(fd);
    return false;
  }
  std::memcpy(address.sun_path, p.c_str(), p.size() + 1);
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return ok;
}

// Whether `program` is an executable file in one of the folders of PATH.
bool installed(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/usr/bin:/bin";
  while (!folders.empty()) {
    const auto colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    if (!folder.empty() && access((fs::path(folder) / program).c_str(), X_OK) == 0) return true;
    folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
  }
  return false;
}

bool exited(child_process::Child& child) {
  auto status = child.try_wait();
  return !status || status->has_value();
}

// How long the processes started in a session get to end on their own once its
// parts have stopped (a web process whose application went, a service whose bus
// went): only a process that outlives this is one the session left behind.
constexpr auto kWindDown = 10s;

// Stops one part of the session with the helpers it started: the accessibility
// bus launcher does not end the bus daemon it started, and a bus does not end
// the services it activated.
void stop_part(child_process::Child& part) {
  if (exited(part)) return;
  const auto helpers = descendants_of(part.pid());
  DesktopSession::stop_child(part);
  if (!exited(part)) (void)part.kill();
  (void)part.wait();
  (void)end_processes(helpers, 2s);
}

// A server killed outright leaves its display's socket and lock file behind,
// and the display number stays taken until they go. Only the files of the
// server this session started, and only once it has been reaped.
void remove_display_files(int number, pid_t server) {
  if (!holds_display(number, server)) return;
  std::error_code ec;
  fs::remove(fmt::format("/tmp/.X11-unix/X{}", number), ec);
  fs::remove(fmt::format("/tmp/.X{}-lock", number), ec);
}

}  // namespace

std::expected<std::unique_ptr<DesktopSession>, SessionStartError> DesktopSession::start(DesktopSessionOptions options) {
  std::unique_ptr<DesktopSession> session(new DesktopSession(options));
  // On failure the session is dropped here, which stops whatever had started.
  if (auto started = session->start_parts(); !started) return std::unexpected(started.error());
  return session;
}

std::expected<void, SessionStartError> DesktopSession::start_parts() {
  auto failed = [](std::string message) { return std::unexpected(SessionStartError{false, std::move(message)}); };
  for (const char* sub : {"home", "config", "data", "cache", "state", "run"}) fs::create_directories(dir() / sub);
  fs::permissions(dir() / "run", fs::perms::owner_all, fs::perm_options::replace);
  env_.set("HOME", (dir() / "home").string())
      .set("XDG_CONFIG_HOME", (dir() / "config").string())
      .set("XDG_DATA_HOME", (dir() / "data").string())
      .set("XDG_CACHE_HOME", (dir() / "cache").string())
      .set("XDG_STATE_HOME", (dir() / "state").string())
      .set("XDG_RUNTIME_DIR", (dir() / "run").string())
      .set("XDG_SESSION_TYPE", "x11")
      .set("GDK_BACKEND", "x11")
      .set("WAYLAND_DISPLAY", std::nullopt)
      .set("XAUTHORITY", std::nullopt)
      .set("SESSION_MANAGER", std::nullopt)
      // Nothing activated on the session bus behind the session's back: settings
      // in memory (no dconf service), no virtual file systems, no input method.
      .set("GSETTINGS_BACKEND", "memory")
      .set("GIO_USE_VFS", "local")
      .set("GTK_IM_MODULE", "gtk-im-context-simple")
      .set("NO_AT_BRIDGE", options_.accessibility ? std::nullopt : std::optional<std::string>("1"))
      // A bus address that leads nowhere until the session's own bus is up, so no
      // client starts a bus of its own.
      .set("DBUS_SESSION_BUS_ADDRESS", fmt::format("unix:path={}", (dir() / "no-bus").string()));

  // Only a machine without Xvfb skips the desktop tests; an installed server that
  // will not start is a failure, with what it printed above in the test's output.
  if (!installed("Xvfb")) return std::unexpected(SessionStartError{true, "Xvfb is not installed"});
  // Xvfb, on the first display number that is free. Two sessions may pick the
  // same number at once; the loser's server ends at once and the next is tried.
  const int base = 100 + static_cast<int>(getpid() % 400);
  std::string last_exit;
  for (int attempt = 0; attempt < 40 && display_.empty(); ++attempt) {
    const int number = base + attempt;
    const fs::path socket = fmt::format("/tmp/.X11-unix/X{}", number);
    if (fs::exists(socket) || fs::exists(fmt::format("/tmp/.X{}-lock", number))) continue;
    const std::string screen = fmt::format("{}x{}x24", options_.width, options_.height);
    auto xvfb = launch("Xvfb", {fmt::format(":{}", number), "-noreset", "-nolisten", "tcp", "-screen", "0", screen});
    if (!xvfb) return failed("Xvfb cannot be started: " + xvfb.error().to_string());
    const bool up = wait_until([&] { return socket_connectable(socket) || exited(*xvfb); }, options_.start_timeout);
    // The socket may belong to another session's server that won the same number;
    // the lock file names the server that holds the display.
    if (up && socket_connectable(socket) && holds_display(number, xvfb->pid())) {
      display_ = fmt::format(":{}", number);
      display_number_ = number;
      xvfb_pid_ = xvfb->pid();
      processes_.emplace_back("Xvfb", std::move(*xvfb));
    } else if (exited(*xvfb)) {
      if (auto status = xvfb->wait(); status) {
        last_exit = fmt::format(" (on :{} it ended with {})", number,
                                status->exited() ? fmt::format("exit code {}", status->code()) : "a signal");
      }
    } else {
      // Not up in time: stopped here rather than killed with its handle, so it
      // takes its display's files along (or they are removed for it).
      const pid_t pid = xvfb->pid();
      stop_part(*xvfb);
      remove_display_files(number, pid);
    }
  }
  if (display_.empty()) return failed("Xvfb could not start on any free display" + last_exit);
  env_.set("DISPLAY", display_);

  if (options_.accessibility) {
    const fs::path bus = dir() / "bus";
    auto daemon = launch("dbus-daemon", {"--session", "--nofork", fmt::format("--address=unix:path={}", bus.string())});
    if (!daemon) return failed("dbus-daemon cannot be started: " + daemon.error().to_string());
    processes_.emplace_back("dbus-daemon", std::move(*daemon));
    if (!wait_until([&] { return socket_connectable(bus); }, options_.start_timeout)) {
      return failed("the session bus did not come up");
    }
    env_.set("DBUS_SESSION_BUS_ADDRESS", fmt::format("unix:path={}", bus.string()));

    fs::path launcher;
    for (const char* candidate : {"/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"}) {
      if (access(candidate, X_OK) == 0) launcher = candidate;
    }
    if (launcher.empty()) return failed("at-spi-bus-launcher not found (is at-spi2-core installed?)");
    auto a11y = launch(launcher.string(), {"--launch-immediately"});
    if (!a11y) return failed("at-spi-bus-launcher cannot be started: " + a11y.error().to_string());
    processes_.emplace_back("at-spi-bus-launcher", std::move(*a11y));
    const bool answers = wait_until(
        [&] {
          auto status =
              run("dbus-send",
                  {"--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"},
                  2000ms);
          return status && status->success();
        },
        options_.start_timeout);
    if (!answers) return failed("the accessibility bus did not come up");
  }

  if (options_.window_manager) {
    const fs::path ready = dir() / "wm-ready";
    auto wm = launch("openbox", {"--sm-disable", "--startup", fmt::format("touch {}", ready.string())});
    if (!wm) return failed("openbox cannot be started: " + wm.error().to_string());
    processes_.emplace_back("openbox", std::move(*wm));
    if (!wait_until([&] { return fs::exists(ready) || exited(processes_.back().second); }, options_.start_timeout) ||
        !fs::exists(ready)) {
      return failed("openbox did not come up");
    }
  }
  if (options_.sound_server) {
    auto pulse = PulseServer::start();
    if (!pulse) return failed("the sound server cannot be started: " + pulse.error().to_string());
    pulse_ = std::move(*pulse);
    pulse_->export_client_env(env_);
  }
  return {};
}

DesktopSession::~DesktopSession() {
  if (auto stopped = stop(); !stopped) ADD_FAILURE() << stopped.error().to_string();
}

Status DesktopSession::stop() {
  if (stopped_) return ok();
  stopped_ = true;
  std::vector<fs::path> folders{dir()};
  if (pulse_) folders.push_back(pulse_->dir());
  pulse_.reset();
  for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
    stop_part(it->second);
    if (it->first == "Xvfb") remove_display_files(display_number_, xvfb_pid_);
  }

  std::vector<FixtureProcess> left;
  (void)wait_until(
      [&] {
        left = fixture_processes(folders);
        return left.empty();
      },
      kWindDown);
  if (left.empty()) return ok();
  const auto stuck = end_processes(left, 2s);
  return failf("the desktop session on {} left {} process(es) running after it stopped, killed now: {}{}", display_,
               left.size(), describe(left), stuck.empty() ? "" : "; still there even so: " + describe(stuck));
}

void DesktopSession::stop_child(child_process::Child& child, std::chrono::milliseconds grace) {
  if (exited(child)) return;
  ::kill(child.pid(), SIGTERM);
  wait_until([&] { return exited(child); }, grace);
  // Still running: the handle kills it when it goes.
}

Result<child_process::Child> DesktopSession::spawn(const fs::path& program, const std::vector<std::string>& args) {
  return launch(program.string(), args);
}

Result<child_process::ExitStatus> DesktopSession::run(const fs::path& program, const std::vector<std::string>& args,
                                                      std::chrono::milliseconds timeout) {
  OQ_TRY_ASSIGN(auto child, launch(program.string(), args));
  if (!wait_until([&] { return exited(child); }, timeout)) {
    return failf("{} did not end within {} ms", program.string(), timeout.count());
  }
  return child.wait();
}

}  // namespace orvalquin::testing
