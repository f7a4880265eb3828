// A whole recording through the real audio path: PortAudio on a private
// PulseAudio server, whose null sink plays a tone that its monitor hands back as
// microphone input, turned by the recorder into the 16 kHz mono WAV.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include "dictation/audio.hpp"
#include "platform/linux/portaudio_host.hpp"
#include "support/log.hpp"
#include "support/pulse_server.hpp"

namespace orvalquin::audio {
namespace {

using namespace std::chrono_literals;

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) | (static_cast<std::uint32_t>(b.at(at + 3)) << 24);
}

TEST(RecorderOnPulse, TheDefaultMicrophoneYieldsTheToneAs16kMonoWav) {
  OQ_START_PULSE_SERVER(pulse);
  orvalquin::testing::ScopedEnv env;
  (*pulse)->export_client_env(env);
  constexpr orvalquin::testing::Tone kTone{.frequency = 1000.0, .amplitude = 0.5, .seconds = 20.0};
  auto player = (*pulse)->play_tone(kTone);
  ASSERT_TRUE(player.has_value()) << player.error().to_string();

  log::Capture logs;
  linux_desktop::PortAudioHost host;
  auto recorder = Recorder::start(host, std::nullopt);
  ASSERT_TRUE(recorder.has_value()) << recorder.error().to_string();
  EXPECT_TRUE(logs.contains(fmt::format("audio input opened: device=\"default\" sample_rate={} channels={} format=F32",
                                        recorder->sample_rate(), recorder->channels())));
  // Half a second of the tone once it is heard; the deadline only bounds a broken setup.
  const std::size_t wanted = recorder->sample_rate() * recorder->channels() / 2;
  const auto audible_samples = [&] {
    return recorder->with_samples([](const audio_signal::SampleBlocks& s) {
      std::size_t first = 0;
      while (first < s.size() && std::abs(s[first]) <= 0.05f) ++first;
      return s.size() - first;
    });
  };
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (audible_samples() < wanted && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_GE(audible_samples(), wanted) << (*pulse)->log_text();
  // Each callback buffer holds whole periods of the tone, so the meter reads its RMS.
  EXPECT_NEAR(audio_signal::level_value(recorder->level()), kTone.amplitude / std::numbers::sqrt2, 0.02);

  const auto wav = std::move(*recorder).stop_into_wav();
  ASSERT_TRUE(wav.has_value()) << wav.error().to_string();
  EXPECT_EQ(le32(*wav, 24), 16000u);
  EXPECT_EQ(wav->at(22), 1);  // mono
  EXPECT_EQ(le32(*wav, 40), wav->size() - 44);

  // The last quarter second, as the tone's amplitude and what is left beside it.
  const std::size_t n = 4000;
  const std::size_t count = (wav->size() - 44) / 2;
  ASSERT_GT(count, n);
  double c = 0.0, s = 0.0, energy = 0.0;
  for (std::size_t k = count - n; k < count; ++k) {
    const double x = static_cast<std::int16_t>(wav->at(44 + 2 * k) | (wav->at(45 + 2 * k) << 8)) / 32767.0;
    const double phase = 2.0 * std::numbers::pi * kTone.frequency * static_cast<double>(k) / 16000.0;
    c += x * std::cos(phase);
    s += x * std::sin(phase);
    energy += x * x;
  }
  const double amplitude = 2.0 * std::hypot(c, s) / n;
  EXPECT_NEAR(amplitude, kTone.amplitude, 0.03);
  EXPECT_LT(std::sqrt(energy / n - amplitude * amplitude / 2.0), 0.02);
}

}  // namespace
}  // namespace orvalquin::audio
