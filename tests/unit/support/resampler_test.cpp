/*
 * Resamples sine tones and constant signals to 16 kHz and compares them with their ideal values,
 * then checks that cutting up the input changes no output sample. The ratio passed in is output
 * rate over input rate. One-pass resample() is the reference: its overload for a list of pieces,
 * and SincStream fed by push() and ended by finish(), must both match it exactly. The last test
 * has SincResampler::create refuse unusable ratios and parameters.
 */
#include "support/resampler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <string>
#include <vector>

namespace orvalquin::resampler {
namespace {

constexpr double kOutRate = 16000.0;

// Sample i stands for the time i / rate and the phase is zero at i = 0, so the same formula at
// another rate gives the ideal resampled tone.
std::vector<float> tone(double freq, double rate, std::size_t n, double amplitude) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate));
  return out;
}

// The filter fades the signal in and out over its length at both ends.
constexpr std::size_t kEdge = 200;

// passes tells whether the tone should come through unchanged or be suppressed.
struct ToneCase {
  std::string name;
  SincParams params;
  double in_rate;
  double freq;
  bool passes;
};

TEST(Resampler, KeepsTonesBelowCutoffInPlaceAndRejectsTonesAbove) {
  const std::vector<ToneCase> cases = {
      {"capture 48k 1k", kCaptureParams, 48000, 1000, true},
      {"capture 44.1k 1k", kCaptureParams, 44100, 1000, true},
      {"capture 96k 1k", kCaptureParams, 96000, 1000, true},
      {"capture 8k up 1k", kCaptureParams, 8000, 1000, true},
      {"capture 48k 12k", kCaptureParams, 48000, 12000, false},
      {"capture 44.1k 11.025k", kCaptureParams, 44100, 11025, false},
      {"transcription 48k 1k", kTranscriptionParams, 48000, 1000, true},
      {"transcription 22.05k 1k", kTranscriptionParams, 22050, 1000, true},
      {"transcription 48k 12k", kTranscriptionParams, 48000, 12000, false},
  };
  constexpr double kAmplitude = 0.5;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Half a second of input gives 8000 samples out at any of these rates: 48 kHz has 24000 in,
    // times 16000/48000; 44.1 kHz has 22050 in, times 16000/44100.
    const auto input = tone(c.freq, c.in_rate, static_cast<std::size_t>(c.in_rate / 2), kAmplitude);
    const auto out = resample(input, kOutRate / c.in_rate, c.params);
    ASSERT_TRUE(out.has_value()) << out.error().to_string();
    ASSERT_EQ(out->size(), 8000u);
    double worst = 0.0;
    double energy = 0.0;
    // Leaves out 200 samples at either end, so 7600 of the 8000 are measured.
    for (std::size_t k = kEdge; k < out->size() - kEdge; ++k) {
      const double y = (*out)[k];
      // The tone as sampled directly at 16 kHz: a delay or a gain error shows here.
      const double ideal = kAmplitude * std::sin(2.0 * std::numbers::pi * c.freq * static_cast<double>(k) / kOutRate);
      worst = std::max(worst, std::abs(y - ideal));
      energy += y * y;
    }
    // Averages over the measured samples only. A sine of amplitude 0.5 has an RMS of about 0.354,
    // so the limit of one hundredth for rejected tones is about 0.0035.
    const double out_rms = std::sqrt(energy / static_cast<double>(out->size() - 2 * kEdge));
    if (c.passes) {
      // The largest error of a single sample may be 0.005; an average would hide a short glitch.
      EXPECT_LT(worst, 0.01 * kAmplitude);
    } else {
      // At least 40 dB down: what is left would alias into the speech band.
      EXPECT_LT(out_rms, 0.01 * kAmplitude / std::numbers::sqrt2);
    }
  }
}

