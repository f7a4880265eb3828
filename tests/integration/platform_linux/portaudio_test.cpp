// The PortAudio backend against a real sound server: a private PulseAudio with a
// null sink, into which the tests play a tone that the sink's monitor delivers
// back as microphone input, through ALSA's PulseAudio plugin.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <string>
#include <variant>
#include <vector>

#include "platform/linux/portaudio_host.hpp"
#include "support/pulse_server.hpp"

namespace orvalquin::linux_desktop {
namespace {

using namespace std::chrono_literals;
using platform::SampleFormat;

// What a stream's callbacks delivered, as floats.
struct Collected {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<float> samples;
  std::vector<std::string> errors;

  platform::DataCallback on_data() {
    return [this](const platform::SampleBlock& block) {
      {
        std::lock_guard lock(mutex);
        std::visit(
            [&](const auto& span) {
              for (const auto s : span) {
                if constexpr (std::is_same_v<std::decay_t<decltype(s)>, std::int16_t>) {
                  samples.push_back(static_cast<float>(s) / 32767.0f);
                } else {
                  samples.push_back(static_cast<float>(s));
                }
              }
            },
            block);
      }
      cv.notify_all();
    };
  }
  platform::StreamErrorCallback on_error() {
    return [this](const Error& error) {
      {
        std::lock_guard lock(mutex);
        errors.push_back(error.to_string());
      }
      cv.notify_all();
    };
  }
  // Waits for real audio from the server; the deadline only bounds a broken setup.
  template <class Predicate>
  bool wait(Predicate done) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 15s, [&] { return done(samples, errors); });
  }
};

// Samples of one channel from the first clearly audible one on.
std::vector<float> audible_channel(const std::vector<float>& interleaved, std::size_t channels) {
  std::vector<float> out;
  bool heard = false;
  for (std::size_t i = 0; i + channels <= interleaved.size(); i += channels) {
    heard = heard || std::abs(interleaved[i]) > 0.05f;
    if (heard) out.push_back(interleaved[i]);
  }
  return out;
}

struct ToneFit {
  double amplitude;  // of the component at the tone's frequency
  double residual;   // RMS of everything else
};

ToneFit fit_tone(std::span<const float> x, double frequency, double rate) {
  double c = 0.0;
  double s = 0.0;
  double energy = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double phase = 2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate;
    c += x[i] * std::cos(phase);
    s += x[i] * std::sin(phase);
    energy += static_cast<double>(x[i]) * x[i];
  }
  const double n = static_cast<double>(x.size());
  const double amplitude = 2.0 * std::hypot(c, s) / n;
  return {amplitude, std::sqrt(std::max(0.0, energy / n - amplitude * amplitude / 2.0))};
}

class PortAudioOnPulse : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = orvalquin::testing::PulseServer::start();
    if (!started) GTEST_SKIP() << "PortAudio needs a sound server: " << started.error().to_string();
    pulse_ = std::move(*started);
    pulse_->export_client_env(env_);
  }

  platform::AudioDevice device_named(PortAudioHost& host, const std::string& name) {
    const auto devices = host.input_devices();
    EXPECT_TRUE(devices.has_value());
    for (const auto& d : devices.value_or(std::vector<platform::AudioDevice>{})) {
      if (d.name == name) return d;
    }
    ADD_FAILURE() << "no input device named " << name;
    return {};
  }

  std::unique_ptr<orvalquin::testing::PulseServer> pulse_;
  orvalquin::testing::ScopedEnv env_;
};

TEST_F(PortAudioOnPulse, ListsInputDevicesWithADefaultThatAsksForFloat) {
  PortAudioHost host;
  const auto devices = host.input_devices();
  ASSERT_TRUE(devices.has_value()) << devices.error().to_string();
  const auto is_named = [&](const std::string& name) {
    return std::any_of(devices->begin(), devices->end(), [&](const auto& d) { return d.name == name; });
  };
  EXPECT_TRUE(is_named("pulse"));
  EXPECT_TRUE(is_named("default"));

  const auto fallback = host.default_input_device();
  ASSERT_TRUE(fallback.has_value());
  ASSERT_TRUE(fallback->name.has_value());
  EXPECT_TRUE(is_named(*fallback->name));
  const auto config = host.default_input_config(*fallback);
  ASSERT_TRUE(config.has_value()) << config.error().to_string();
  EXPECT_GE(config->sample_rate, 8000u);
  EXPECT_GE(config->channels, 1u);
  EXPECT_LE(config->channels, 2u);  // the plugin offers dozens of channels; a recording needs two at most
  EXPECT_EQ(config->format, SampleFormat::F32);
}

