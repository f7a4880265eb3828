// Where a page's call goes, as every backend routes it: the permission check of the
// shell's own operations by window and page, the command handler and its "not
// found", and the pages' event listeners. Driven through the simulated web views,
// which route with the same piece as the desktop.

#include "platform/page_router.hpp"

#include <gtest/gtest.h>

#include "platform/sim/sim_desktop.hpp"
#include "support/log.hpp"
#include "unit/platform/granted_pages.hpp"

namespace orvalquin::platform {
namespace {

using json::Json;
using namespace std::chrono_literals;

constexpr std::string_view kOwnPage = "orvalquin-app://localhost/index.html";

// Each test gets a new desktop, so the recorded commands, the listeners and the deliveries start
// empty. SetUp installs the grants and a handler that knows a single command, "echo"; the tests
// then act as a page through `call` and `listen`.
class PageRouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // "plugin:event|once" is granted although the shell does not offer it. That way its refusal in
    // the malformed calls test comes from the operation lookup and not from the permission check.
    WebContent content = testing::pages_granting({"plugin:app|version", "plugin:event|listen", "plugin:event|unlisten",
                                                  "plugin:event|emit", "plugin:event|emit_to", "plugin:event|once"});
    // Pages served from this origin count as the application's own too, with the port compared in
    // full: 1420 passes and 14200 does not.
    content.dev_url = "http://127.0.0.1:1420";
    desk.web_views().configure(content);
    // Returning false tells the router that the name is unknown, which the page sees as "Command
    // ... not found". Returning true means the call was taken, so the reply has to be resolved by
    // then or later.
    desk.web_views().set_command_handler([this](CommandCall& call) {
      if (call.name != "echo") return false;
      // Recorded before the answer, so a test can prove from an empty list that a refused command
      // never got as far as the handler.
      calls.push_back(call.window);
      call.reply.resolve(call.args);
      return true;
    });
  }
  // Sends the call as the page now shown in `window` and waits for its answer. A missing answer
  // becomes the error "no reply" after 5 s, so a test fails on a comparison and does not hang.
  CommandResult call(std::string cmd, Json args = Json::object(), std::string window = "main") {
    auto reply = desk.web_views().invoke(std::move(cmd), std::move(args), std::move(window)).recv_for(5s);
    if (!reply) return std::unexpected(std::string("no reply"));
    return *reply;
  }
  // Registers a listener as the page in `window` and returns the id that unlisten and the
  // deliveries refer to. A refused registration gives -1, which the test's check for a positive id
  // catches.
  std::int64_t listen(std::string window, std::string event) {
    auto id = call("plugin:event|listen", {{"event", std::move(event)}, {"handler", 1}}, std::move(window));
    return id ? id->get<std::int64_t>() : -1;
  }

  sim::SimDesktop desk;
  std::vector<std::string> calls;
};

TEST_F(PageRouterTest, ShellOperationsNeedAGrantForTheWindowAndAnOwnPage) {
  struct Case {
    std::string key;
    std::string window;
    std::string page;  // empty: the application's own page
    bool allowed;
  };
  // The near misses at the end guard against comparing by prefix: "localhost.example.com" starts
  // with the own host, and port 14200 starts with 1420. "settings" fails because the grants name
  // main and overlay, and the os and dialog keys fail because they were not granted.
  const Case cases[] = {
      {"plugin:app|version", "main", "", true},
      {"plugin:app|version", "overlay", "", true},
      {"plugin:app|version", "settings", "", false},
      {"plugin:os|arch", "main", "", false},
      {"plugin:dialog|message", "overlay", "", false},
      {"plugin:app|version", "main", "http://127.0.0.1:1420/index.html", true},
      {"plugin:app|version", "main", "about:blank", false},
      {"plugin:app|version", "main", "https://example.com/", false},
      {"plugin:app|version", "main", "orvalquin-app://localhost.example.com/index.html", false},
      {"plugin:app|version", "main", "http://127.0.0.1:14200/index.html", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " from " + c.window + " at " + c.page);
    // A window keeps its page from one case to the next, so the address is set again each time,
    // also for the own page.
    desk.web_views().navigate(c.window, c.page.empty() ? std::string(kOwnPage) : c.page);
    const auto reply = call(c.key, Json::object(), c.window);
    ASSERT_FALSE(reply);
    // Granted, it reaches the shell's operations, of which this test has none.
    EXPECT_EQ(reply.error(), c.allowed ? fmt::format("{} is not available in this application", c.key)
                                       : fmt::format("Command {} not allowed by ACL", c.key));
  }
}

