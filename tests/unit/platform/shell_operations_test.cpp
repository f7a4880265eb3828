/*
 * Runs the shell's own operations as a page would call them and checks their effect on the
 * simulated windows, address opener and loop. A call passes the permission check, is given to the
 * ShellOperations set on the web views, and is answered once the loop has been pumped. The fixture
 * grants the tested keys to main and overlay, so a refusal seen here comes from the operation
 * itself. The web views hold a plain pointer to the operations, which has to be cleared before
 * these are destroyed.
 */
#include "platform/shell_operations.hpp"

#include <gtest/gtest.h>

#include "platform/sim/sim_desktop.hpp"
#include "unit/platform/granted_pages.hpp"

namespace orvalquin::platform {
namespace {

using json::Json;

class ShellOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desk.windows().add_window(WindowDef{.label = "main", .visible = false});
    desk.windows().add_window(WindowDef{.label = "overlay"});
    // "set_title" and "plugin:store|get" are granted on purpose without there being such
    // operations, so that calling them shows the "not available" answer.
    desk.web_views().configure(testing::pages_granting(
        {"plugin:window|show", "plugin:window|set_focus", "plugin:window|is_focused", "plugin:window|set_size",
         "plugin:window|set_title", "plugin:shell|open", "plugin:app|version", "plugin:app|name",
         "plugin:deep-link|get_current", "plugin:process|restart", "plugin:store|get"}));
    desk.web_views().set_shell_operations(&operations);
  }
  // `operations` is declared after `desk` and so is destroyed first; without this the desktop
  // would be left with a dangling pointer.
  void TearDown() override { desk.web_views().set_shell_operations(nullptr); }
  CommandResult call(std::string key, Json args = Json::object(), std::string window = "main") {
    auto rx = desk.web_views().invoke(std::move(key), std::move(args), std::move(window));
    // Work queued on the simulated loop runs only while it is pumped, and nothing else here pumps
    // it. Waiting for the reply first could use up the whole 5 s.
    desk.loop().pump();
    auto reply = rx.recv_for(std::chrono::seconds(5));
    if (!reply) return std::unexpected(std::string("no reply"));
    return *reply;
  }
  sim::SimDesktop desk;
  DeepLinks links{"orvalquin"};
  // Refers to the desktop's parts and to `links`, so it has to stay declared below both.
  ShellOperations operations{{.windows = desk.windows(),
                              .loop = desk.loop(),
                              .urls = desk.urls(),
                              .deep_links = links,
                              .app = {"Orvalquin", "0.1.16", "app.orvalquin.desktop"},
                              .restart_drops = {"--autostart"}}};
};

TEST_F(ShellOperationsTest, WindowOperationsActOnTheNamedWindowOrTheCaller) {
  // The label wins over the caller: overlay asks, and main, which started hidden, is shown.
  ASSERT_TRUE(call("plugin:window|show", {{"label", "main"}}, "overlay"));
  EXPECT_TRUE(desk.windows().window("main")->visible);
  ASSERT_TRUE(call("plugin:window|set_focus", Json::object(), "main"));
  EXPECT_TRUE(desk.windows().window("main")->focused);
  EXPECT_EQ(*call("plugin:window|is_focused"), true);
  // With no label the calling window is resized. Whole and fractional JSON numbers are both taken.
  ASSERT_TRUE(call("plugin:window|set_size", {{"width", 320.0}, {"height", 200}}, "overlay"));
  EXPECT_EQ(desk.windows().window("overlay")->size, (LogicalSize{320, 200}));
  EXPECT_EQ(call("plugin:window|show", {{"label", "settings"}}).error(), "window not found: settings");
  EXPECT_EQ(call("plugin:window|set_size", {{"width", "wide"}}).error(), "missing or invalid argument `width`");
  EXPECT_EQ(call("plugin:window|set_title", {{"title", "x"}}).error(),
            "plugin:window|set_title is not available in this application");
}

TEST_F(ShellOperationsTest, OnlyWebAndMailAddressesAreOpened) {
  struct Case {
    const char* url;
    bool opened;
  };
  const Case cases[] = {
      {"https://accounts.example.com/o/oauth2/auth?x=1", true},
      {"mailto:help@orvalquin.app", true},
      {"HTTPS://example.com", true},
      {"http://example.com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"orvalquin://auth?code=1", false},
      {"https://", false},
      {"mailto:", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto reply = call("plugin:shell|open", {{"path", c.url}});
    EXPECT_EQ(reply.has_value(), c.opened) << c.url;
  }
  // The opener got the three accepted addresses unchanged, capitals included, and none of the
  // refused ones.
  EXPECT_EQ(desk.urls().opened(), (std::vector<std::string>{"https://accounts.example.com/o/oauth2/auth?x=1",
                                                            "mailto:help@orvalquin.app", "HTTPS://example.com"}));
}

TEST_F(ShellOperationsTest, AppInformationDeepLinksAndRestart) {
  EXPECT_EQ(*call("plugin:app|version"), "0.1.16");
  EXPECT_EQ(*call("plugin:app|name"), "Orvalquin");
  EXPECT_EQ(*call("plugin:deep-link|get_current"), nullptr);
  // Picks the application's links out of a launch's arguments, matching the scheme in any case and
  // dropping the rest.
  EXPECT_EQ(links.take({"--autostart", "ORVALQUIN://auth?code=1", "https://x"}),
            std::vector<std::string>{"ORVALQUIN://auth?code=1"});
  // A launch without links leaves the earlier one in place, as the next call shows.
  EXPECT_TRUE(links.take({"--autostart"}).empty());
  EXPECT_EQ(*call("plugin:deep-link|get_current"), Json::array({"ORVALQUIN://auth?code=1"}));
  // Once handed out, a link's secrets are not given again, to either window.
  EXPECT_EQ(*call("plugin:deep-link|get_current", Json::object(), "overlay"), Json::array({"orvalquin://auth"}));
  EXPECT_EQ(*call("plugin:deep-link|get_current"), Json::array({"orvalquin://auth"}));
  // A later launch's links, once the pages were sent them.
  links.take({"orvalquin://auth/cb?access_token=a&refresh_token=r", "orvalquin://u:p@other:7#x"});
  links.mark_handed_over();
  EXPECT_EQ(*call("plugin:deep-link|get_current"), Json::array({"orvalquin://auth", "orvalquin://other"}));

  // Invoked directly because the test looks at the loop's restart request and does not wait for a
  // reply, as `call` would.
  auto rx = desk.web_views().invoke("plugin:process|restart", Json::object());
  desk.loop().pump();
  EXPECT_TRUE(desk.loop().restart_requested());
  EXPECT_EQ(call("plugin:store|get").error(), "plugin:store|get is not available in this application");
}

}  // namespace
}  // namespace orvalquin::platform
