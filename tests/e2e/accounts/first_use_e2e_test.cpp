// The whole product once, as a new user meets it: the real application on the
// test desktop, its main window driven through WebKitWebDriver like a person
// would use it, against the fake hosted backend. An account is created and
// confirmed, the onboarding is gone through (the test desktop grants both
// permissions, the push-to-talk key is kept, the test dictation is spoken), and
// then a push-to-talk dictation lands in the GTK target application with the
// backend's transcript, sent with the access token the page handed over.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/build_settings.hpp"
#include "commands/session_commands.hpp"
#include "e2e/support/app_under_test.hpp"
#include "e2e/support/e2e_desktop.hpp"
#include "e2e/support/main_window.hpp"
#include "fakes/fake_backend.hpp"
#include "support/desktop_session.hpp"
#include "support/pulse_server.hpp"
#include "support/test_env.hpp"

namespace orvalquin::e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kEmail = "first.user@example.test";
constexpr std::string_view kPassword = "Secret123";

TEST(FirstUseE2e, ANewUserSignsUpGoesThroughTheOnboardingAndDictates) {
  REQUIRE_DESKTOP();
  OQ_START_PULSE_SERVER(pulse);
  testing::ScopedEnv env;
  (*pulse)->export_client_env(env);  // inherited by the application

  testing::TempDir dir;
  const std::filesystem::path speech = dir / "speech.wav";
  auto spoken = desktop().session->run("espeak-ng", {"-w", speech.string(),
                                                     "Hello world. This is a dictation test with a few more words, "
                                                     "so that the recording lasts a while."});
  ASSERT_TRUE(spoken && spoken->success()) << "espeak-ng did not write the speech";

  testing::FakeBackend backend;
  const auto transcript = [&](std::string_view text) {
    backend.set_default("/functions/v1/transcribe",
                        testing::FakeReply::json(200, Json{{"text", text}, {"language", "en"}}.dump()));
  };
  transcript("Hello, world.");

  auto target = TargetApp::start();
  ASSERT_TRUE(target) << target.error().to_string();
  auto started = AppUnderTest::start(
      *desktop().session, {.env = {{build_settings::kBackendUrlSetting, backend.url()},
                                   {build_settings::kBackendAnonKeySetting, backend.accounts().anon_key()},
                                   {build_settings::kAuthConfirmUrlSetting, backend.url() + "/auth/confirmed"}}});
  ASSERT_TRUE(started) << started.error().to_string();
  AppUnderTest& app = **started;
  ASSERT_TRUE(app.use("main"));
  MainWindow main(app);

  // Nobody is signed in: the sign-in page. A new account waits for its e-mail.
  ASSERT_TRUE(main.at("/login")) << main.path() << "\n" << app.log();
  ASSERT_TRUE(main.click("//a[normalize-space()='Create one']"));
  ASSERT_TRUE(main.type("Full name", "First User"));
  ASSERT_TRUE(main.type("Email", kEmail));
  ASSERT_TRUE(main.type("Password", kPassword));
  ASSERT_TRUE(main.press("Create account"));
  ASSERT_TRUE(main.shows("Check your email")) << main.path();
  main.snapshot("first-use-confirmation");

  // Following the e-mail's link confirms the address; the page's next try signs in.
  ASSERT_TRUE(backend.accounts().confirm(kEmail));
  ASSERT_TRUE(main.at("/onboarding", 20s)) << main.path();

  // Step 1: the test desktop grants both permissions.
  ASSERT_TRUE(main.shows("A few permissions, then you're set."));
  ASSERT_TRUE(main.press("Continue")) << "the permissions were not granted";
  // Step 2: the push-to-talk key stays Right Alt.
  ASSERT_TRUE(main.shows("Hold Right Alt anywhere."));
  ASSERT_TRUE(main.press("Continue"));
  // Step 3: one dictation of the phrase, with the user reported signed in for it.
  ASSERT_TRUE(main.shows("Try it once."));
  ASSERT_TRUE(app.wait_for_log(fmt::format(commands::kAuthenticatedLine, true), 10s));
  (*target)->focus("entry");
  dictate(app, **pulse, **target, speech);
  ASSERT_TRUE(main.shows("Perfect — that's exactly it.", 20s)) << app.log();
  main.snapshot("first-use-test-dictation");
  ASSERT_TRUE(main.press("Continue"));
  // Step 4: about the user; finishing opens the application.
  ASSERT_TRUE(main.click("//button[@role='radio' and normalize-space()='Developer']"));
  ASSERT_TRUE(main.click("//button[@role='radio' and normalize-space()='Code & technical']"));
  ASSERT_TRUE(main.press("Finish"));
  ASSERT_TRUE(main.at("/general")) << main.path();
  ASSERT_TRUE(main.find("//nav[@aria-label='Pages']"));
  main.snapshot("first-use-application");

  const auto user = backend.accounts().user_by_email(kEmail);
  ASSERT_TRUE(user);
  const auto row = backend.profiles().row((*user)["id"].get<std::string>());
  ASSERT_TRUE(row) << "no profile row was written";
  EXPECT_EQ((*row)["onboarding_completed"], true);
  EXPECT_EQ((*row)["role"], "developer");
  EXPECT_EQ((*row)["use_case"], "code");

  // And now the point of it all: push-to-talk into another application.
  transcript("hello from the desktop");
  (*target)->set("entry", "");
  (*target)->focus("entry");
  const std::size_t before = backend.requests("/functions/v1/transcribe").size();
  dictate(app, **pulse, **target, speech);
  EXPECT_TRUE((*target)->wait_for_text("entry", "Hello from the desktop", 20s)) << (*target)->state().dump();

  const auto requests = backend.requests("/functions/v1/transcribe");
  ASSERT_GT(requests.size(), before);
  const std::string token = main.access_token();
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(requests.back().bearer_token(), token) << "the dictation did not use the page's access token";
  EXPECT_EQ(app.log().find(token), std::string::npos) << "the access token reached the log";
}

}  // namespace
}  // namespace orvalquin::e2e
