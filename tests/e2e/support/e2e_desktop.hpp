#pragma once
// The desktop every end-to-end test of this program runs on: one private X
// session (Xvfb, openbox, session and accessibility buses), the Linux backend of
// the ports opened on it, and the shell's GTK main loop running on a thread of
// its own, as the application's main thread. Started once per test program by a
// gtest environment; a test that needs it starts with REQUIRE_DESKTOP(), which
// skips only when Xvfb cannot start and fails on any other start-up trouble.
//
// The gtk_target application is started per test (TargetApp) and driven over
// its control socket.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dictation/context.hpp"
#include "platform/linux/linux_desktop.hpp"
#include "platform/platform.hpp"
#include "support/desktop_session.hpp"
#include "support/json.hpp"
#include "support/runtime.hpp"
#include "support/test_env.hpp"

namespace orvalquin::context {

// Readable failure messages for the context module's answers.
void PrintTo(const ScreenContext& c, std::ostream* os);
void PrintTo(const FrontmostApp& app, std::ostream* os);
void PrintTo(const CursorScreen& s, std::ostream* os);

}  // namespace orvalquin::context

namespace orvalquin::e2e {

using json::Json;
using namespace std::chrono_literals;

inline constexpr std::string_view kShellId = "org.orvalquin.EndToEnd";

// The launch of the application the tests run as: no windows, one id.
inline platform::ShellLaunch shell_launch() {
  platform::ShellLaunch launch;
  launch.identifier = std::string(kShellId);
  return launch;
}

struct Desktop {
  std::unique_ptr<testing::DesktopSession> session;
  std::unique_ptr<linux_desktop::LinuxDesktop> backend;
  // What the running shell was told by later launches of the same application.
  runtime::Guarded<std::vector<std::vector<std::string>>> second_launches;
  runtime::Guarded<std::vector<std::string>> second_launch_dirs;
  std::string skip_reason;  // Xvfb is not installed
  std::string failure;      // anything else went wrong
};

// The program's desktop (see REQUIRE_DESKTOP).
Desktop& desktop();

#define REQUIRE_DESKTOP()                                                                           \
  do {                                                                                              \
    if (!::orvalquin::e2e::desktop().skip_reason.empty())                                           \
      GTEST_SKIP() << "no X server for desktop tests: " << ::orvalquin::e2e::desktop().skip_reason; \
    ASSERT_TRUE(::orvalquin::e2e::desktop().failure.empty())                                        \
        << "desktop session did not start: " << ::orvalquin::e2e::desktop().failure;                \
  } while (false)

// Runs `fn` on the shell's main thread and waits for its result (at most 10 s).
template <class F>
runtime::ReplyOf<F> on_main(F fn) {
  auto rx = runtime::run_on_main(desktop().backend->loop(), std::move(fn));
  if (!rx) throw std::runtime_error("main loop unreachable: " + rx.error().to_string());
  auto value = rx->recv_for(10s);
  if (!value) throw std::runtime_error("main-thread call did not answer");
  return std::move(*value);
}

using testing::eventually;

// The backend's ports as the one bundle the core modules take. Recording is
// never exercised here, so the audio host is a silent stand-in.
platform::Platform& ports();

// The accessibility element of the application with this process id, once it
// has registered on the bus; null when it never does.
platform::AxRef ax_application(pid_t pid);

// The focused element of that application once it has the given role (the
// focus reaches the bus a little after the widget takes it); null otherwise.
platform::AxRef ax_focused_with_role(pid_t pid, const std::string& role);

// The gtk_target test application, driven over its control socket.
class TargetApp {
 public:
  struct Options {
    std::string klass = "OrvalquinTarget";
    std::string title = "Orvalquin Target";
    int dock_height = 0;
  };
  // Starts it in the session and waits until its window is the active one.
  static Result<std::unique_ptr<TargetApp>> start(const Options& options);
  static Result<std::unique_ptr<TargetApp>> start() { return start(Options{}); }
  ~TargetApp();

  [[nodiscard]] pid_t pid() const { return child_.pid(); }

  // One command; its answer (an error when it says ok: false or does not come).
  Result<Json> call(const Json& request);

  Json state();
  void focus(const std::string& widget);
  void set(const std::string& widget, const std::string& text);
  void select(const std::string& widget, int start, int end);
  void copy(const std::string& text);
  std::optional<std::string> clipboard();
  // Owns the clipboard offering each target (a MIME type, "UTF8_STRING") with its bytes.
  void copy_forms(const std::vector<std::pair<std::string, std::string>>& forms);
  // The bytes the clipboard's owner gives for `target`; none when it has no such form.
  std::optional<std::string> clipboard_form(const std::string& target);
  std::vector<std::string> keys();
  void clear_keys();
  void xtest_key(unsigned keycode, bool down);
  unsigned keycode_of(const std::string& keysym);
  void move_pointer(int x, int y);

  // Waits until the widget's text (from the application itself) equals `text`.
  bool wait_for_text(const std::string& widget, const std::string& text, std::chrono::milliseconds timeout = 15s);

 private:
  TargetApp(child_process::Child child, int fd, std::unique_ptr<testing::TempDir> dir)
      : child_(std::move(child)), fd_(fd), dir_(std::move(dir)) {}
  Json must(const Json& request);

  child_process::Child child_;
  int fd_ = -1;
  std::string pending_;
  std::unique_ptr<testing::TempDir> dir_;
};

}  // namespace orvalquin::e2e
