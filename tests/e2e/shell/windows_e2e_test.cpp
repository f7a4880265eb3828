// The application's two windows for real: WebKitGTK views showing the embedded
// pages, driven through WebKitWebDriver as a page would use them. Calls reach the
// command handler and the shell's own operations under the permission set;
// events reach the listening pages; a second launch hands its link to the pages.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/support/app_under_test.hpp"
#include "e2e/support/e2e_desktop.hpp"
#include "startup/lifecycle.hpp"
#include "support/desktop_session.hpp"

namespace orvalquin::e2e {
namespace {

using namespace std::chrono_literals;

// The output of a program run in the session (xprop, xwininfo), "" when it fails.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

class WindowsE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DESKTOP();
    auto started = AppUnderTest::start(*desktop().session, {.args = {"--autostart"}});
    ASSERT_TRUE(started) << started.error().to_string();
    app = std::move(*started);
  }
  std::unique_ptr<AppUnderTest> app;
};

TEST_F(WindowsE2e, APageCallsACommandAndGetsItsReply) {
  ASSERT_TRUE(app->use("main"));
  auto settings = app->invoke("get_settings");
  ASSERT_TRUE(settings) << settings.error().to_string() << "\n" << app->log();
  ASSERT_TRUE(settings->is_object()) << settings->dump();
  EXPECT_EQ((*settings)["hotkeys"], Json::array({"RightAlt"}));

  auto unknown = app->invoke("get_setting");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "Command get_setting not found");

  auto bad = app->invoke("save_settings", Json{{"patches", Json::object()}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "invalid args `patch` for command `save_settings`: command save_settings missing required key patch");

  // A view made to show another page keeps the message handler, but not the commands.
  ASSERT_TRUE(app->driver().execute("window.location.href = 'about:blank';"));
  ASSERT_TRUE(eventually([&] {
    auto url = app->driver().execute("return document.URL;");
    return url && *url == "about:blank";
  }));
  auto foreign = app->invoke("list_history", Json{{"limit", 5}});
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message(),
            "Command list_history refused: the calling page is not one of the application's own");
  EXPECT_TRUE(app->wait_for_log("a command from a page outside the application in main was refused (origin about:)"))
      << app->log();
}

TEST_F(WindowsE2e, ShellOperationsOutsideThePermissionSetAreRefused) {
  for (const char* window : {"main", "overlay"}) {
    ASSERT_TRUE(app->use(window));
    for (const char* key : {"plugin:os|arch", "plugin:dialog|message", "plugin:global-shortcut|register_all"}) {
      auto refused = app->invoke(key);
      ASSERT_FALSE(refused) << key;
      EXPECT_EQ(refused.error().message(), fmt::format("Command {} not allowed by ACL", key)) << window;
    }
    auto version = app->invoke("plugin:app|version");
    ASSERT_TRUE(version) << version.error().to_string();
    EXPECT_EQ(*version, "0.1.16");
    auto platform = app->driver().execute("return window.__ORVALQUIN__.platform;");
    ASSERT_TRUE(platform);
    EXPECT_EQ(*platform, "linux");
  }
  // Granted but not part of this application: said so, never faked.
  ASSERT_TRUE(app->use("main"));
  auto store = app->invoke("plugin:store|get", Json{{"key", "x"}});
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message(), "plugin:store|get is not available in this application");
  // Only web and mail addresses are handed to the desktop.
  auto file = app->invoke("plugin:shell|open", Json{{"path", "file:///etc/passwd"}});
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().message().find("only https: and mailto:"), std::string::npos) << file.error().message();
}

TEST_F(WindowsE2e, EventsReachTheWindowsThatListen) {
  for (const char* window : {"main", "overlay"}) {
    ASSERT_TRUE(app->use(window));
    ASSERT_TRUE(app->listen("local-model://status"));
    ASSERT_TRUE(app->listen("test://to-main"));
  }
  // A native event to every window: deleting the (absent) speech model reports its status.
  ASSERT_TRUE(app->use("main"));
  ASSERT_TRUE(app->invoke("delete_local_model"));
  for (const char* window : {"main", "overlay"}) {
    ASSERT_TRUE(app->use(window));
    auto seen = app->wait_for_events("local-model://status", 1);
    ASSERT_TRUE(seen) << seen.error().to_string();
    EXPECT_EQ((*seen)[0]["state"], "notDownloaded") << window;
  }
  // To one window only.
  ASSERT_TRUE(app->use("overlay"));
  ASSERT_TRUE(
      app->invoke("plugin:event|emit_to", Json{{"target", "main"}, {"event", "test://to-main"}, {"payload", 7}}));
  ASSERT_TRUE(app->use("main"));
  auto in_main = app->wait_for_events("test://to-main", 1);
  ASSERT_TRUE(in_main) << in_main.error().to_string();
  EXPECT_EQ(*in_main, std::vector<Json>{7});
  // The overlay asked after main had its delivery: nothing came to it.
  ASSERT_TRUE(app->use("overlay"));
  auto in_overlay = app->events("test://to-main");
  ASSERT_TRUE(in_overlay);
  EXPECT_TRUE(in_overlay->empty());
}