TEST(Resampler, ConstantSignalKeepsItsLevelAtEveryFractionalPosition) {
  // At 44.1 kHz output k falls at input position 2.75625 × k, so the fraction keeps changing. The
  // filter weights have to add up to one at each such position, or the level would ripple. 16000
  // covers the ratio of exactly one.
  for (const double in_rate : {44100.0, 22050.0, 11025.0, 96000.0, 8000.0, 16000.0}) {
    SCOPED_TRACE(in_rate);
    const std::vector<float> input(static_cast<std::size_t>(in_rate / 4), 0.25f);
    const auto out = resample(input, kOutRate / in_rate, kCaptureParams);
    ASSERT_TRUE(out.has_value());
    for (std::size_t k = kEdge; k < out->size() - kEdge; ++k) ASSERT_NEAR((*out)[k], 0.25f, 1e-6f) << "at " << k;
  }
}

TEST(Resampler, OutputLengthIsTheInputDurationRoundedUp) {
  struct Case {
    std::size_t n;
    double in_rate;
    std::size_t expected;
  };
  // 48001 samples at 48 kHz make 16000.33, so 16001 come out, and one sample still gives one.
  // 44100 at 44.1 kHz must give exactly 16000 although the ratio has no exact binary form: a
  // rounding error must not add a sample.
  for (const auto& c : std::vector<Case>{{48000, 48000, 16000},
                                         {48001, 48000, 16001},
                                         {44100, 44100, 16000},
                                         {1, 48000, 1},
                                         {0, 48000, 0},
                                         {8000, 8000, 16000},
                                         {3, 8000, 6}}) {
    SCOPED_TRACE(c.n);
    const auto out = resample(std::vector<float>(c.n, 0.1f), kOutRate / c.in_rate, kCaptureParams);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->size(), c.expected);
  }
}

TEST(Resampler, ASignalInPiecesGivesExactlyTheOutputOfOnePiece) {
  const auto input = tone(1000.0, 44100.0, 2000, 0.5);
  const auto whole = resample(input, kOutRate / 44100.0, kCaptureParams);
  ASSERT_TRUE(whole.has_value());
  // Piece lengths, cycled until the signal is used up: windows cross boundaries
  // everywhere, at both ends, and over empty and single-sample pieces.
  const std::vector<std::vector<std::size_t>> layouts = {{1000, 1000}, {5, 1995}, {1990, 10}, {0, 2000, 0},     {1},
                                                         {3, 0, 7},    {31},      {33},       {700, 1, 1, 1298}};
  for (const auto& layout : layouts) {
    std::vector<std::span<const float>> pieces;
    std::size_t at = 0;
    // The second condition keeps empty pieces at the end of a layout. With {0, 2000, 0} the input
    // is used up after the second piece, yet layout[2] is 0, so one more empty piece is added. It
    // holds in the first cycle only, so the loop ends.
    for (std::size_t i = 0; at < input.size() || (i < layout.size() && layout[i] == 0); ++i) {
      // Clips the last piece to what is left when the layout does not divide the signal evenly.
      const std::size_t len = std::min(layout[i % layout.size()], input.size() - at);
      pieces.emplace_back(input.data() + at, len);
      at += len;
    }
    const auto out = resample(std::span<const std::span<const float>>(pieces), kOutRate / 44100.0, kCaptureParams);
    ASSERT_TRUE(out.has_value());
    // Compared for equality, with no tolerance: the cuts may not alter even the rounding of a
    // sample.
    EXPECT_EQ(*out, *whole) << "layout starting " << layout[0] << " in " << pieces.size() << " pieces";
  }
}

