/*
 * Runs start-up on a simulated desktop and reads back what it left behind. `quick_wiring` supplies
 * hooks whose setup asks the loop to exit, so `start` returns and the test can go on with the same
 * desk: its journal gives the order of events, its windows and web views the result. The failure
 * cases replace one hook before calling `start`. The last two tests check the argument description
 * and the built context without a desktop.
 */
#include "startup/lifecycle.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/sim/sim_desktop.hpp"
#include "support/log.hpp"

namespace orvalquin::startup {
namespace {

// A setup that records itself and ends the loop, so `start` returns.
Wiring quick_wiring(sim::SimDesktop& desk) {
  Wiring w;
  // Takes the desk by reference, so the desk must outlive the wiring. The note lands in the same
  // journal as the desktop's own entries, which lets one list show the order of both.
  w.setup_logging = [&desk] {
    desk.note("logging");
    return ok();
  };
  w.setup = [](platform::Platform& app, const SetupInput& input) {
    // The exit code doubles as a check: 0 means the hook was given a context, 99 that it was not,
    // so a test that expects 0 covers both.
    app.loop.exit(input.context != nullptr ? 0 : 99);
    return ok();
  };
  return w;
}

TEST(Startup, BringsTheApplicationUpInItsOrder) {
  sim::SimDesktop desk;
  EXPECT_EQ(start(desk.platform(), quick_wiring(desk)), 0);
  // The windows appear after `run`, so they are created once the loop is going, and before
  // `setup`, which can then count on them.
  const std::vector<std::string> expected = {
      "logging",
      "second-launch-handler",
      "setup-hook",
      "window-event-handler",
      "command-handler",
      "run",
      "window:main:hidden",
      "window:overlay:shown",
      "setup",
      "exit:0",
  };
  EXPECT_EQ(desk.journal(), expected);
}

TEST(Startup, FatalFailuresEndStartUpWithTheirExitCode) {
  struct Case {
    const char* name;
    std::function<void(sim::SimDesktop&, Wiring&)> arrange;
    int exit_code;
    // Tells failures before the loop from those inside it: the setup hook runs after `run` is in
    // the journal, the other three cases end before that.
    bool loop_ran;
  };
  const Case cases[] = {
      {"logging cannot be installed",
       [](sim::SimDesktop&, Wiring& w) { w.setup_logging = [] { return Status(fail("no outputs")); }; }, kFatalExitCode,
       false},
      {"the context fails to build",
       [](sim::SimDesktop&, Wiring& w) {
         w.build_context = []() -> Result<app_context::AppContext> { return fail("window 'main' is not defined"); };
       },
       kContextFailedExitCode, false},
      {"building the context throws",
       [](sim::SimDesktop&, Wiring& w) {
         w.build_context = []() -> Result<app_context::AppContext> { throw std::runtime_error("bad asset table"); };
       },
       kContextFailedExitCode, false},
      {"the setup hook fails",
       [](sim::SimDesktop&, Wiring& w) {
         // This replaces the hook that called `exit`, so `start` can return here only if the
         // failed status itself ends the loop.
         w.setup = [](platform::Platform&, const SetupInput&) {
           return Status(fail("tray icon could not be created"));
         };
       },
       kFatalExitCode, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimDesktop desk;
    Wiring wiring = quick_wiring(desk);
    c.arrange(desk, wiring);
    EXPECT_EQ(start(desk.platform(), std::move(wiring)), c.exit_code);
    auto journal = desk.journal();
    EXPECT_EQ(std::find(journal.begin(), journal.end(), "run") != journal.end(), c.loop_ran);
    if (!c.loop_ran) {
      EXPECT_FALSE(desk.windows().has_window("main")) << "no window exists before the loop runs";
    }
  }
}

TEST(Startup, ClosingMainHidesItAndOtherWindowsClose) {
  sim::SimDesktop desk;
  ASSERT_EQ(start(desk.platform(), quick_wiring(desk)), 0);
  // Main comes up hidden, so without this the check for a hidden window after the close would
  // prove nothing.
  ASSERT_TRUE(desk.windows().show("main"));

  desk.windows().request_close("main");
  ASSERT_TRUE(desk.windows().window("main"));
  EXPECT_FALSE(desk.windows().window("main")->visible);

  desk.windows().request_close("overlay");
  EXPECT_FALSE(desk.windows().has_window("overlay"));
}

TEST(Startup, ASecondLaunchBringsMainBackAndLogsNoLinkSecrets) {
  sim::SimDesktop desk;
  ASSERT_EQ(start(desk.platform(), quick_wiring(desk)), 0);
  desk.windows().with_window("main", [](sim::SimWindow& w) {
    w.visible = false;
    w.minimized = true;
  });
  const auto before = desk.journal().size();
  log::Capture capture;

  desk.loop().second_launch(
      {"/usr/bin/orvalquin", "orvalquin://auth/callback?access_token=SECRET1&refresh_token=SECRET2"}, "/home/me");

  auto journal = desk.journal();
  EXPECT_EQ(std::vector<std::string>(journal.begin() + static_cast<std::ptrdiff_t>(before), journal.end()),
            (std::vector<std::string>{"show:main", "unminimize:main", "focus:main"}));
  auto main = desk.windows().window("main");
  EXPECT_TRUE(main->visible && !main->minimized && main->focused);
  EXPECT_TRUE(capture.contains(log::Level::Info, fmt::format(kSecondLaunchLine, "2 arguments, link orvalquin://auth")));
  for (const auto& m : capture.messages()) EXPECT_EQ(m.find("SECRET"), std::string::npos) << m;
  // The pages get the link whole; they sign in with it.
  const auto events = desk.web_views().events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "deep-link://new-url");
  EXPECT_EQ(events.back().payload,
            json::Json::array({"orvalquin://auth/callback?access_token=SECRET1&refresh_token=SECRET2"}));
}

TEST(Startup, ALinkSentToThePagesCannotBeFetchedWholeAgain) {
  sim::SimDesktop desk;
  platform::DeepLinks links("orvalquin");
  on_second_launch(desk.platform(), links, {"orvalquin://auth?code=SECRET1"});
  ASSERT_FALSE(desk.web_views().events().empty());
  EXPECT_EQ(links.hand_over(), std::vector<std::string>{"orvalquin://auth"});
  // A launch without a link leaves the last one as it is.
  on_second_launch(desk.platform(), links, {"--autostart"});
  // The second read gives the same value, so handing over does not empty the store.
  EXPECT_EQ(links.hand_over(), std::vector<std::string>{"orvalquin://auth"});
}

TEST(Startup, LaunchArgumentsAreDescribedWithoutTheirSecrets) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // The scheme matches in either case and is written in lower case, while the host keeps its
  // spelling. User, password, port and path fall away: `user:pw@auth:99/p` leaves `auth`. A link
  // without `//` has no host to show, and `orvalquinx` is a different scheme, not a prefix match.
  const Case cases[] = {
      {{}, "0 arguments"},
      {{"/usr/bin/orvalquin"}, "1 argument"},
      {{"x", "orvalquin://auth?code=abc"}, "2 arguments, link orvalquin://auth"},
      {{"ORVALQUIN://Auth#access_token=t"}, "1 argument, link orvalquin://Auth"},
      {{"orvalquin://user:pw@auth:99/p"}, "1 argument, link orvalquin://auth"},
      {{"orvalquin:opaque?token=t"}, "1 argument, link orvalquin://"},
      {{"https://example.com/?token=t", "orvalquinx://auth"}, "2 arguments"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(describe_launch_args(c.args), c.expected);
  }
}

TEST(Startup, TheCompiledInContextDefinesBothWindows) {
  auto context = app_context::build_app_context();
  ASSERT_TRUE(context) << context.error().to_string();
  EXPECT_EQ(context->deep_link_scheme, "orvalquin");
  auto windows = context->windows;
  windows.pop_back();  // drop `overlay`
  auto broken = *context;
  broken.windows = windows;
  // The removal relies on `overlay` being last in the list; the name in the message confirms that
  // it was the one dropped.
  EXPECT_EQ(app_context::validate(broken).error().message(), "window 'overlay' is not defined");
}

}  // namespace
}  // namespace orvalquin::startup
