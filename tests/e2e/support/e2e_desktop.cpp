/*
 * Brings up one desktop session, its Linux backend and a shell main loop on first use, shares them
 * through a global, and takes them down after the tests. desktop() runs the start-up once; the
 * trouble it meets is kept as text in the global, so a caller looks at those strings before it
 * touches the backend. Work for the GTK side goes to the loop's thread through on_main, while the
 * tests stay on their own. TargetApp drives a helper process over a Unix socket with one line of
 * JSON per request and one per answer.
 */
#include "e2e/support/e2e_desktop.hpp"

#include <gio/gio.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/sim/sim_audio.hpp"
#include "support/exception_guard.hpp"

namespace orvalquin::context {

void PrintTo(const ScreenContext& c, std::ostream* os) {
  *os << "{title " << ::testing::PrintToString(c.window_title) << ", field " << ::testing::PrintToString(c.field_text)
      << ", selected " << ::testing::PrintToString(c.selected_text) << "}";
}

void PrintTo(const FrontmostApp& app, std::ostream* os) {
  *os << "{bundle " << ::testing::PrintToString(app.bundle_id) << ", pid " << app.pid << "}";
}

void PrintTo(const CursorScreen& s, std::ostream* os) {
  *os << "{" << s.x << ", " << s.y << ", " << s.width << " x " << s.height << ", scale " << s.scale << ", inset "
      << s.bottom_inset << "}";
}

}  // namespace orvalquin::context

