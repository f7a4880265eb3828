// One dictation on the real Linux backend: a private X desktop with the GTK
// target application in front, Right Alt pressed and released through XTest,
// speech from espeak-ng played into a private PulseAudio server whose null
// sink's monitor is the microphone, and the fake hosted backend answering the
// transcription. The transcript must land in the target's entry, the history
// row be written, and the user's clipboard come back afterwards.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/app_state.hpp"
#include "app/db.hpp"
#include "dictation/dictation.hpp"
#include "dictation/raw_hotkey.hpp"
#include "e2e/support/e2e_desktop.hpp"
#include "fakes/fake_backend.hpp"
#include "platform/linux/pulse_host.hpp"
#include "support/http.hpp"
#include "support/log.hpp"
#include "support/pulse_server.hpp"
#include "support/test_env.hpp"

namespace orvalquin::e2e {
namespace {

constexpr unsigned kRaltKey = 108;  // the physical Right Alt, whatever the layout calls it
constexpr std::string_view kTranscript = "hello from the desktop";
constexpr std::string_view kInserted = "Hello from the desktop";

// The level pump's once-a-second line, once it reports the speech.
bool speech_heard(const log::Capture& logs) {
  for (const auto& message : logs.messages()) {
    float level = 0;
    if (std::sscanf(message.c_str(), "rms tick: current=%f", &level) == 1 && level > 0.01f) return true;
  }
  return false;
}

TEST(DictationE2e, RightAltDictatesIntoTheFocusedEntry) {
  REQUIRE_DESKTOP();
  OQ_START_PULSE_SERVER(pulse);
  testing::ScopedEnv env;
  (*pulse)->export_client_env(env);  // before the host first connects

  testing::TempDir dir;
  const std::filesystem::path speech = dir / "speech.wav";
  auto spoken =
      desktop().session->run("espeak-ng", {"-w", speech.string(),
                                           "Hello from the desktop. This is a dictation test with a few more words, "
                                           "so that the recording lasts a while."});
  ASSERT_TRUE(spoken && spoken->success()) << "espeak-ng did not write the speech";

  testing::FakeBackend backend;
  backend.set_default("/functions/v1/transcribe",
                      testing::FakeReply::json(200, json::Json{{"text", kTranscript}, {"language", "en"}}.dump()));
  linux_desktop::PulseAudioHost microphone;
  platform::Platform app = desktop().backend->platform(microphone);
  auto settings = std::make_shared<SharedSettings>(Settings{});
  auto db = Db::open(dir / "orvalquin.sqlite");
  ASSERT_TRUE(db) << db.error().to_string();
  DictationEngine::Options options;
  options.timings.injection_step.restore_delay = 300ms;
  auto engine = DictationEngine::create(app, settings, *db, std::move(options));
  auto state = std::make_shared<AppState>(backend.url(), engine, settings, *db,
                                          std::make_shared<http::Client>(http::Client::create().value()));
  state->signed_in = true;
  state->auth_token.replace(std::string("access-e2e"));
  ASSERT_TRUE(register_app_state(app.state, state));

  auto started = TargetApp::start();
  ASSERT_TRUE(started) << started.error().to_string();
  TargetApp& target = **started;
  target.focus("entry");
  target.copy("the user's clip");

  log::Capture logs;
  auto stop = raw_hotkey::start({raw_hotkey::parse_keycode("RightAlt").value()}, engine, app);
  ASSERT_TRUE(stop) << stop.error().to_string();
  const std::string idle_heartbeat = fmt::format("{} — now_held=false", raw_hotkey::kHeartbeatLine);
  ASSERT_TRUE(eventually([&] { return logs.contains(idle_heartbeat); }));

  // An idle null sink hands over its first buffer only after a while: the speech
  // plays from before the press on.
  auto player = (*pulse)->play(speech);
  ASSERT_TRUE(player) << player.error().to_string();
  target.xtest_key(kRaltKey, true);
  ASSERT_TRUE(eventually([&] { return engine->recording(); })) << "the press started no recording";
  EXPECT_TRUE(eventually([&] { return speech_heard(logs); }, 10s)) << (*pulse)->log_text();
  std::this_thread::sleep_for(1500ms);
  target.xtest_key(kRaltKey, false);

  EXPECT_TRUE(target.wait_for_text("entry", std::string(kInserted), 15s)) << target.state().dump();
  ASSERT_TRUE(engine->wait_until_settled(10s));
  const auto rows = (*db)->list(10);
  ASSERT_TRUE(rows && rows->size() == 1u);
  EXPECT_EQ(rows->front().raw, kTranscript);
  EXPECT_EQ(rows->front().formatted, kInserted);
  EXPECT_EQ(rows->front().app_bundle_id, "OrvalquinTarget");
  EXPECT_GE(rows->front().duration_ms, 1000);
  const auto requests = backend.requests("/functions/v1/transcribe");
  ASSERT_EQ(requests.size(), 1u);
  const auto* wav = requests[0].part("file");
  ASSERT_NE(wav, nullptr);
  EXPECT_GE(wav->data.size(), 44u + 16000u * 2u);  // at least a second of 16 kHz mono
  EXPECT_TRUE(eventually([&] { return target.clipboard() == "the user's clip"; }, 5s));

  (*stop)->store(true);
  EXPECT_TRUE(eventually([&] { return logs.contains(raw_hotkey::kShutdownLine); }));
  engine->cancel();
  EXPECT_TRUE(engine->shutdown(5s));
}

}  // namespace
}  // namespace orvalquin::e2e
