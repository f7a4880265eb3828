#pragma once
// What an audio host's input stream delivered, for the tests that record through
// a real sound server.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/audio_host.hpp"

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

}  // namespace orvalquin::linux_desktop::audio_test
