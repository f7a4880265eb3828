/*
 * Checks the path of a recording from raw samples to a WAV: conversion to float, the level meter,
 * the cap on stored samples, the mix to mono, and encoding with resampling to 16 kHz. CaptureFeed
 * appends to a CaptureBuffer, take() hands out its SampleBlocks, and downmix and encode_recording
 * consume those. The last test pushes the same samples through RecordingEncoder in parts and
 * expects the result of the one-pass call, failures included.
 */
#include "dictation/audio_signal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "dictation/audio_wav.hpp"
#include "support/log.hpp"
#include "support/log_lines.hpp"
#include "unit/dictation/audio_wav_samples.hpp"

namespace orvalquin::audio_signal {
namespace {

// A cap no sample count here comes near, for tests that append directly and want everything kept.
constexpr std::uint64_t kNoCap = std::numeric_limits<std::uint64_t>::max();

TEST(AudioSampleConversion, BothEndsOfEachFormat) {
  struct Case {
    std::string name;
    float got;
    float expected;
  };
  // Integer samples are scaled so that the highest value is exactly 1.0, which puts the I16
  // minimum slightly below -1: -32768 / 32767. The U16 middle would be 1/65535, about 1.52590e-5,
  // in exact arithmetic; rounding near 1.0 in float leaves 2^-16, the value listed.
  const std::vector<Case> cases = {
      {"I16 lowest", to_float(std::int16_t{-32768}), -1.0000305f},
      {"I16 highest", to_float(std::int16_t{32767}), 1.0f},
      {"I16 -32767", to_float(std::int16_t{-32767}), -1.0f},
      {"I16 zero", to_float(std::int16_t{0}), 0.0f},
      {"U16 lowest", to_float(std::uint16_t{0}), -1.0f},
      {"U16 highest", to_float(std::uint16_t{65535}), 1.0f},
      {"U16 middle, rounded in float", to_float(std::uint16_t{32768}), 1.52587890625e-5f},
      {"F32 below range, unchanged", to_float(-1.5f), -1.5f},
      {"F32 highest", to_float(1.0f), 1.0f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(c.got, c.expected) << c.name;
}

// Appends the samples as one callback to a fresh buffer, so the level covers the whole list and
// nothing from an earlier case.
template <CaptureSample T>
std::uint32_t level_of(const std::vector<T>& samples) {
  CaptureBuffer buffer;
  buffer.append(std::span<const T>(samples), kNoCap);
  return buffer.level();
}

TEST(AudioLevel, FixedPointRmsWithCeilingAndNaN) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    std::string name;
    std::uint32_t got;
    std::uint32_t expected;
  };
  // The level is the RMS times 16384, with a ceiling at an RMS of 4. So 0.5 gives 8192, while 8.0
  // would give 131072 and is held at 65536. Infinity meets the same ceiling, but a NaN has no
  // meaningful RMS and reads as 0, as does an empty buffer.
  const std::vector<Case> cases = {
      {"I16 full-scale square", level_of<std::int16_t>({32767, -32767, 32767, -32767}), 16384},
      {"U16 full-scale square", level_of<std::uint16_t>({65535, 0, 65535, 0}), 16384},
      {"F32 full-scale square", level_of<float>({1.0f, -1.0f, 1.0f, -1.0f}), 16384},
      {"half scale", level_of<float>({0.5f, -0.5f}), 8192},
      {"RMS 8 capped at 4", level_of<float>({8.0f, -8.0f}), 65536},
      {"infinite sample capped at 4", level_of<float>({kInf, 0.0f}), 65536},
      {"a NaN sample gives 0", level_of<float>({0.5f, kNaN, 0.5f}), 0},
      {"silence", level_of<std::int16_t>({0, 0, 0}), 0},
      {"empty buffer", level_of<float>({}), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
  EXPECT_EQ(level_value(16384), 1.0f);
  EXPECT_EQ(level_value(65536), 4.0f);
}

TEST(AudioCapArithmetic, HardCapAndDuration) {
  // The cap is 700 seconds of interleaved samples: 48000 × 2 × 700 = 67,200,000.
  EXPECT_EQ(hard_cap(48000, 2), 67'200'000u);
  EXPECT_EQ(hard_cap(44100, 0), 30'870'000u);  // no channels counts as one
  // 64-bit throughout: the product of the widest inputs overflows 32 bits by far.
  EXPECT_EQ(hard_cap(std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::uint16_t>::max()),
            197'029'477'174'477'500u);

  struct Case {
    std::uint64_t samples;
    std::uint32_t rate;
    std::uint16_t channels;
    std::uint64_t ms;
  };
  // Only whole frames count and the milliseconds are cut, not rounded: 47,999 frames at 48 kHz
  // last 999.98 ms and give 999. A rate or channel count of zero is taken as one, so 5 samples at
  // rate 0 last 5000 ms.
  for (const auto& c : std::vector<Case>{{96000, 48000, 2, 1000},
                                         {95999, 48000, 2, 999},  // 47,999 whole frames
                                         {16000, 16000, 0, 1000},
                                         {5, 0, 1, 5000},
                                         {hard_cap(192000, 8), 192000, 8, 700'000}}) {
    EXPECT_EQ(duration_ms(c.samples, c.rate, c.channels), c.ms) << c.samples << " @ " << c.rate << "/" << c.channels;
  }
}

TEST(AudioCaptureFeed, StopsAtTheCapLogsOnceAndTheLevelStillFollows) {
  log::Capture logs;
  auto buffer = std::make_shared<CaptureBuffer>();
  CaptureFeed feed(buffer, 10);
  const auto feed_f32 = [&](std::vector<float> samples) { feed(std::span<const float>(samples)); };

  feed_f32({0.1f, 0.1f, 0.1f, 0.1f});
  feed_f32({0.2f, 0.2f, 0.2f, 0.2f});
  feed_f32({0.3f, 0.4f, 0.5f, 0.6f});  // only the first two fit
  EXPECT_EQ(buffer->size(), 10u);
  // The buffer is full by now, so these samples are dropped, yet the level is still computed from
  // them: a full-scale square reads 16384.
  feed_f32({1.0f, -1.0f, 1.0f, -1.0f});
  EXPECT_EQ(buffer->level(), 16384u);
  feed_f32({0.5f, -0.5f});
  EXPECT_EQ(buffer->level(), 8192u);
  std::int16_t i16[] = {32767, -32767};
  feed(std::span<const std::int16_t>(i16));
  EXPECT_EQ(buffer->level(), 16384u);

  const auto samples = buffer->take();
  ASSERT_EQ(samples.size(), 10u);
  // A callback that crosses the cap is cut, not refused: its first two samples fill places 8 and
  // 9, and 0.5 and 0.6 are lost.
  EXPECT_EQ(samples[8], 0.3f);
  EXPECT_EQ(samples[9], 0.4f);
  EXPECT_EQ(buffer->size(), 0u);

  // Four feeds lose samples, the cut one and the three after it, but the message may appear once.
  // Logging on each dropped callback would flood the log for as long as the stream runs.
  int cap_errors = 0;
  for (const auto& r : logs.records()) {
    if (r.message.find("hard cap") == std::string::npos) continue;
    ++cap_errors;
    EXPECT_EQ(r.level, log::Level::Error);
    EXPECT_EQ(r.target, kLogTarget);
    EXPECT_EQ(r.message,
              "audio samples buffer hit hard cap (10 samples) — stream is running without a matching stop. "
              "Dropping further audio to bound memory.");
  }
  EXPECT_EQ(cap_errors, 1);
}

TEST(AudioCaptureBuffer, OverallRmsCoversEverySampleAsStored) {
  CaptureBuffer buffer;
  // With no samples the mean would be 0 / 0, so the empty buffer has to give a plain zero.
  EXPECT_EQ(buffer.overall_rms(), 0.0f);
  // Each append is exactly one block long. Averaging the two RMS values would give 0.25; the RMS
  // over all samples is about 0.354.
  const std::vector<float> loud(SampleBlocks::kBlockSamples, 0.5f);
  const std::vector<float> quiet(SampleBlocks::kBlockSamples, 0.0f);
  buffer.append(std::span<const float>(loud), kNoCap);
  buffer.append(std::span<const float>(quiet), kNoCap);
  // 0.5 over half the samples: √(0.125), whichever block they sit in.
  EXPECT_FLOAT_EQ(buffer.overall_rms(), std::sqrt(0.125f));
}

TEST(AudioDownmix, FrameMeansDropATrailingPartialFrame) {
  struct Case {
    std::string name;
    std::vector<float> interleaved;
    std::uint16_t channels;
    std::vector<float> expected;
  };
  // Each output is the mean of one frame: (1 + 3) / 2 = 2 and (-1 - 3) / 2 = -2, while the fifth
  // sample has no partner and is dropped.
  const std::vector<Case> cases = {
      {"stereo, odd count", {1.0f, 3.0f, -1.0f, -3.0f, 5.0f}, 2, {2.0f, -2.0f}},
      {"three channels", {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f}, 3, {2.0f, 5.0f}},
      {"mono passes unchanged", {0.1f, -0.2f, 0.3f}, 1, {0.1f, -0.2f, 0.3f}},
      {"no channels counts as mono", {0.1f, -0.2f}, 0, {0.1f, -0.2f}},
  };
  for (const auto& c : cases) {
    const auto mono = downmix(SampleBlocks(c.interleaved), c.channels);
    ASSERT_TRUE(mono.has_value()) << c.name;
    EXPECT_EQ(mono->to_vector(), c.expected) << c.name;
  }
  // The sum starts at -0.0, so a frame of negative zeros stays negative zero.
  const auto zeros = downmix(SampleBlocks(std::vector<float>{-0.0f, -0.0f}), 2);
  ASSERT_TRUE(zeros.has_value());
  // Needs signbit, because -0.0 == 0.0 holds and a comparison would not notice a lost sign.
  EXPECT_TRUE(std::signbit((*zeros)[0]));
}

TEST(AudioDownmix, InPlaceAcrossBlockBoundaries) {
  // Three channels never line up with the block size, so frames straddle blocks
  // and the in-place writes trail the reads across every boundary.
  constexpr std::size_t kChannels = 3;
  // Three times this count comes just past two full blocks of input, while the mono result fills
  // about two thirds of one block.
  constexpr std::size_t kFrames = SampleBlocks::kBlockSamples * 2 / kChannels + 5;
  // Multiples of 0.25 this small are exact in float, so the sums carry no rounding and the means
  // can be compared for equality. Frame 7 holds 7, 7.25 and 7.5, with mean 7.25, and neighbouring
  // frames differ, so a shifted write shows.
  const auto sample = [](std::size_t f, std::size_t ch) {
    return static_cast<float>(f % 1000) + 0.25f * static_cast<float>(ch);
  };
  std::vector<float> callback;
  CaptureBuffer buffer;
  for (std::size_t f = 0; f < kFrames; ++f) {
    for (std::size_t ch = 0; ch < kChannels; ++ch) callback.push_back(sample(f, ch));
    if (callback.size() >= 4093 || f + 1 == kFrames) {  // odd callback sizes, like a real stream
      buffer.append(std::span<const float>(callback), kNoCap);
      callback.clear();
    }
  }
  callback = {7.0f};  // a trailing partial frame
  buffer.append(std::span<const float>(callback), kNoCap);
  ASSERT_EQ(buffer.size(), kFrames * kChannels + 1);

  const auto mono = downmix(buffer.take(), kChannels);
  ASSERT_TRUE(mono.has_value());
  ASSERT_EQ(mono->size(), kFrames);
  for (std::size_t f = 0; f < kFrames; ++f)
    ASSERT_EQ((*mono)[f], (sample(f, 0) + sample(f, 1) + sample(f, 2)) / 3.0f) << "frame " << f;
  EXPECT_EQ(mono->pieces().size(), 1u);  // the blocks the mix no longer needs are gone
}

// Fewer samples than one frame needs, such as three samples for four channels, is an error and not
// an empty result, so callers never receive a mono signal of length zero.
TEST(AudioDownmix, NoWholeFrameIsAnEmptyRecording) {
  for (const auto& [samples, channels] : std::vector<std::pair<std::vector<float>, std::uint16_t>>{
           {{}, 1}, {{}, 2}, {{0.5f}, 2}, {{0.1f, 0.2f, 0.3f}, 4}}) {
    const auto mono = downmix(SampleBlocks(samples), channels);
    ASSERT_FALSE(mono.has_value());
    EXPECT_EQ(mono.error().to_string(), "empty recording");
  }
}

using testing::wav_sample;
using testing::wav_sample_count;

TEST(AudioEncodeRecording, SixteenKilohertzMonoPassesBitForBit) {
  log::Capture logs;
  // The first value lies just below -1 and is limited to -32767. The others are scaled by 32767
  // and cut toward zero: -0.25 gives -8191.75 and becomes -8191.
  std::vector<float> samples = {-32768.0f / 32767.0f, 0.99999f, 0.5f, -0.25f, 0.0f};
  for (int i = 0; i < 2000; ++i) samples.push_back(static_cast<float>(std::sin(i * 0.37) * 0.9));
  const auto wav = encode_recording(SampleBlocks(samples), 16000, 1);
  ASSERT_TRUE(wav.has_value());
  ASSERT_EQ(wav_sample_count(*wav), samples.size());
  EXPECT_EQ(wav_sample(*wav, 0), -32767);
  EXPECT_EQ(wav_sample(*wav, 1), 32766);
  EXPECT_EQ(wav_sample(*wav, 2), 16383);
  EXPECT_EQ(wav_sample(*wav, 3), -8191);
  // Any filtering, even an identity-gain one, would move some of these.
  for (std::size_t k = 0; k < samples.size(); ++k)
    ASSERT_EQ(wav_sample(*wav, k), audio_wav::to_pcm16(samples[k])) << "at " << k;
  // At 16 kHz the resampling step is skipped altogether, so its log line must be missing.
  EXPECT_FALSE(logs.contains(testing::lead(kResampledLine)));
}

TEST(AudioEncodeRecording, FortyEightKilohertzStereoIsMixedAndResampled) {
  log::Capture logs;
  constexpr std::size_t kFrames = 4800;  // 0.1 s
  std::vector<float> interleaved;
  for (std::size_t f = 0; f < kFrames; ++f) {
    // Opposite 1 kHz tones around different offsets: the mean is the constant 0.1.
    const auto s = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(f) / 48000));
    // The tones cancel only in the mean: (0.3 + s - 0.1 - s) / 2 = 0.1. Taking one channel alone
    // would leave the 1 kHz tone in the output.
    interleaved.push_back(0.3f + s);
    interleaved.push_back(-0.1f - s);
  }
  interleaved.push_back(0.9f);  // half a frame, dropped
  const auto wav = encode_recording(SampleBlocks(interleaved), 48000, 2);
  ASSERT_TRUE(wav.has_value());
  ASSERT_EQ(wav_sample_count(*wav), kFrames / 3);
  // 0.1 × 32767 = 3276.7, cut to 3276, with a margin of 2 for the filter's ripple. The first and
  // last 100 samples are left out, because there the filter reaches past the ends of the signal.
  for (std::size_t k = 100; k < kFrames / 3 - 100; ++k) ASSERT_NEAR(wav_sample(*wav, k), 3276, 2) << "at " << k;
  EXPECT_TRUE(logs.contains(log::Level::Debug, testing::line_head(kResampledLine, 48000, 16000, 1600)));
}

TEST(AudioEncodeRecording, FailuresComeBackAsErrors) {
  const auto empty = encode_recording(SampleBlocks(), 48000, 2);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "empty recording");
  // A device that reports no rate cannot be resampled; that must not reach the encoder.
  EXPECT_FALSE(encode_recording(SampleBlocks(std::vector<float>{0.1f, 0.2f}), 0, 1).has_value());
}

// Noise over a tone, now and then past full scale, so that every filter tap,
// the clamp and the rounding of the 16-bit conversion all show in the bytes.
std::vector<float> busy_signal(std::size_t n) {
  // The tone peaks at 0.9 and the noise adds up to 0.3, so samples can reach about ±1.2. The fixed
  // seed repeats the same signal on each run.
  std::vector<float> out(n);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    const double noise = static_cast<double>(state >> 8) / static_cast<double>(1u << 24) - 0.5;
    out[i] = static_cast<float>(0.9 * std::sin(static_cast<double>(i) * 0.07) + 0.6 * noise);
  }
  return out;
}

TEST(AudioRecordingEncoder, PartsGiveTheBytesAndFailuresOfTheOnePassEncoder) {
  // Part sizes in samples, cycled; they split frames and include empty parts.
  const std::vector<std::vector<std::size_t>> layouts = {{1}, {3, 0, 4096}, {SIZE_MAX}};
  for (const std::uint32_t rate : {16000u, 44100u, 48000u, 96000u, 0u}) {
    for (const std::uint16_t channels : {1, 2}) {
      // A length with a trailing half frame when stereo, and one that spans sample blocks.
      for (const std::size_t n :
           {std::size_t{0}, std::size_t{1}, std::size_t{9}, std::size_t{4801}, SampleBlocks::kBlockSamples + 1001}) {
        // The longest input runs only at the rates that are really resampled.
        if (n > 5000 && (rate == 0 || rate == 16000)) continue;
        const auto samples = busy_signal(n);
        const auto batch = encode_recording(SampleBlocks(samples), rate, channels);
        for (const auto& layout : layouts) {
          SCOPED_TRACE(::testing::Message()
                       << rate << " Hz × " << channels << ", " << n << " samples, parts from " << layout[0]);
          RecordingEncoder encoder(rate, channels);
          // An empty part leaves at unchanged but moves i on, so the loop reaches the next size
          // and ends. With n = 0 nothing is pushed, and finish() alone must report the failure.
          for (std::size_t at = 0, i = 0; at < n; ++i) {
            const std::size_t len = std::min(layout[i % layout.size()], n - at);
            // A push succeeds even at rate 0 or with too few samples for a frame; those failures
            // come out of finish().
            ASSERT_TRUE(encoder.push(std::span<const float>(samples).subspan(at, len)).has_value());
            at += len;
          }
          EXPECT_EQ(encoder.input_count(), n);
          const auto live = std::move(encoder).finish();
          // Once both are known to agree on success, testing batch alone is enough to pick the
          // branch.
          ASSERT_EQ(live.has_value(), batch.has_value());
          if (batch) {
            EXPECT_TRUE(*live == *batch);  // not EXPECT_EQ: a mismatch would print megabytes
          } else {
            EXPECT_EQ(live.error().to_string(), batch.error().to_string());
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace orvalquin::audio_signal