TEST(Resampler, AStreamInPartsGivesExactlyTheOnePassOutputAndYieldsItEarly) {
  // Part sizes, cycled until the signal is used up; 0 is an empty push.
  const std::vector<std::vector<std::size_t>> layouts = {{1}, {7, 0, 31}, {33}, {1000}, {100000}};
  for (const double in_rate : {44100.0, 48000.0, 96000.0, 22050.0, 8000.0}) {
    // With n = 0 nothing is pushed, so finish() alone has to give the empty output.
    for (const std::size_t n : {0u, 1u, 17u, 40u, 3001u}) {
      const auto input = tone(1000.0, in_rate, n, 0.5);
      const double ratio = kOutRate / in_rate;
      const auto whole = resample(input, ratio, kCaptureParams);
      ASSERT_TRUE(whole.has_value());
      for (const auto& layout : layouts) {
        SCOPED_TRACE(::testing::Message() << in_rate << " Hz, " << n << " samples, parts from " << layout[0]);
        // Each layout needs a new stream, since finish() closes the signal and the counts run from
        // its start.
        SincStream stream(SincResampler::create(ratio, kCaptureParams).value());
        std::vector<float> out;
        for (std::size_t at = 0, i = 0; at < n; ++i) {
          // A zero length leaves at where it is while i moves on; the loop still ends because each
          // layout also has a non-zero part.
          const std::size_t len = std::min(layout[i % layout.size()], n - at);
          // push() appends to out, which therefore collects the output of the parts in order.
          ASSERT_TRUE(stream.push(std::span<const float>(input).subspan(at, len), out).has_value());
          at += len;
        }
        EXPECT_EQ(stream.input_count(), n);
        // Everything but the last half filter is out before the end is known.
        const std::size_t half = kCaptureParams.sinc_len / 2;
        // Guards the unsigned subtraction below, which would wrap around for an input no longer
        // than half a filter and one sample.
        if (n > half + 1) {
          // A lower bound, rounded down by the cast: output whose window lies within the samples
          // pushed so far may not be held back until finish().
          EXPECT_GE(out.size(), static_cast<std::size_t>(static_cast<double>(n - half - 1) * ratio));
        }
        // Delivers the rest, for which the filter reaches past the end of the signal.
        ASSERT_TRUE(stream.finish(out).has_value());
        EXPECT_EQ(out, *whole);
        EXPECT_EQ(stream.output_count(), whole->size());
      }
    }
  }
}

TEST(Resampler, RejectsUnusableParameters) {
  // Works on a copy of the capture parameters and changes one field, so a refusal can be put down
  // to that field.
  const auto with = [](auto change) {
    SincParams p = kCaptureParams;
    change(p);
    return p;
  };
  struct Case {
    std::string name;
    double ratio;
    SincParams params;
  };
  // The parameter cases use the ratio 1.0, which is valid, so the ratio cannot be what fails. NaN
  // has cases of its own because each ordered comparison with it is false: a check such as x <= 0
  // would let it through.
  const std::vector<Case> cases = {
      {"zero ratio", 0.0, kCaptureParams},
      {"negative ratio", -1.0, kCaptureParams},
      {"infinite ratio (rate 0)", 16000.0 / 0.0, kCaptureParams},
      {"NaN ratio", std::nan(""), kCaptureParams},
      {"odd sinc length", 1.0, with([](SincParams& p) { p.sinc_len = 31; })},
      {"no sinc length", 1.0, with([](SincParams& p) { p.sinc_len = 0; })},
      {"no oversampling", 1.0, with([](SincParams& p) { p.oversampling_factor = 0; })},
      {"zero cut-off", 1.0, with([](SincParams& p) { p.f_cutoff = 0.0; })},
      {"cut-off above Nyquist", 1.0, with([](SincParams& p) { p.f_cutoff = 1.5; })},
      {"relative ratio below one", 1.0, with([](SincParams& p) { p.max_resample_ratio_relative = 0.5; })},
      {"NaN cut-off", 1.0, with([](SincParams& p) { p.f_cutoff = std::nan(""); })},
      {"NaN relative ratio", 1.0, with([](SincParams& p) { p.max_resample_ratio_relative = std::nan(""); })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = SincResampler::create(c.ratio, c.params);
    // Stops the test here if creation succeeded, as there would be no error to read on the next
    // line.
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().message().empty());
  }
}

}  // namespace
}  // namespace orvalquin::resampler
