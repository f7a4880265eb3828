// Whole recordings through the real audio path: a private PulseAudio server whose
// null sink plays a tone that its monitor hands back as microphone input, turned
// by the recorder into the 16 kHz mono WAV, through the application's backend (the
// sound server's own client library).

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <thread>

#include "dictation/audio.hpp"
#include "platform/linux/pulse_host.hpp"
#include "support/log.hpp"
#include "support/pulse_server.hpp"
#include "support/tone_check.hpp"

namespace orvalquin::audio {
namespace {

using namespace std::chrono_literals;
using orvalquin::testing::judge_tone;
using orvalquin::testing::PulseServer;

constexpr orvalquin::testing::Tone kTone{.frequency = 1000.0, .amplitude = 0.5, .seconds = 30.0};

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) | (static_cast<std::uint32_t>(b.at(at + 3)) << 24);
}

std::vector<float> wav_samples(const std::vector<std::uint8_t>& wav) {
  std::vector<float> out;
  for (std::size_t at = 44; at + 1 < wav.size(); at += 2)
    out.push_back(static_cast<float>(static_cast<std::int16_t>(wav[at] | (wav[at + 1] << 8))) / 32767.0f);
  return out;
}

// Samples held from the first clearly audible one on.
std::size_t audible_samples(const Recorder& recorder) {
  return recorder.with_samples([](const audio_signal::SampleBlocks& s) {
    std::size_t first = 0;
    while (first < s.size() && std::abs(s[first]) <= 0.05f) ++first;
    return s.size() - first;
  });
}

