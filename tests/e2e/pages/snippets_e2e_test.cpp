// The Snippets page in the real application: a snippet added on the page is
// stored by the native side and expands in the next dictation.

#include <gtest/gtest.h>

#include <string>

#include "e2e/pages/signed_in_app.hpp"
#include "e2e/support/e2e_desktop.hpp"
#include "support/desktop_session.hpp"

namespace orvalquin::e2e {
namespace {

using namespace std::chrono_literals;

TEST(SnippetsPageE2e, ASnippetAddedOnThePageExpandsInTheNextDictation) {
  REQUIRE_DESKTOP();
  auto speech = speak("Thanks for the review, and here is my sign off for the message.");
  ASSERT_TRUE(speech) << speech.error().to_string();

  testing::FakeBackend backend;
  transcribe_as(backend, "thanks for the review my sig");
  auto started = start_signed_in(backend);
  ASSERT_TRUE(started) << started.error().to_string();
  AppUnderTest& app = *started->app;
  MainWindow& main = *started->main;

  ASSERT_TRUE(main.open_page("Snippets"));
  ASSERT_TRUE(main.shows("No snippets yet")) << main.path();
  ASSERT_TRUE(main.type_into("//input[@aria-label='Trigger']", "My Sig"));
  ASSERT_TRUE(main.type_into("//textarea[@aria-label='Expansion']", "Best regards, Alex"));
  ASSERT_TRUE(main.press("Add"));
  ASSERT_TRUE(main.find("//button[@aria-label='Edit snippet My Sig']"));
  auto settings = app.invoke("get_settings");
  ASSERT_TRUE(settings) << settings.error().to_string();
  EXPECT_EQ((*settings)["snippets"],
            Json::array({Json{{"trigger", "My Sig"}, {"expansion", "Best regards, Alex"}, {"enabled", true}}}));
  main.snapshot("snippets-e2e");

  auto target = TargetApp::start();
  ASSERT_TRUE(target) << target.error().to_string();
  (*target)->focus("entry");
  ASSERT_TRUE(eventually([&] { return (*target)->state().value("active", false); }));
  dictate(app, *(*speech)->pulse, **target, (*speech)->wav);
  EXPECT_TRUE((*target)->wait_for_text("entry", "Thanks for the review Best regards, Alex", 20s))
      << (*target)->state().dump() << "\n"
      << app.log();
}

}  // namespace
}  // namespace orvalquin::e2e
