// The microphone on the real Linux backend, pressed through XTest on a private X
// desktop: a private PulseAudio server (16 kHz mono, so the WAV the backend
// receives holds the captured samples themselves) plays a tone into its null
// sink, whose monitor is the microphone. The start of a dictation is kept, a
// press while the sound server is gone says why it records nothing, and once the
// server is back the next press records.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "dictation/audio.hpp"
#include "e2e/dictation/desktop_dictation.hpp"
#include "support/tone_check.hpp"

namespace orvalquin::e2e {
namespace {

constexpr testing::Tone kTone{
    .frequency = 1000.0, .amplitude = 0.5, .seconds = 60.0, .sample_rate = 16000, .channels = 1};

// Level-pump lines that report the tone.
std::size_t tone_ticks(const log::Capture& logs) { return level_ticks(logs, 0.1f); }

std::vector<float> wav_samples(const std::string& wav) {
  std::vector<float> out;
  for (std::size_t at = 44; at + 1 < wav.size(); at += 2) {
    const auto lo = static_cast<std::uint8_t>(wav[at]);
    const auto hi = static_cast<std::uint8_t>(wav[at + 1]);
    out.push_back(static_cast<float>(static_cast<std::int16_t>(lo | (hi << 8))) / 32767.0f);
  }
  return out;
}

class MicrophoneE2e : public DesktopDictationTest {
 protected:
  // The cue plays on the speakers, not into the microphone.
  testing::PulseServer::Options pulse_options() const override {
    return {.sink_rate = 16000, .sink_channels = 1, .speakers = true};
  }
};

TEST_F(MicrophoneE2e, KeepsTheFirstBlockSaysWhyWithoutAServerAndRecordsAgainOnceItIsBack) {
  auto player = pulse_->play_tone(kTone);
  ASSERT_TRUE(player) << player.error().to_string();
  transcribe_as("tone");

  // The player has the tone in the sink's monitor before a press: an idle null sink
  // and a freshly started player take a while, which is not the press's doing.
  const auto tone_playing = [&] {
    auto probe = audio::Recorder::start(*microphone_, std::nullopt);
    ASSERT_TRUE(probe.has_value()) << probe.error().to_string();
    ASSERT_TRUE(eventually(
        [&] {
          return probe->with_samples([](const audio_signal::SampleBlocks& samples) {
            return !samples.empty() && std::abs(samples[samples.size() - 1]) > 0.05f;
          });
        },
        10s))
        << pulse_->log_text();
  };

  // One dictation held until the level pump has reported the tone; its WAV.
  const auto dictate = [&](std::size_t nth) -> std::string {
    const std::size_t ticks = tone_ticks(logs_);
    right_alt(true);
    EXPECT_TRUE(eventually([&] { return engine_->recording(); })) << "the press started no recording";
    EXPECT_TRUE(eventually([&] { return tone_ticks(logs_) > ticks; }, 10s)) << pulse_->log_text();
    right_alt(false);
    EXPECT_TRUE(eventually([&] { return backend_.requests("/functions/v1/transcribe").size() >= nth; }, 15s));
    EXPECT_TRUE(engine_->wait_until_settled(10s));
    const auto requests = backend_.requests("/functions/v1/transcribe");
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
  pulse_->kill();
  const std::string refused =
      "engine.start(): no recording — the microphone could not be opened: cannot reach the sound server";
  right_alt(true);
  ASSERT_TRUE(eventually([&] { return logs_.contains(log::Level::Warn, refused); }));
  right_alt(false);
  EXPECT_FALSE(engine_->recording());
  const auto messages = logs_.messages();
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(), [&](const auto& m) { return m.starts_with(refused); }), 1);

  // It comes back: the next press records.
  ASSERT_TRUE(pulse_->restart().has_value());
  player = pulse_->play_tone(kTone);
  ASSERT_TRUE(player) << player.error().to_string();
  tone_playing();
  expect_tone_from_the_first_block(dictate(2));
}

}  // namespace
}  // namespace orvalquin::e2e