TEST(PageRouterAcl, CapabilitiesGrantByWindowPatternAndPageOrigin) {
  // One key for the main window's own pages, one for any window matching a
  // pattern, and one that pages outside the application may call too.
  WebContent content;
  // The number beside each key is the index of the capability that grants it. "plugin:app|version"
  // is listed with 0 and 1, so either capability is enough: main gets it through "main-only" and
  // overlay through "over*".
  content.acl = ShellAcl(
      {
          {.identifier = "main-only", .windows = {"main"}, .local = true},
          {.identifier = "over-pattern", .windows = {"over*", "side?"}, .local = true},
          {.identifier = "any-page", .windows = {"*"}, .local = false},
      },
      {{"plugin:app|version", 0}, {"plugin:app|name", 1}, {"plugin:opener|open_url", 2}, {"plugin:app|version", 1}});
  sim::SimDesktop desk;
  desk.web_views().configure(content);
  struct Case {
    std::string key;
    std::string window;
    bool own_page;
    bool allowed;
  };
  // "?" stands for exactly one character, so "side1" matches "side?" and "side12" does not. A
  // pattern without wildcards has to equal the whole label, which is why "main2" gets nothing from
  // "main".
  const Case cases[] = {
      {"plugin:app|version", "main", true, true},     // main-only
      {"plugin:app|version", "overlay", true, true},  // the same key through the pattern's capability
      {"plugin:app|version", "main2", true, false},
      {"plugin:app|name", "overlay", true, true},
      {"plugin:app|name", "side1", true, true},
      {"plugin:app|name", "side12", true, false},
      {"plugin:app|name", "main", true, false},
      {"plugin:app|name", "overlay", false, false},  // granted to the application's own pages only
      {"plugin:opener|open_url", "settings", true, true},
      {"plugin:opener|open_url", "main", false, true},  // granted to any page
      {"plugin:app|Version", "main", true, false},      // keys match exactly
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} from {} ({})", c.key, c.window, c.own_page ? "own page" : "about:blank"));
    desk.web_views().navigate(c.window, c.own_page ? std::string(kOwnPage) : "about:blank");
    const auto reply = desk.web_views().invoke(c.key, Json::object(), c.window).recv_for(5s);
    // The outer result says that an answer arrived, the inner one what it was. No shell operations
    // are set on this desktop, so even an allowed call ends in an error.
    ASSERT_TRUE(reply);
    ASSERT_FALSE(*reply);
    EXPECT_EQ(reply->error(), c.allowed ? fmt::format("{} is not available in this application", c.key)
                                        : fmt::format("Command {} not allowed by ACL", c.key));
  }
}

TEST_F(PageRouterTest, CommandsGoToTheHandlerAndUnknownNamesAreNotFound) {
  EXPECT_EQ(call("echo", {{"a", 1}}, "overlay"), (CommandResult{Json{{"a", 1}}}));
  EXPECT_EQ(call("echo", nullptr), (CommandResult{Json::object()}));  // no arguments: an empty object
  // The second call named no window and therefore counts as coming from main.
  EXPECT_EQ(calls, (std::vector<std::string>{"overlay", "main"}));
  EXPECT_EQ(call("Echo").error(), "Command Echo not found");
  // Without the colon and an operation, "plugin" is an ordinary command name: it goes to the
  // handler and is not judged by the permission check.
  EXPECT_EQ(call("plugin").error(), "Command plugin not found");

  // `post` hands over the raw message, which makes it possible to send what `invoke` cannot: a
  // bare string, an object without "cmd", a "cmd" that is a number, and null.
  for (const Json& message : {Json("echo"), Json{{"args", Json::object()}}, Json{{"cmd", 7}}, Json()}) {
    auto reply = desk.web_views().post(message).recv_for(5s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->error(), "invalid message: expected {cmd, args}") << message.dump();
  }
}

