// The microphone on the real Linux backend, pressed through XTest on a private X
// desktop: a private PulseAudio server (16 kHz mono, so the WAV the backend
// receives holds the captured samples themselves) plays a tone into its null
// sink, whose monitor is the microphone. The start of a dictation is kept, a
// press while the sound server is gone says why it records nothing, and once the
// server is back the next press records.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "app/app_state.hpp"
#include "app/db.hpp"
#include "dictation/audio.hpp"
#include "dictation/dictation.hpp"
#include "dictation/raw_hotkey.hpp"
#include "e2e/support/e2e_desktop.hpp"
#include "fakes/fake_backend.hpp"
#include "platform/linux/pulse_host.hpp"
#include "support/http.hpp"
#include "support/log.hpp"
#include "support/pulse_server.hpp"
#include "support/test_env.hpp"
#include "support/tone_check.hpp"

namespace orvalquin::e2e {
namespace {

constexpr unsigned kRaltKey = 108;
constexpr testing::Tone kTone{
    .frequency = 1000.0, .amplitude = 0.5, .seconds = 60.0, .sample_rate = 16000, .channels = 1};

// Level-pump lines (one a second) that report the tone.
std::size_t tone_ticks(const log::Capture& logs) {
  std::size_t ticks = 0;
  for (const auto& message : logs.messages()) {
    float level = 0;
    if (std::sscanf(message.c_str(), "rms tick: current=%f", &level) == 1 && level > 0.1f) ++ticks;
  }
  return ticks;
}

std::vector<float> wav_samples(const std::string& wav) {
  std::vector<float> out;
  for (std::size_t at = 44; at + 1 < wav.size(); at += 2) {
    const auto lo = static_cast<std::uint8_t>(wav[at]);
    const auto hi = static_cast<std::uint8_t>(wav[at + 1]);
    out.push_back(static_cast<float>(static_cast<std::int16_t>(lo | (hi << 8))) / 32767.0f);
  }
  return out;
}

TEST(MicrophoneE2e, KeepsTheFirstBlockSaysWhyWithoutAServerAndRecordsAgainOnceItIsBack) {
  REQUIRE_DESKTOP();
  // The cue plays on the speakers, not into the microphone.
  OQ_START_PULSE_SERVER(pulse, testing::PulseServer::Options{.sink_rate = 16000, .sink_channels = 1, .speakers = true});
  testing::ScopedEnv env;
  (*pulse)->export_client_env(env);
  auto player = (*pulse)->play_tone(kTone);
  ASSERT_TRUE(player) << player.error().to_string();

  testing::TempDir dir;
  testing::FakeBackend backend;
  backend.set_default("/functions/v1/transcribe",
                      testing::FakeReply::json(200, json::Json{{"text", "tone"}, {"language", "en"}}.dump()));
  linux_desktop::PulseAudioHost microphone;
  ASSERT_TRUE(microphone.connect());  // as the application does at start-up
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

  log::Capture logs;
  auto stop = raw_hotkey::start({raw_hotkey::parse_keycode("RightAlt").value()}, engine, app);
  ASSERT_TRUE(stop) << stop.error().to_string();
  ASSERT_TRUE(
      eventually([&] { return logs.contains(fmt::format("{} — now_held=false", raw_hotkey::kHeartbeatLine)); }));

  // The player has the tone in the sink's monitor before a press: an idle null sink
  // and a freshly started player take a while, which is not the press's doing.
  const auto tone_playing = [&] {
    auto probe = audio::Recorder::start(microphone, std::nullopt);
    ASSERT_TRUE(probe.has_value()) << probe.error().to_string();
    ASSERT_TRUE(eventually(
        [&] {
          return probe->with_samples([](const audio_signal::SampleBlocks& samples) {
            return !samples.empty() && std::abs(samples[samples.size() - 1]) > 0.05f;
          });
        },
        10s))
        << (*pulse)->log_text();
  };

  // One dictation held until the level pump has reported the tone; its WAV.
  const auto dictate = [&](std::size_t nth) -> std::string {
    const std::size_t ticks = tone_ticks(logs);
    target.xtest_key(kRaltKey, true);
    EXPECT_TRUE(eventually([&] { return engine->recording(); })) << "the press started no recording";
    EXPECT_TRUE(eventually([&] { return tone_ticks(logs) > ticks; }, 10s)) << (*pulse)->log_text();
    target.xtest_key(kRaltKey, false);
    EXPECT_TRUE(eventually([&] { return backend.requests("/functions/v1/transcribe").size() >= nth; }, 15s));
    EXPECT_TRUE(engine->wait_until_settled(10s));
    const auto requests = backend.requests("/functions/v1/transcribe");
    if (requests.size() < nth || requests[nth - 1].part("file") == nullptr) return {};
    return requests[nth - 1].part("file")->data;
  };
  const auto expect_tone_from_the_first_block = [&](const std::string& wav) {
    const auto samples = wav_samples(wav);
    ASSERT_GE(samples.size(), 800u);
    const auto judged =
        testing::judge_tone(std::span<const float>(samples).first(800), kTone.frequency, 16000.0, kTone.amplitude);
    EXPECT_EQ(judged.spoiled, 0u) << testing::to_string(judged);
  };

  tone_playing();
  expect_tone_from_the_first_block(dictate(1));

  // The sound server goes away: the press records nothing and the log says why, once.
  player->stop();
  (*pulse)->kill();
  const std::string refused =
      "engine.start(): no recording — the microphone could not be opened: cannot reach the sound server";
  target.xtest_key(kRaltKey, true);
  ASSERT_TRUE(eventually([&] { return logs.contains(log::Level::Warn, refused); }));
  target.xtest_key(kRaltKey, false);
  EXPECT_FALSE(engine->recording());
  const auto messages = logs.messages();
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(), [&](const auto& m) { return m.starts_with(refused); }), 1);

  // It comes back: the next press records.
  ASSERT_TRUE((*pulse)->restart().has_value());
  player = (*pulse)->play_tone(kTone);
  ASSERT_TRUE(player) << player.error().to_string();
  tone_playing();
  expect_tone_from_the_first_block(dictate(2));

  (*stop)->store(true);
  EXPECT_TRUE(eventually([&] { return logs.contains(raw_hotkey::kShutdownLine); }));
  engine->cancel();
  EXPECT_TRUE(engine->shutdown(5s));
}

}  // namespace
}  // namespace orvalquin::e2e