// Waits for `seconds` of the tone; the deadline only bounds a broken setup.
bool heard(const Recorder& recorder, double seconds) {
  const auto wanted = static_cast<std::size_t>(recorder.sample_rate() * recorder.channels() * seconds);
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (audible_samples(recorder) < wanted && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  return audible_samples(recorder) >= wanted;
}

TEST(RecorderOnPulse, TheDefaultMicrophoneYieldsTheToneAs16kMonoWav) {
  OQ_START_PULSE_SERVER(pulse);
  orvalquin::testing::ScopedEnv env;
  (*pulse)->export_client_env(env);
  auto player = (*pulse)->play_tone(kTone);
  ASSERT_TRUE(player.has_value()) << player.error().to_string();

  log::Capture logs;
  linux_desktop::PulseAudioHost host;
  auto recorder = Recorder::start(host, std::nullopt);
  ASSERT_TRUE(recorder.has_value()) << recorder.error().to_string();
  EXPECT_TRUE(
      logs.contains(fmt::format(audio::kOpenedLine, "default", recorder->sample_rate(), recorder->channels(), "F32")));
  ASSERT_TRUE(heard(*recorder, 0.5)) << (*pulse)->log_text();
  // Each callback buffer holds whole periods of the tone, so the meter reads its RMS. On a
  // loaded machine the player can run dry inside a buffer and that one buffer reads lower, so
  // the meter is read until it shows the tone (a wrong level never would).
  const double tone_rms = kTone.amplitude / std::numbers::sqrt2;
  double level = 0.0;
  for (const auto deadline = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(5ms)) {
    level = audio_signal::level_value(recorder->level());
    if (std::abs(level - tone_rms) <= 0.02) break;
  }
  EXPECT_NEAR(level, tone_rms, 0.02);

  const auto wav = std::move(*recorder).stop_into_wav();
  ASSERT_TRUE(wav.has_value()) << wav.error().to_string();
  EXPECT_EQ(le32(*wav, 24), 16000u);
  EXPECT_EQ(wav->at(22), 1);  // mono
  EXPECT_EQ(le32(*wav, 40), wav->size() - 44);
  // The last quarter second, window by window.
  const auto samples = wav_samples(*wav);
  ASSERT_GT(samples.size(), 4000u);
  const auto judged = judge_tone(std::span<const float>(samples).last(4000), kTone.frequency, 16000.0, kTone.amplitude);
  EXPECT_TRUE(judged.holds(kTone.amplitude)) << orvalquin::testing::to_string(judged);
}

// A microphone saved under a name an earlier build listed for the system default
// ("default", "pulse") records the default source, though the list no longer offers it.
TEST(RecorderOnPulse, AMicrophoneSavedUnderTheDefaultsOldNamesRecordsTheDefaultSource) {
  OQ_START_PULSE_SERVER(pulse);
  orvalquin::testing::ScopedEnv env;
  (*pulse)->export_client_env(env);
  auto player = (*pulse)->play_tone(kTone);
  ASSERT_TRUE(player.has_value()) << player.error().to_string();
  linux_desktop::PulseAudioHost host;
  for (const std::string saved : {"default", "pulse"}) {
    SCOPED_TRACE(saved);
    log::Capture logs;
    auto recorder = Recorder::start(host, saved);
    ASSERT_TRUE(recorder.has_value()) << recorder.error().to_string();
    EXPECT_TRUE(
        logs.contains(fmt::format(audio::kOpenedLine, saved, recorder->sample_rate(), recorder->channels(), "F32")));
    ASSERT_TRUE(heard(*recorder, 0.1)) << (*pulse)->log_text();
  }
}

// A 16 kHz mono source: the WAV holds the captured samples themselves, so its
// first block is the first audio the stream delivered.
TEST(RecorderOnPulse, TheWavHoldsTheToneFromItsFirstBlock) {
  OQ_START_PULSE_SERVER(pulse, PulseServer::Options{.sink_rate = 16000, .sink_channels = 1});
  orvalquin::testing::ScopedEnv env;
  (*pulse)->export_client_env(env);
  auto player = (*pulse)->play_tone(
      {.frequency = 1000.0, .amplitude = 0.5, .seconds = 30.0, .sample_rate = 16000, .channels = 1});
  ASSERT_TRUE(player.has_value()) << player.error().to_string();
  linux_desktop::PulseAudioHost host;
  // The tone reaches the monitor only once the idle sink has woken up.
  {
    auto warm = Recorder::start(host, std::nullopt);
    ASSERT_TRUE(warm.has_value()) << warm.error().to_string();
    ASSERT_TRUE(heard(*warm, 0.1)) << (*pulse)->log_text();
  }

  auto recorder = Recorder::start(host, std::nullopt);
  ASSERT_TRUE(recorder.has_value()) << recorder.error().to_string();
  ASSERT_EQ(recorder->sample_rate(), 16000u);
  ASSERT_TRUE(heard(*recorder, 0.2));
  const auto wav = std::move(*recorder).stop_into_wav();
  ASSERT_TRUE(wav.has_value()) << wav.error().to_string();
  const auto samples = wav_samples(*wav);
  ASSERT_GE(samples.size(), 800u);
  // The first 50 ms: every 10 ms window is the tone, none is silence or a glitch.
  const auto judged = judge_tone(std::span<const float>(samples).first(800), kTone.frequency, 16000.0, kTone.amplitude);
  EXPECT_EQ(judged.windows, 5u);
  EXPECT_EQ(judged.spoiled, 0u) << orvalquin::testing::to_string(judged);
}

TEST(RecorderOnPulse, ASoundServerRestartedBetweenTwoRecordingsRecordsTheSecond) {
  OQ_START_PULSE_SERVER(pulse);
  orvalquin::testing::ScopedEnv env;
  (*pulse)->export_client_env(env);
  auto player = (*pulse)->play_tone(kTone);
  ASSERT_TRUE(player.has_value());
  linux_desktop::PulseAudioHost host;
  {
    auto first = Recorder::start(host, std::nullopt);
    ASSERT_TRUE(first.has_value()) << first.error().to_string();
    ASSERT_TRUE(heard(*first, 0.1));
    ASSERT_TRUE(std::move(*first).stop_into_wav().has_value());
  }

  player->stop();
  (*pulse)->kill();
  const auto away = Recorder::start(host, std::nullopt);
  ASSERT_FALSE(away.has_value());
  EXPECT_EQ(away.error().to_string(), "cannot reach the sound server: Connection refused");

  ASSERT_TRUE((*pulse)->restart().has_value());
  player = (*pulse)->play_tone(kTone);
  ASSERT_TRUE(player.has_value());
  auto second = Recorder::start(host, std::nullopt);
  ASSERT_TRUE(second.has_value()) << second.error().to_string();
  ASSERT_TRUE(heard(*second, 0.25)) << (*pulse)->log_text();
  const auto wav = std::move(*second).stop_into_wav();
  ASSERT_TRUE(wav.has_value()) << wav.error().to_string();
  const auto samples = wav_samples(*wav);
  const auto judged = judge_tone(std::span<const float>(samples).last(4000), kTone.frequency, 16000.0, kTone.amplitude);
  EXPECT_TRUE(judged.holds(kTone.amplitude)) << orvalquin::testing::to_string(judged);
}

}  // namespace
}  // namespace orvalquin::audio
