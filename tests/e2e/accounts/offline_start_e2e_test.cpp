// The application started again, with a stored session, while the hosted backend
// cannot be reached (as when it starts at log-in before the network is up): the
// user stays signed in and in the application, the native side is handed the
// stored token at once, and push-to-talk works as soon as the backend answers,
// without a reload or a restart.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/build_settings.hpp"
#include "commands/session_commands.hpp"
#include "e2e/pages/signed_in_app.hpp"
#include "e2e/support/e2e_desktop.hpp"
#include "support/desktop_session.hpp"

namespace orvalquin::e2e {
namespace {

using namespace std::chrono_literals;

// Every backend route the application uses at a start and for a dictation.
const std::vector<std::string> kRoutes = {"/auth/v1/token", "/auth/v1/user", "/rest/v1/profiles",
                                          "/functions/v1/preflight", "/functions/v1/transcribe"};

// The backend drops every connection to those routes, as an unreachable one would.
void take_down(testing::FakeBackend& backend) {
  testing::FakeReply dropped;
  dropped.close_early = true;
  for (const auto& route : kRoutes) backend.set_default(route, dropped);
}

void bring_back(testing::FakeBackend& backend, std::string_view transcript) {
  for (const auto& route : kRoutes) backend.clear_script(route);
  transcribe_as(backend, transcript);
}

TEST(OfflineStartE2e, AStoredSessionSurvivesAStartWithoutTheBackendAndDictatesOnceItAnswers) {
  REQUIRE_DESKTOP();
  auto speech = speak("Hello again. This dictation waits for the backend to come back, and lasts a while.");
  ASSERT_TRUE(speech) << speech.error().to_string();

  testing::FakeBackend backend;
  auto first = start_signed_in(backend);
  ASSERT_TRUE(first) << first.error().to_string();
  const std::string token = first->main->access_token();
  ASSERT_FALSE(token.empty());
  first->app->stop();

  take_down(backend);
  const std::size_t log_before = first->app->log().size();
  const std::size_t profile_reads = backend.requests("/rest/v1/profiles").size();
  auto started = AppUnderTest::start(
      *desktop().session, {.env = {{build_settings::kBackendUrlSetting, backend.url()},
                                   {build_settings::kBackendAnonKeySetting, backend.accounts().anon_key()},
                                   {build_settings::kAuthConfirmUrlSetting, backend.url() + "/auth/confirmed"}},
                           .home = first->app->home()});
  ASSERT_TRUE(started) << started.error().to_string();
  AppUnderTest& app = **started;
  ASSERT_TRUE(app.use("main"));
  MainWindow main(app);
  const auto logged_since_start = [&](std::string_view line) {
    return app.log().find(line, log_before) != std::string::npos;
  };

  // The page tried the backend and got nowhere, and still shows the application.
  ASSERT_TRUE(backend.wait_for_requests("/rest/v1/profiles", profile_reads + 1, 15s, true));
  ASSERT_TRUE(main.at("/general")) << main.path() << "\n" << app.log().substr(log_before);
  ASSERT_TRUE(main.find("//nav[@aria-label='Pages']"));
  EXPECT_EQ(main.access_token(), token);
  ASSERT_TRUE(
      testing::wait_until([&] { return logged_since_start(fmt::format(commands::kAuthenticatedLine, true)); }, 10s))
      << app.log().substr(log_before);
  EXPECT_FALSE(logged_since_start(fmt::format(commands::kAuthenticatedLine, false))) << app.log().substr(log_before);

  // The backend answers again: the first push-to-talk goes through with the stored token.
  bring_back(backend, "back online");
  auto target = TargetApp::start();
  ASSERT_TRUE(target) << target.error().to_string();
  (*target)->focus("entry");
  ASSERT_TRUE(eventually([&] { return (*target)->state().value("active", false); }));
  const std::size_t before = backend.requests("/functions/v1/transcribe").size();
  dictate(app, *(*speech)->pulse, **target, (*speech)->wav);
  EXPECT_TRUE((*target)->wait_for_text("entry", "Back online", 20s)) << (*target)->state().dump() << "\n"
                                                                     << app.log().substr(log_before);
  const auto requests = backend.requests("/functions/v1/transcribe");
  ASSERT_GT(requests.size(), before);
  EXPECT_EQ(requests.back().bearer_token(), token);
  EXPECT_TRUE(main.find("//nav[@aria-label='Pages']"));
}

}  // namespace
}  // namespace orvalquin::e2e
