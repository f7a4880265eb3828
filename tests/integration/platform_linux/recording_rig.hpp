#pragma once
// For the tests that record through a real sound server with one of the audio
// hosts: what a stream delivered, and a fixture with a private PulseAudio whose
// null sink's monitor delivers the tones the tests play into it.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/audio_host.hpp"
#include "support/pulse_server.hpp"
#include "support/tone_check.hpp"

namespace orvalquin::linux_desktop::audio_test {

using namespace std::chrono_literals;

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
inline std::vector<float> audible_channel(const std::vector<float>& interleaved, std::size_t channels) {
  std::vector<float> out;
  bool heard = false;
  for (std::size_t i = 0; i + channels <= interleaved.size(); i += channels) {
    heard = heard || std::abs(interleaved[i]) > 0.05f;
    if (heard) out.push_back(interleaved[i]);
  }
  return out;
}

// What a stream reports when its server went away.
inline constexpr std::string_view kStreamLost =
    "the audio input stopped delivering: its device or sound server went away";

// A private PulseAudio for each test, which this process's clients reach through
// the environment.
class OnPulseServer : public ::testing::Test {
 protected:
  void SetUp() override {
    OQ_START_PULSE_SERVER(started);
    pulse_ = std::move(*started);
    pulse_->export_client_env(env_);
  }

  // Records `device` in `format`, at its default rate and channels, until a
  // quarter of a second of `tone` (playing into the sink) is heard, and checks
  // that it is that tone and the stream reported no error.
  void expect_tone(platform::AudioHost& host, const platform::AudioDevice& device, platform::SampleFormat format,
                   const orvalquin::testing::Tone& tone) {
    const auto config = host.default_input_config(device);
    ASSERT_TRUE(config.has_value()) << config.error().to_string();
    const platform::StreamConfig wanted{config->sample_rate, config->channels, format};
    Collected collected;
    auto stream = host.build_input_stream(device, wanted, collected.on_data(), collected.on_error());
    ASSERT_TRUE(stream.has_value()) << stream.error().to_string();
    ASSERT_TRUE((*stream)->play().has_value());
    const std::size_t wanted_frames = wanted.sample_rate / 4;
    const bool heard = collected.wait([&](const std::vector<float>& samples, const auto&) {
      return audible_channel(samples, wanted.channels).size() >= wanted_frames;
    });
    ASSERT_TRUE((*stream)->pause().has_value());
    stream->reset();
    ASSERT_TRUE(heard) << "no tone within the deadline; server log:\n" << pulse_->log_text();
    const auto heard_tone = audible_channel(collected.samples, wanted.channels);
    const auto judged = orvalquin::testing::judge_tone(std::span<const float>(heard_tone).last(wanted_frames),
                                                       tone.frequency, wanted.sample_rate, tone.amplitude);
    EXPECT_TRUE(judged.holds(tone.amplitude)) << orvalquin::testing::to_string(judged);
    EXPECT_TRUE(collected.errors.empty());
  }

  // Records `device` in `config` into `collected` until the first samples
  // arrive, ends the server and waits until the stream reports it, as kStreamLost.
  // The stream is paused and dropped after.
  void expect_loss_reported(platform::AudioHost& host, const platform::AudioDevice& device,
                            const platform::StreamConfig& config, Collected& collected) {
    auto stream = host.build_input_stream(device, config, collected.on_data(), collected.on_error());
    ASSERT_TRUE(stream.has_value()) << stream.error().to_string();
    ASSERT_TRUE((*stream)->play().has_value());
    ASSERT_TRUE(collected.wait([](const auto& samples, const auto&) { return !samples.empty(); }));

    pulse_->kill();
    ASSERT_TRUE(collected.wait([](const auto&, const auto& errors) { return !errors.empty(); }));
    EXPECT_EQ(collected.errors.front(), kStreamLost);
    EXPECT_TRUE((*stream)->pause().has_value());
  }

  std::unique_ptr<orvalquin::testing::PulseServer> pulse_;
  orvalquin::testing::ScopedEnv env_;
};

}  // namespace orvalquin::linux_desktop::audio_test