TEST_F(WindowsE2e, EventPayloadsReachThePageUnchangedAndInOrder) {
  ASSERT_TRUE(app->use("main"));
  ASSERT_TRUE(app->listen("test://awkward"));
  const std::vector<Json> payloads = {
      R"(she said "no" and 'yes' \ back\slash)",
      "</script><script>document.title = 'broken'</script>",
      "line\u2028separator\u2029paragraph",
      std::string("nul:") + '\0' + " tab\t newline\n",
      Json{{"nested", Json::array({nullptr, true, -1.5, "🎙"})}},
      std::string(1 << 20, 'x'),
      nullptr,
  };
  for (const Json& payload : payloads) {
    ASSERT_TRUE(app->invoke("plugin:event|emit", Json{{"event", "test://awkward"}, {"payload", payload}}));
  }
  auto seen = app->wait_for_events("test://awkward", payloads.size());
  ASSERT_TRUE(seen) << seen.error().to_string();
  ASSERT_EQ(seen->size(), payloads.size());
  for (std::size_t i = 0; i < payloads.size(); ++i) EXPECT_EQ((*seen)[i], payloads[i]) << "payload " << i;
}

TEST_F(WindowsE2e, ASecondLaunchHandsItsLinkToThePages) {
  ASSERT_TRUE(app->use("main"));
  ASSERT_TRUE(app->listen("deep-link://new-url"));
  const std::string link = "orvalquin://auth?code=secret-code-123";
  auto second = desktop().session->run(ORVALQUIN_APP_PATH, {link}, 15s);
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_TRUE(second->success()) << second->to_string();
  auto urls = app->wait_for_events("deep-link://new-url", 1);
  ASSERT_TRUE(urls) << urls.error().to_string() << "\n" << app->log();
  EXPECT_EQ((*urls)[0], Json::array({link}));
  // Handed to the pages, the link's code cannot be fetched again.
  auto current = app->invoke("plugin:deep-link|get_current");
  ASSERT_TRUE(current);
  EXPECT_EQ(*current, Json::array({"orvalquin://auth"}));
  // The log names the link's scheme and host only: it carries a sign-in code.
  EXPECT_TRUE(app->wait_for_log(fmt::format(startup::kSecondLaunchLine, "1 argument, link orvalquin://auth")))
      << app->log();
  EXPECT_EQ(app->log().find("secret-code-123"), std::string::npos);
}

TEST_F(WindowsE2e, TheOverlayIsATransparentUndecoratedWindowThatTakesNoFocus) {
  auto target = TargetApp::start();
  ASSERT_TRUE(target) << target.error().to_string();
  // Nobody is signed in, so the main window comes forward once its page has started;
  // the target goes back in front after that.
  ASSERT_TRUE(app->wait_for_main_forward());
  (*target)->focus("entry");
  ASSERT_TRUE(eventually([&] { return (*target)->state().value("active", false); }));
  // GTK can call its window active before the window manager names it on the
  // root window: wait for the window manager too.
  ASSERT_TRUE(testing::wait_until(
      [&] { return output_of("xdotool getactivewindow getwindowname") == "Orvalquin Target\n"; }, 5s));
  const std::string active_before = output_of("xprop -root _NET_ACTIVE_WINDOW");

  ASSERT_TRUE(app->use("overlay"));
  ASSERT_TRUE(app->invoke("plugin:window|show", Json{{"label", "overlay"}}));
  const std::string id = [&] {
    std::string found;
    testing::wait_until(
        [&] {
          found = output_of("xdotool search --onlyvisible --name '^Orvalquin Overlay$' | head -1");
          return !found.empty();
        },
        5s);
    while (!found.empty() && (found.back() == '\n')) found.pop_back();
    return found;
  }();
  ASSERT_FALSE(id.empty()) << "the overlay never became visible";
  EXPECT_NE(output_of("xwininfo -id " + id).find("Depth: 32"), std::string::npos) << "not an RGBA window";
  const std::string hints = output_of("xprop -id " + id + " _MOTIF_WM_HINTS");
  EXPECT_NE(hints.find("0x2, 0x0, 0x0"), std::string::npos) << "decorated: " << hints;
  // Shown, it left the focus where it was.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(output_of("xprop -root _NET_ACTIVE_WINDOW"), active_before);
}

}  // namespace
}  // namespace orvalquin::e2e
