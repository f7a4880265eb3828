/*
 * Feeds a capture buffer callback by callback while a LiveEncoder thread encodes from it, then
 * compares the finished WAV with what encode_recording makes of the same samples in one pass. The
 * calls run in a fixed order: feed, wait for the worker to catch up, stop, take the samples,
 * finish. A second test drops an encoder that was never stopped and watches, by thread name, that
 * its worker ends.
 */
#include "dictation/audio_encoder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "dictation/audio_signal.hpp"
#include "support/test_env.hpp"

namespace orvalquin::audio_encoder {
namespace {

using namespace std::chrono_literals;
using testing::threads_named;

// The fixed seed gives the same samples on each run. The noise lies in [-0.5, 0.5), so the sum
// stays within ±0.7 and never reaches full scale.
std::vector<float> speechlike(std::size_t n) {
  std::vector<float> out(n);
  std::uint32_t state = 777;
  for (std::size_t i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    const double noise = static_cast<double>(state >> 8) / static_cast<double>(1u << 24) - 0.5;
    out[i] = static_cast<float>(0.5 * std::sin(static_cast<double>(i) * 0.031) + 0.4 * noise);
  }
  return out;
}

using testing::eventually;

TEST(LiveEncoder, EncodesWhileRecordingAndGivesTheBytesOfTheOnePassEncoder) {
  struct Case {
    std::string name;
    std::uint32_t rate;
    std::uint16_t channels;
    std::size_t callback_samples;  // interleaved samples per stream callback
    std::size_t fed;               // interleaved samples fed in all
    std::uint64_t cap;             // the most the buffer keeps
  };
  // The last cap keeps 40,001 stereo samples: 20,000 whole frames and one sample of the next.
  const std::vector<Case> cases = {
      {"44.1 kHz mono", 44100, 1, 441, 50000, UINT64_MAX},
      {"48 kHz stereo", 48000, 2, 960, 60000, UINT64_MAX},
      {"96 kHz mono, odd callback sizes", 96000, 1, 1023, 70001, UINT64_MAX},
      {"16 kHz mono", 16000, 1, 320, 20000, UINT64_MAX},
      {"48 kHz mono cut by the cap", 48000, 1, 480, 60000, 30001},
      {"44.1 kHz stereo cut by the cap inside a frame", 44100, 2, 882, 60000, 40001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto signal = speechlike(c.fed);
    auto buffer = std::make_shared<audio_signal::CaptureBuffer>();
    audio_signal::CaptureFeed feed(buffer, c.cap);
    auto live = LiveEncoder::start(buffer, c.rate, c.channels);
    ASSERT_TRUE(live.has_value()) << live.error().to_string();
    for (std::size_t at = 0; at < signal.size(); at += c.callback_samples)
      feed(std::span<const float>(signal).subspan(at, std::min(c.callback_samples, signal.size() - at)));

    // The worker keeps up while the recording goes on: at most one stretch is left for the stop.
    const std::size_t kept = buffer->size();
    EXPECT_EQ(kept, std::min<std::size_t>(c.fed, c.cap));
    EXPECT_TRUE(eventually([&] { return kept - live->encoded() < kStretchFrames * c.channels; }))
        << "encoded " << live->encoded() << " of " << kept;

    // The worker has to be stopped before take() empties the buffer it was started on.
    live->stop();
    audio_signal::SampleBlocks samples = buffer->take();
    // finish() consumes the samples, so the one-pass encoder needs its own copy, made before the
    // move.
    audio_signal::SampleBlocks copy(samples.to_vector());
    const auto wav = std::move(*live).finish(std::move(samples));
    const auto batch = audio_signal::encode_recording(std::move(copy), c.rate, c.channels);
    ASSERT_TRUE(wav.has_value()) << wav.error().to_string();
    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ(wav->size(), batch->size());
    EXPECT_TRUE(*wav == *batch);
  }
}

TEST(LiveEncoder, ItsWorkerIsNamedAndEndsWhenTheEncoderIsDroppedUnfinished) {
  auto buffer = std::make_shared<audio_signal::CaptureBuffer>();
  {
    auto live = LiveEncoder::start(buffer, 48000, 1);
    ASSERT_TRUE(live.has_value());
    // Polled, because the new thread may not carry its name yet when start() returns.
    EXPECT_TRUE(eventually([] { return threads_named(kThreadName) == 1; }));
  }
  // A worker left waiting would hold the recording's samples for good.
  EXPECT_TRUE(eventually([] { return threads_named(kThreadName) == 0; }));
}

}  // namespace
}  // namespace orvalquin::audio_encoder