TEST_F(PageRouterTest, CommandsAreTakenOnlyFromTheApplicationsOwnPages) {
  struct Case {
    std::string page;
    bool taken;
    std::string logged_origin;
  };
  // The logged origin keeps scheme, host and port. From the example.com address with port 8443,
  // the user name, password, path, query and fragment are all dropped, because sign-in addresses
  // carry codes and tokens there.
  const Case cases[] = {
      {std::string(kOwnPage), true, ""},
      {"orvalquin-app://localhost/index.html?window=overlay#/history", true, ""},
      {"http://127.0.0.1:1420/index.html", true, ""},
      {"about:blank", false, "about:"},
      {"https://user:pw@example.com:8443/cb?code=secret-1#access_token=secret-2", false, "https://example.com:8443"},
      {"orvalquin-app://localhost.example.com/index.html", false, "orvalquin-app://localhost.example.com"},
      {"orvalquin-app://localhost", false, "orvalquin-app://localhost"},
      {"", false, "(no address)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    desk.web_views().navigate("main", c.page);
    // The handler's list grows over the whole test, so it is emptied to make the later check speak
    // for this case alone.
    calls.clear();
    log::Capture logs;
    const auto reply = call("echo", {{"limit", 5}});
    if (c.taken) {
      EXPECT_EQ(reply, (CommandResult{Json{{"limit", 5}}}));
      EXPECT_TRUE(logs.records().empty());
      continue;
    }
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Command echo refused: the calling page is not one of the application's own");
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(logs.contains(
        log::Level::Warn,
        fmt::format("a command from a page outside the application in main was refused (origin {})", c.logged_origin)));
    // Looks through every message and not just the expected warning, so that a second log line
    // could not leak the query or the fragment either.
    for (const auto& message : logs.messages()) EXPECT_EQ(message.find("secret"), std::string::npos) << message;
  }
  // The shell's own operations say so too, with the permission check's refusal.
  desk.web_views().navigate("overlay", "about:blank");
  log::Capture logs;
  // The overlay holds a grant for this key, so the page's address is what gets the call refused.
  EXPECT_EQ(call("plugin:app|version", Json::object(), "overlay").error(),
            "Command plugin:app|version not allowed by ACL");
  EXPECT_TRUE(logs.contains(log::Level::Warn, "an operation from a page outside the application in overlay"));
}

TEST_F(PageRouterTest, EventsReachTheWindowsWhosePagesListen) {
  const auto main_status = listen("main", "local-model://status");
  // A second listener for the same event in the same window gets an id of its own. The two share
  // one delivery, which carries both ids.
  const auto main_again = listen("main", "local-model://status");
  const auto overlay_status = listen("overlay", "local-model://status");
  const auto main_note = listen("main", "test://note");
  ASSERT_GT(main_status, 0);
  EXPECT_NE(main_status, main_again);

  // This is the application's side of the web views, while `desk.web_views()` plays the pages and
  // records what reached them.
  auto& views = desk.platform().web_views;
  ASSERT_TRUE(views.emit("local-model://status", Json{{"state", "notDownloaded"}}));
  ASSERT_TRUE(views.emit_to("overlay", "local-model://status", 1));
  // An event without listeners is still emitted successfully; it merely adds no delivery.
  ASSERT_TRUE(views.emit("nobody://listens", 2));
  // From a page: to one window, to every window.
  ASSERT_TRUE(call("plugin:event|emit_to", {{"target", "main"}, {"event", "test://note"}, {"payload", 7}}, "overlay"));
  ASSERT_TRUE(call("plugin:event|emit", {{"event", "test://note"}, {"payload", 8}}, "overlay"));
  // The first emit makes two deliveries, one per listening window. The emit to overlay makes one,
  // and the two events sent by the overlay's page each make one in main, five in all.
  EXPECT_EQ(desk.web_views().deliveries(),
            (std::vector<EventDelivery>{
                {"main", "local-model://status", {main_status, main_again}, {{"state", "notDownloaded"}}},
                {"overlay", "local-model://status", {overlay_status}, {{"state", "notDownloaded"}}},
                {"overlay", "local-model://status", {overlay_status}, 1},
                {"main", "test://note", {main_note}, 7},
                {"main", "test://note", {main_note}, 8},
            }));

  // A listener removed, and a page replaced, hear nothing more.
  ASSERT_TRUE(call("plugin:event|unlisten", {{"event", "local-model://status"}, {"eventId", main_again}}, "main"));
  // The new page is also one of the application's own, yet the listeners of the page it replaces
  // are gone.
  desk.web_views().navigate("overlay", std::string(kOwnPage) + "?window=overlay");
  const auto before = desk.web_views().deliveries().size();
  ASSERT_TRUE(views.emit("local-model://status", 3));
  const auto after = desk.web_views().deliveries();
  // Five deliveries become six: only main still listens, and only with its first listener.
  ASSERT_EQ(after.size(), before + 1);
  EXPECT_EQ(after.back(), (EventDelivery{"main", "local-model://status", {main_status}, 3}));
}

TEST_F(PageRouterTest, MalformedEventCallsAreRefused) {
  EXPECT_EQ(call("plugin:event|listen", {{"event", "bad name"}, {"handler", 1}}).error(),
            "invalid args `event`: event names are letters, digits and \"-/:_\"");
  EXPECT_EQ(call("plugin:event|listen", {{"handler", 1}}).error(),
            "invalid args `event`: event names are letters, digits and \"-/:_\"");
  // The id has to be a JSON integer; the string "1" is not converted.
  EXPECT_EQ(call("plugin:event|unlisten", {{"event", "a://b"}, {"eventId", "1"}}).error(),
            "invalid args `eventId`: expected an integer");
  EXPECT_EQ(call("plugin:event|emit_to", {{"event", "a://b"}}).error(),
            "invalid args `target`: expected a window label");
  EXPECT_EQ(call("plugin:event|once", {{"event", "a://b"}}).error(),
            "plugin:event|once is not available in this application");
  auto& views = desk.platform().web_views;
  // An empty label is refused on the application's side as well, not just in a page's call.
  EXPECT_FALSE(views.emit_to("", "a://b", nullptr));
}

}  // namespace
}  // namespace orvalquin::platform
