// The backend on a machine without a desktop: every part fails cleanly and says
// why, instead of ending the process (Xlib, GTK and the accessibility library all
// would by default).

#include <gtest/gtest.h>

#include "platform/absent.hpp"
#include "platform/linux/atspi_accessibility.hpp"
#include "platform/linux/gtk_event_loop.hpp"
#include "platform/linux/gtk_tray.hpp"
#include "platform/linux/linux_desktop.hpp"
#include "support/log.hpp"
#include "support/log_lines.hpp"
#include "support/test_env.hpp"

namespace orvalquin::linux_desktop {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;

// Makes each test see a machine without a display or session bus, even when the tests run inside a
// real desktop session.
class NoDesktop : public ::testing::Test {
 protected:
  // Runs before the test body, so the environment is in place before any desktop object is built.
  // Pinning GDK to X11 keeps it from trying another backend, and the bus address names a socket
  // path that should not exist.
  NoDesktop() {
    env_.set("DISPLAY", std::nullopt)
        .set("WAYLAND_DISPLAY", std::nullopt)
        .set("GDK_BACKEND", "x11")
        .set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvalquin-test-bus");
  }
  ScopedEnv env_;
};

TEST_F(NoDesktop, TheBackendDoesNotOpen) {
  auto desktop = LinuxDesktop::open();
  ASSERT_FALSE(desktop);
  EXPECT_NE(desktop.error().to_string().find("DISPLAY is not set"), std::string::npos) << desktop.error().to_string();
}

TEST_F(NoDesktop, TheShellLoopEndsAtOnceAndRefusesWorkAfterwards) {
  log::Capture logs;
  GtkEventLoop shell;
  auto [tx, rx] = runtime::one_slot<int>();
  // The sender is shared between this test and the queued closure, so the channel closes once both
  // have let go.
  auto queued = std::make_shared<runtime::Sender<int>>(std::move(tx));
  ASSERT_TRUE(shell.post_to_main([queued] { queued->send(1); }));

  platform::ShellLaunch launch;
  launch.identifier = "org.orvalquin.UnitTest";
  // The failure comes back as an exit status, which shows that a missing display did not end the
  // process.
  EXPECT_EQ(shell.run(launch), 1);
  EXPECT_TRUE(logs.contains(log::Level::Error, testing::lead(kNoDisplayLine)));
  // Gives up the test's own share. While it was held, the receiver could not see the channel
  // close, even with the closure gone.
  queued.reset();
  // The closure queued before the loop never ran, and its waiter is told so.
  EXPECT_EQ(rx.recv_for(1s).error(), runtime::RecvError::Closed);
  auto late = shell.post_to_main([] {});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "the main loop has ended");
}

TEST_F(NoDesktop, WindowCallsFailNamingTheWindow) {
  platform::AbsentWindows windows("windows are not available on this desktop yet");
  EXPECT_FALSE(windows.has_window("overlay"));
  auto shown = windows.show("overlay");
  ASSERT_FALSE(shown);
  EXPECT_NE(shown.error().message().find("\"overlay\""), std::string::npos);
  platform::AbsentWebViews web_views("web views are not available on this desktop yet");
  EXPECT_FALSE(web_views.emit("dictation://state", platform::Json::object()));
  GtkEventLoop loop;
  GtkTray tray(loop);
  EXPECT_FALSE(tray.install({}, {}, {}));
}

TEST_F(NoDesktop, AccessibilityWithoutABusAnswersNothing) {
  // Set up before the accessibility object, so a warning logged during its construction is counted
  // too.
  log::Capture logs;
  // The budgets are short to keep the test quick, while the hour before reconnecting rules out a
  // second attempt, and with it a second warning, during the test.
  AtspiAccessibility accessibility(
      {.call_timeout = 200ms, .search_budget = 200ms, .max_nodes = 10, .max_depth = 4, .reconnect_after = 1h});
  EXPECT_FALSE(accessibility.bus_reachable());
  // A missing bus shows as null or an empty optional, and null elements are accepted as input, so
  // callers can pass one failed lookup on to the next.
  EXPECT_EQ(accessibility.application(4242), nullptr);
  EXPECT_EQ(accessibility.element(nullptr, platform::ax::kFocusedUIElement), nullptr);
  EXPECT_EQ(accessibility.string_value(nullptr, platform::ax::kValue), std::nullopt);
  // One warning, not one per call.
  int warnings = 0;
  for (const auto& record : logs.records()) {
    if (record.level == log::Level::Warn && record.message.find("accessibility bus") != std::string::npos) ++warnings;
  }
  EXPECT_EQ(warnings, 1);
}

}  // namespace
}  // namespace orvalquin::linux_desktop
