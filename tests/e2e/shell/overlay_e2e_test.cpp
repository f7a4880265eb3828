// The overlay pill in the application's real overlay web view, through a whole
// push-to-talk dictation: Right Alt through XTest, speech played into a private
// PulseAudio server, the fake hosted backend's transcript. The pill shows the
// recording, goes away, and the text lands in the GTK target. The page's own
// timing marks give the pill's first render and the time from a dictation state's
// arrival to the frame that shows it (reported as test properties).

#include <gtest/gtest.h>

#include <thread>

#include "dictation/raw_hotkey.hpp"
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

constexpr unsigned kRaltKey = 108;  // the physical Right Alt

// The overlay root's data-kind, "" while the page has none.
std::string pill_kind(AppUnderTest& app) {
  auto kind = app.driver().execute(
      "const r = document.querySelector('.overlay-root'); return r ? r.getAttribute('data-kind') : '';");
  return kind && kind->is_string() ? kind->get<std::string>() : "";
}

bool wait_for_pill(AppUnderTest& app, std::string_view kind, std::chrono::milliseconds timeout = 10s) {
  return testing::wait_until([&] { return pill_kind(app) == kind; }, timeout);
}

TEST(OverlayE2e, APushToTalkDictationShowsThePillThenTheTextLands) {
  REQUIRE_DESKTOP();
  auto pulse = testing::PulseServer::start();
  ASSERT_TRUE(pulse) << pulse.error().to_string();
  testing::ScopedEnv env;
  (*pulse)->export_client_env(env);  // the application's audio goes to this server

  testing::TempDir dir;
  const auto speech = dir / "speech.wav";
  auto spoken = desktop().session->run(
      "espeak-ng", {"-w", speech.string(), "Hello from the overlay. This dictation lasts a couple of seconds."});
  ASSERT_TRUE(spoken && spoken->success()) << "espeak-ng did not write the speech";

  testing::FakeBackend backend;
  backend.set_default("/functions/v1/transcribe",
                      testing::FakeReply::json(200, R"({"text":"hello from the overlay","language":"en"})"));
  auto started = AppUnderTest::start(*desktop().session,
                                     {.args = {"--autostart"}, .env = {{"ORVALQUIN_BACKEND_URL", backend.url()}}});
  ASSERT_TRUE(started) << started.error().to_string();
  AppUnderTest& app = **started;

  auto target = TargetApp::start();
  ASSERT_TRUE(target) << target.error().to_string();
  // Nobody is signed in in the main window, which comes forward once its page has
  // started; the target goes back in front after that.
  ASSERT_TRUE(app.wait_for_main_forward());
  (*target)->focus("entry");
  ASSERT_TRUE(eventually([&] { return (*target)->state().value("active", false); }));

  ASSERT_TRUE(app.use("overlay"));
  ASSERT_TRUE(app.listen("dictation://state"));
  // Signing in shows the overlay; its idle pill renders.
  ASSERT_TRUE(app.invoke("set_authenticated", Json{{"authenticated", true}, {"accessToken", "access-e2e"}}));
  ASSERT_TRUE(testing::wait_until(
      [&] {
        auto visible = app.invoke("plugin:window|is_visible", Json{{"label", "overlay"}});
        return visible && *visible == true;
      },
      5s));
  ASSERT_TRUE(wait_for_pill(app, "idle")) << pill_kind(app);
  ASSERT_TRUE(app.wait_for_log(raw_hotkey::kHeartbeatLine));
  // The shown window has drawn (two frames), as it long has when a user first presses the key.
  ASSERT_TRUE(app.driver().execute_async(
      "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"));

  // The frame after each change of the pill's kind, on the page's clock.
  ASSERT_TRUE(app.driver().execute(R"js(
    window.__kindFrames = [];
    const root = document.querySelector('.overlay-root');
    new MutationObserver(() => {
      const kind = root.getAttribute('data-kind');
      requestAnimationFrame(() => window.__kindFrames.push({ kind, t: performance.now() }));
    }).observe(root, { attributes: true, attributeFilter: ['data-kind'] });
    return true;
  )js"));

  const std::size_t log_before = app.log().size();
  auto player = (*pulse)->play(speech);
  ASSERT_TRUE(player) << player.error().to_string();
  (*target)->xtest_key(kRaltKey, true);
  EXPECT_TRUE(wait_for_pill(app, "recording")) << pill_kind(app) << "\n" << app.log();
  (void)app.screenshot("overlay-recording");
  EXPECT_TRUE(testing::wait_until([&] { return speech_heard(app.log(), log_before); }, 15s))
      << "no speech reached the recording\n"
      << (*pulse)->log_text();
  std::this_thread::sleep_for(1500ms);
  (*target)->xtest_key(kRaltKey, false);

  EXPECT_TRUE((*target)->wait_for_text("entry", "Hello from the overlay", 20s)) << (*target)->state().dump();
  EXPECT_TRUE(wait_for_pill(app, "idle")) << pill_kind(app);
  auto states = app.events("dictation://state");
  ASSERT_TRUE(states);
  std::vector<std::string> kinds;
  for (const auto& s : *states) {
    auto kind = s["kind"].get<std::string>();
    if (kinds.empty() || kinds.back() != kind) kinds.push_back(std::move(kind));
  }
  const auto has = [&](const char* kind) { return std::ranges::find(kinds, kind) != kinds.end(); };
  EXPECT_TRUE(has("recording") && has("transcribing") && has("idle")) << Json(kinds).dump();
  // The transcription went out with the access token the page handed over.
  const auto requests = backend.requests("/functions/v1/transcribe");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().header("authorization"), "Bearer access-e2e");

  // From a state's arrival in the page to the frame that shows it, for each change of the pill.
  auto frames = app.driver().execute("return window.__kindFrames || [];");
  auto times = app.event_times("dictation://state");
  ASSERT_TRUE(frames && times);
  std::vector<double> latencies;
  double previous_frame = -1;
  for (const auto& frame : *frames) {
    // The earliest delivery of that kind since the previous change was drawn.
    const double drawn = frame["t"].get<double>();
    std::optional<double> arrived;
    for (std::size_t i = 0; i < states->size() && i < times->size(); ++i) {
      if ((*states)[i]["kind"] == frame["kind"] && (*times)[i] > previous_frame && (*times)[i] <= drawn) {
        arrived = arrived ? std::min(*arrived, (*times)[i]) : (*times)[i];
      }
    }
    if (arrived) latencies.push_back(drawn - *arrived);
    previous_frame = drawn;
  }
  EXPECT_FALSE(latencies.empty()) << frames->dump();
  if (!latencies.empty()) {
    std::sort(latencies.begin(), latencies.end());
    const double worst = latencies.back();
    ::testing::Test::RecordProperty("overlay_state_to_pill_ms_max", std::to_string(worst));
    std::printf("overlay_state_to_pill_ms: %.1f ms median, %.1f ms max over %zu changes\n",
                latencies[latencies.size() / 2], worst, latencies.size());
  }
  auto first = app.driver().execute(
      "const e = performance.getEntriesByName('orvalquin:overlay-first-render'); return e.length ? e[0].startTime : "
      "null;");
  if (first && first->is_number()) {
    std::printf("overlay_first_render_ms: %.1f ms after the page started loading\n", first->get<double>());
    ::testing::Test::RecordProperty("overlay_first_render_ms", std::to_string(first->get<double>()));
  }
}

}  // namespace
}  // namespace orvalquin::e2e