TEST_F(PortAudioOnPulse, RefusesWhatItCannotOpen) {
  PortAudioHost host;
  const auto pulse = device_named(host, "pulse");
  struct Case {
    std::string name;
    platform::AudioDevice device;
    platform::StreamConfig config;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"unsigned 16-bit", pulse, {44100, 1, SampleFormat::U16}, "PortAudio cannot deliver U16 samples"},
      {"32-bit integer", pulse, {44100, 1, SampleFormat::I32}, "PortAudio cannot deliver I32 samples"},
      {"no channels", pulse, {44100, 0, SampleFormat::F32}, "cannot record 0 channels at 44100 Hz"},
      {"a device that is gone",
       {"0:Vanished Mic", "Vanished Mic"},
       {44100, 1, SampleFormat::F32},
       "audio device 'Vanished Mic' is no longer available"},
      {"not a handle", {"pulse", "pulse"}, {44100, 1, SampleFormat::F32}, "not an audio device handle: 'pulse'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Collected collected;
    const auto stream = host.build_input_stream(c.device, c.config, collected.on_data(), collected.on_error());
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error().to_string(), c.expected);
  }
  // A handle from an earlier scan finds its device by name when the index moved.
  const auto moved = host.default_input_config({"999:pulse", "pulse"});
  EXPECT_TRUE(moved.has_value()) << moved.error().to_string();
}

TEST_F(PortAudioOnPulse, RecordsAToneFromTheSinkMonitorInEachFormat) {
  constexpr orvalquin::testing::Tone kTone{.frequency = 1000.0, .amplitude = 0.5, .seconds = 20.0};
  auto player = pulse_->play_tone(kTone);
  ASSERT_TRUE(player.has_value()) << player.error().to_string();
  PortAudioHost host;
  const auto device = device_named(host, "pulse");
  const auto config = host.default_input_config(device);
  ASSERT_TRUE(config.has_value());

  for (const auto format : {SampleFormat::F32, SampleFormat::I16}) {
    SCOPED_TRACE(platform::to_string(format));
    const platform::StreamConfig wanted{config->sample_rate, config->channels, format};
    Collected collected;
    auto stream = host.build_input_stream(device, wanted, collected.on_data(), collected.on_error());
    ASSERT_TRUE(stream.has_value()) << stream.error().to_string();
    ASSERT_TRUE((*stream)->play().has_value());
    // A quarter of a second of the tone, once it is heard.
    const std::size_t wanted_frames = wanted.sample_rate / 4;
    const bool heard = collected.wait([&](const std::vector<float>& samples, const auto&) {
      return audible_channel(samples, wanted.channels).size() >= wanted_frames;
    });
    ASSERT_TRUE((*stream)->pause().has_value());
    stream->reset();
    ASSERT_TRUE(heard) << "no tone within the deadline; server log:\n" << pulse_->log_text();

    const auto tone = audible_channel(collected.samples, wanted.channels);
    const auto window = std::span<const float>(tone).last(wanted_frames);
    const ToneFit fit = fit_tone(window, kTone.frequency, wanted.sample_rate);
    EXPECT_NEAR(fit.amplitude, kTone.amplitude, 0.03);
    EXPECT_LT(fit.residual, 0.02);
    EXPECT_TRUE(collected.errors.empty());
  }
}

TEST_F(PortAudioOnPulse, ALostSoundServerIsReportedAsAStreamError) {
  auto player = pulse_->play_tone({.seconds = 20.0});
  ASSERT_TRUE(player.has_value());
  PortAudioHost host;
  const auto device = device_named(host, "pulse");
  const auto config = host.default_input_config(device);
  ASSERT_TRUE(config.has_value());
  Collected collected;
  auto stream = host.build_input_stream(device, *config, collected.on_data(), collected.on_error());
  ASSERT_TRUE(stream.has_value());
  ASSERT_TRUE((*stream)->play().has_value());
  ASSERT_TRUE(collected.wait([](const auto& samples, const auto&) { return !samples.empty(); }));

  pulse_->kill();
  ASSERT_TRUE(collected.wait([](const auto&, const auto& errors) { return !errors.empty(); }));
  EXPECT_EQ(collected.errors.front(), "the audio input stopped delivering: its device or sound server went away");
  EXPECT_TRUE((*stream)->pause().has_value());
}

}  // namespace
}  // namespace orvalquin::linux_desktop