namespace orvalquin::e2e {

namespace fs = std::filesystem;

namespace {

Desktop g_desktop;
std::thread g_loop;

// Starts the session and the backend on their first use, from the test's own
// thread (the session's processes die with that thread's process).
void start_desktop() {
  Desktop& d = g_desktop;
  auto session = testing::DesktopSession::start();
  // On either outcome backend stays null and g_loop is never started, the two states TearDown
  // checks for.
  if (!session) {
    (session.error().xvfb_unavailable ? d.skip_reason : d.failure) = session.error().message;
    return;
  }
  d.session = std::move(*session);
  auto backend = linux_desktop::LinuxDesktop::open();
  if (!backend) {
    d.failure = "the desktop backend did not open: " + backend.error().to_string();
    return;
  }
  d.backend = std::move(*backend);

  auto& shell = d.backend->loop();
  shell.set_command_line({"orvalquin-e2e"});
  // The desktop is a global: the handler names it instead of capturing a reference to it.
  shell.set_second_launch_handler([](const std::vector<std::string>& args, const std::string& cwd) {
    g_desktop.second_launches.with([&](auto& all) { all.push_back(args); });
    g_desktop.second_launch_dirs.with([&](auto& all) { all.push_back(cwd); });
  });
  auto [tx, rx] = runtime::one_slot<bool>();
  // Held through a shared pointer, the sender leaves the hook's lambda copyable.
  auto ready = std::make_shared<runtime::Sender<bool>>(std::move(tx));
  shell.set_setup_hook([ready]() -> Status {
    ready->send(true);
    return ok();
  });
  // The thread refers to the loop inside d.backend, so the backend may only be destroyed after
  // this thread has been joined.
  g_loop = std::thread([&shell] {
    runtime::set_current_thread_name("e2e-gtk-main");
    shell.run(shell_launch());
  });
  // The setup hook fills the slot from the running loop. After a timeout the thread and the
  // backend stay in place, and TearDown still ends them.
  if (!rx.recv_for(20s)) d.failure = "the shell's main loop did not start";
}

class DesktopEnvironment final : public ::testing::Environment {
 public:
  // The order matters: the loop is told to exit, its thread is joined, then the backend goes, and
  // last the session whose X server and buses it uses.
  void TearDown() override {
    Desktop& d = g_desktop;
    if (d.backend && g_loop.joinable()) {
      // The session bus goes away with the session; GLib ends a process whose
      // bus connection closes unless told otherwise.
      try {
        on_main([] {
          // GLib hands out one shared connection per process for this bus, so the setting reaches
          // its other users too; the unref gives back only the reference taken here.
          if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            g_dbus_connection_set_exit_on_close(bus, FALSE);
            g_object_unref(bus);
          }
        });
      } catch (const std::exception&) {
      }
      // Reached even when on_main threw, since a loop that was never told to exit would block the
      // join below.
      d.backend->loop().exit(0);
    }
    if (g_loop.joinable()) g_loop.join();
    d.backend.reset();
    // Anything started on the desktop that outlives it fails the program.
    if (d.session) {
      if (auto stopped = d.session->stop(); !stopped) ADD_FAILURE() << stopped.error().to_string();
      d.session.reset();
    }
  }
};

// The variable exists only to run the registration during static initialisation, before the tests
// start. GoogleTest owns the environment and deletes it.
[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

// A hang-up by the peer also counts as readable, because poll reports it unasked; the read that
// follows then returns 0.
bool readable_within(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

// Gives a connected socket that the caller must close, or -1. Failure is normal while the server
// has not yet bound its path, so TargetApp::start tries again.
int connect_to(const fs::path& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (fd < 0 || p.size() >= sizeof(address.sun_path)) return -1;
  std::memcpy(address.sun_path, p.c_str(), p.size() + 1);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// A start that recorded a failure still counts as done: later calls return the same strings and do
// not try again.
Desktop& desktop() {
  static std::once_flag started;
  std::call_once(started, start_desktop);
  return g_desktop;
}

// Needs a backend that opened. The audio host is declared first because the bundle is built from
// it, and so it is also destroyed after it.
platform::Platform& ports() {
  static sim::SimAudioHost audio;
  static platform::Platform bundle = desktop().backend->platform(audio);
  return bundle;
}

platform::AxRef ax_application(pid_t pid) {
  auto& accessibility = desktop().backend->accessibility();
  platform::AxRef app;
  // The predicate stores each answer in app, so a timeout leaves the null of the last lookup to be
  // returned.
  eventually([&] { return (app = accessibility.application(pid)) != nullptr; });
  return app;
}

platform::AxRef ax_focused_with_role(pid_t pid, const std::string& role) {
  auto& accessibility = desktop().backend->accessibility();
  const platform::AxRef app = ax_application(pid);
  if (!app) return nullptr;
  platform::AxRef focused;
  const bool settled = eventually([&] {
    focused = accessibility.element(app, platform::ax::kFocusedUIElement);
    return focused && accessibility.string_value(focused, platform::ax::kRole) == role;
  });
  // After a timeout focused may hold an element with another role, so the outcome of the wait
  // decides and not the pointer.
  return settled ? focused : nullptr;
}

// --- TargetApp ------------------------------------------------------------------

Result<std::unique_ptr<TargetApp>> TargetApp::start(const Options& options) {
  // Holds the control socket's path, so it is handed to the TargetApp and lives as long as that
  // does.
  auto dir = std::make_unique<testing::TempDir>();
  const fs::path control = dir->path() / "control";
  std::vector<std::string> args{"--control", control.string(), "--class", options.klass, "--title", options.title};
  if (options.dock_height > 0) {
    args.insert(args.end(), {"--dock", std::to_string(options.dock_height)});
  }
  OQ_TRY_ASSIGN(auto child, desktop().session->spawn(fs::path(ORVALQUIN_TEST_PROGRAM_DIR) / "gtk_target", args));
  int fd = -1;
  const bool connected = eventually(
      [&] {
        fd = connect_to(control);
        if (fd >= 0) return true;
        // A child that has ended, or whose status cannot be read, stops the wait early. That makes
        // connected true without a socket, hence the extra look at fd below.
        auto status = child.try_wait();
        return !status || status->has_value();
      },
      10s);
  if (!connected || fd < 0) return fail("gtk_target did not open its control socket");
  // From here the object owns the child, the socket and the folder, so a failure return below
  // cleans up through the destructor.
  std::unique_ptr<TargetApp> app(new TargetApp(std::move(child), fd, std::move(dir)));
  app->focus("entry");
  if (!eventually([&] { return app->state().value("active", false); }, 10s)) {
    return fail("gtk_target's window did not become active");
  }
  return app;
}

TargetApp::~TargetApp() {
  (void)exception_guard::run_guarded("~TargetApp", [this] { return call({{"cmd", "quit"}}); });
  // Closed whether or not the quit request was answered; stop_child then deals with the process
  // itself.
  if (fd_ >= 0) close(fd_);
  testing::DesktopSession::stop_child(child_);
}

Result<Json> TargetApp::call(const Json& request) {
  const std::string line = request.dump() + "\n";
  // Without MSG_NOSIGNAL, writing to a target that has gone would raise SIGPIPE and end the test
  // program.
  if (send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    return fail("gtk_target: control socket closed");
  }
  std::size_t newline = 0;
  // A read may bring part of a line or more than one, so bytes collect in pending_ across calls.
  // The five seconds apply to each read, not to the whole answer.
  while ((newline = pending_.find('\n')) == std::string::npos) {
    if (!readable_within(fd_, 5s)) return failf("gtk_target: no answer to {}", request.dump());
    char buffer[4096];
    const ssize_t n = read(fd_, buffer, sizeof(buffer));
    if (n <= 0) return fail("gtk_target: control socket closed");
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
  Json reply = Json::parse(pending_.substr(0, newline), nullptr, false);
  // With {"ok":true} and a newline in front, newline is 11: the reply is the first 11 bytes, and
  // 12 are erased so that the next call starts on a fresh line.
  pending_.erase(0, newline + 1);
  if (reply.is_discarded() || !reply.value("ok", false)) {
    return failf("gtk_target: {} failed: {}", request.dump(), reply.dump());
  }
  return reply;
}

// Turns an error into an exception, which lets the short commands below return plain values;
// GoogleTest reports one that escapes as a failure of the test.
Json TargetApp::must(const Json& request) {
  auto reply = call(request);
  if (!reply) throw std::runtime_error(reply.error().to_string());
  return *reply;
}

Json TargetApp::state() { return must({{"cmd", "state"}}); }
void TargetApp::focus(const std::string& widget) { must({{"cmd", "focus"}, {"widget", widget}}); }
void TargetApp::set(const std::string& widget, const std::string& text) {
  must({{"cmd", "set"}, {"widget", widget}, {"text", text}});
}
void TargetApp::select(const std::string& widget, int start, int end) {
  must({{"cmd", "select"}, {"widget", widget}, {"start", start}, {"end", end}});
}
void TargetApp::copy(const std::string& text) { must({{"cmd", "copy"}, {"text", text}}); }
std::optional<std::string> TargetApp::clipboard() {
  const Json reply = must({{"cmd", "clipboard"}});
  // An absent or null text means no text on the clipboard; an empty string is passed on as a
  // value.
  if (!reply.contains("text") || reply["text"].is_null()) return std::nullopt;
  return reply["text"].get<std::string>();
}
namespace {
// Two digits per byte, zero-padded: byte 10 becomes "0a", because clipboard_form reads the text
// back in pairs.
std::string hex_of(const std::string& bytes) {
  std::string out;
  for (const unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}
}  // namespace

// The bytes travel as hex because a JSON string can only carry valid Unicode text. When a target
// is listed twice, its last bytes win.
void TargetApp::copy_forms(const std::vector<std::pair<std::string, std::string>>& forms) {
  Json hex = Json::object();
  for (const auto& [target, bytes] : forms) hex[target] = hex_of(bytes);
  must({{"cmd", "copy_forms"}, {"forms", hex}});
}
std::optional<std::string> TargetApp::clipboard_form(const std::string& target) {
  const Json reply = must({{"cmd", "clipboard_form"}, {"target", target}});
  if (!reply.contains("hex") || reply["hex"].is_null()) return std::nullopt;
  const std::string hex = reply["hex"].get<std::string>();
  std::string bytes;
  // Each pair of digits is one byte: "4869" gives 0x48 and 0x69, the text "Hi".
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}
std::vector<std::string> TargetApp::keys() { return must({{"cmd", "keys"}})["keys"].get<std::vector<std::string>>(); }
void TargetApp::clear_keys() { must({{"cmd", "clear_keys"}}); }
void TargetApp::xtest_key(unsigned keycode, bool down) {
  must({{"cmd", "xtest"}, {"keycode", keycode}, {"down", down}});
}
unsigned TargetApp::keycode_of(const std::string& keysym) {
  return must({{"cmd", "keycode_of"}, {"keysym", keysym}})["keycode"].get<unsigned>();
}
void TargetApp::move_pointer(int x, int y) { must({{"cmd", "pointer"}, {"x", x}, {"y", y}}); }

// Asks the target for its whole state on each try. A widget missing from the answer reads as empty
// text, and a failed request throws out of the wait.
bool TargetApp::wait_for_text(const std::string& widget, const std::string& text, std::chrono::milliseconds timeout) {
  return eventually([&] { return state().value(widget, std::string()) == text; }, timeout);
}

}  // namespace orvalquin::e2e
