// The General page in the real application: a push-to-talk key chosen in the
// main window's key editor reaches the native side at once. The poller restarts
// with the new key (its log line names it), and holding that key records a
// dictation that lands in the GTK target, with the speech played into a private
// PulseAudio server and the fake hosted backend's transcript.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "commands/session_commands.hpp"
#include "e2e/pages/signed_in_app.hpp"
#include "e2e/support/e2e_desktop.hpp"
#include "support/desktop_session.hpp"

namespace orvalquin::e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kListenerLine = "PTT listener (re)started with keys:";

// Whether a restart of the push-to-talk listener logged after `from` names `key`.
bool listener_restarted_with(const std::string& log, std::size_t from, std::string_view key) {
  for (std::size_t at = log.find(kListenerLine, from); at != std::string::npos; at = log.find(kListenerLine, at + 1)) {
    const std::string_view line = std::string_view(log).substr(at, log.find('\n', at) - at);
    if (line.find(key) != std::string_view::npos) return true;
  }
  return false;
}

TEST(GeneralPageE2e, APushToTalkKeyChosenOnTheGeneralPageRecordsAtOnce) {
  REQUIRE_DESKTOP();
  auto speech = speak("Typed with the new key. This dictation lasts a couple of seconds.");
  ASSERT_TRUE(speech) << speech.error().to_string();

  testing::FakeBackend backend;
  transcribe_as(backend, "typed with the new key");
  auto started = start_signed_in(backend);
  ASSERT_TRUE(started) << started.error().to_string();
  AppUnderTest& app = *started->app;
  MainWindow& main = *started->main;
  ASSERT_TRUE(main.find("//select[@aria-label='Push-to-talk key 1']"));
  ASSERT_TRUE(app.wait_for_log(fmt::format(commands::kAuthenticatedLine, true))) << app.log();

  const std::size_t before_change = app.log().size();
  ASSERT_TRUE(main.pick("Push-to-talk key 1", "RightControl"));
  EXPECT_TRUE(
      testing::wait_until([&] { return listener_restarted_with(app.log(), before_change, "RightControl"); }, 10s))
      << app.log().substr(before_change);
  auto settings = app.invoke("get_settings");
  ASSERT_TRUE(settings) << settings.error().to_string();
  EXPECT_EQ((*settings)["hotkeys"], Json::array({"RightControl"}));
  main.snapshot("general-e2e-right-control");

  // Holding the new key records; the dictation lands in the target.
  auto target = TargetApp::start();
  ASSERT_TRUE(target) << target.error().to_string();
  (*target)->focus("entry");
  ASSERT_TRUE(eventually([&] { return (*target)->state().value("active", false); }));
  ASSERT_TRUE(app.listen("dictation://state"));
  dictate(app, *(*speech)->pulse, **target, (*speech)->wav, (*target)->keycode_of("Control_R"));
  auto states = app.events("dictation://state");
  ASSERT_TRUE(states);
  EXPECT_TRUE(std::ranges::any_of(*states, [](const Json& s) { return s["kind"] == "recording"; }));
  EXPECT_TRUE((*target)->wait_for_text("entry", "Typed with the new key", 20s)) << (*target)->state().dump() << "\n"
                                                                                << app.log();
  const auto requests = backend.requests("/functions/v1/transcribe");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().bearer_token(), main.access_token());
}

}  // namespace
}  // namespace orvalquin::e2e
