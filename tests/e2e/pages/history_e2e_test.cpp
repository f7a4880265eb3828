// The History page in the real application: a push-to-talk dictation into the
// GTK target appears on the open page without a reload, compared with its
// transcript, and its re-insert lands in the target again.

#include <gtest/gtest.h>

#include <string>

#include "e2e/pages/signed_in_app.hpp"
#include "e2e/support/e2e_desktop.hpp"
#include "support/desktop_session.hpp"

namespace orvalquin::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRow = "[data-testid='history-row']";

TEST(HistoryPageE2e, ADictationShowsUpLiveAndItsReinsertLandsInTheTarget) {
  REQUIRE_DESKTOP();
  auto speech = speak("Hello from the history page. This dictation lasts a little while.");
  ASSERT_TRUE(speech) << speech.error().to_string();

  testing::FakeBackend backend;
  transcribe_as(backend, "hello from the history page");
  auto started = start_signed_in(backend);
  ASSERT_TRUE(started) << started.error().to_string();
  AppUnderTest& app = *started->app;
  MainWindow& main = *started->main;

  ASSERT_TRUE(main.open_page("History"));
  ASSERT_TRUE(main.shows("No dictations yet. Try the hotkey!")) << main.path();
  // Survives only as long as the page is not loaded again.
  ASSERT_TRUE(app.driver().execute("window.__sameDocument = true; return true;"));

  auto target = TargetApp::start();
  ASSERT_TRUE(target) << target.error().to_string();
  (*target)->focus("entry");
  ASSERT_TRUE(eventually([&] { return (*target)->state().value("active", false); }));
  dictate(app, *(*speech)->pulse, **target, (*speech)->wav);
  ASSERT_TRUE((*target)->wait_for_text("entry", "Hello from the history page", 20s)) << (*target)->state().dump();

  ASSERT_TRUE(testing::wait_until(
      [&] {
        return main.text_of(std::string(kRow) + " [data-testid='history-text']") == "Hello from the history page";
      },
      15s))
      << main.text_of(kRow);
  auto same = app.driver().execute("return window.__sameDocument === true;");
  EXPECT_TRUE(same && *same == true) << "the page was loaded again";
  // The clean-up's change is marked; the application is the target's window class.
  EXPECT_EQ(main.text_of(std::string(kRow) + " mark[data-diff='add']"), "Hello");
  EXPECT_EQ(main.text_of(std::string(kRow) + " [data-testid='history-app']"), "OrvalquinTarget");
  EXPECT_EQ(main.text_of("[data-testid='history-day'] h3"), "Today");
  main.snapshot("history-e2e");

  (*target)->set("entry", "");
  (*target)->focus("entry");
  ASSERT_TRUE(eventually([&] { return (*target)->state().value("active", false); }));
  ASSERT_TRUE(main.click("//*[@data-testid='history-row']//button[@aria-label='Re-inject']"));
  EXPECT_TRUE((*target)->wait_for_text("entry", "Hello from the history page", 15s))
      << (*target)->state().dump() << "\n"
      << app.log();
  // The main window comes back once the text is in.
  EXPECT_TRUE(testing::wait_until(
      [&] {
        auto visible = app.invoke("plugin:window|is_visible", Json{{"label", "main"}});
        return visible && *visible == true;
      },
      10s));
  auto rows = app.driver().execute("return document.querySelectorAll(arguments[0]).length;", Json::array({kRow}));
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, 1) << "a re-insert adds no history row";
}

}  // namespace
}  // namespace orvalquin::e2e
