/*
 * Fits a sine of known frequency to consecutive short windows of samples and condenses the fits
 * into medians and a count of bad windows. judge_tone fills the judgement, holds turns it into a
 * verdict, and to_string words it for a failure message.
 */
#include "support/tone_check.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <fmt/format.h>

namespace orvalquin::testing {
namespace {

constexpr double kWindowSeconds = 0.010;
constexpr double kAmplitudeTolerance = 0.03;  // of a clean window, absolute
constexpr double kResidualLimit = 0.02;

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  // Partial sorting is enough here. For an even count this is the upper middle: of four values,
  // the third smallest.
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

}  // namespace

bool ToneJudgement::holds(double expected_amplitude) const {
  // Without a full window nothing was judged, so that fails. Three spoiled windows of six fail
  // too, since 3 * 2 is not below 6.
  return windows > 0 && std::abs(amplitude - expected_amplitude) <= kAmplitudeTolerance && residual < kResidualLimit &&
         spoiled * 2 < windows;
}

std::string to_string(const ToneJudgement& j) {
  return fmt::format("amplitude {:.4f}, residual {:.4f}, {} of {} windows spoiled {}", j.amplitude, j.residual,
                     j.spoiled, j.windows, j.spoiled_at);
}

ToneJudgement judge_tone(std::span<const float> samples, double frequency, double rate, double expected_amplitude) {
  const double period = rate / frequency;
  // At 48000 Hz a 1000 Hz tone has 48 samples a period, so 10 ms rounds to 10 periods and length
  // is 480.
  const double periods = std::max(1.0, std::round(kWindowSeconds * rate / period));
  const auto length = static_cast<std::size_t>(std::lround(periods * period));
  std::vector<double> amplitudes;
  std::vector<double> residuals;
  ToneJudgement judgement;
  // A tail shorter than one window is ignored, and a zero length would otherwise loop forever.
  for (std::size_t start = 0; length > 0 && start + length <= samples.size(); start += length) {
    double c = 0.0;
    double s = 0.0;
    double energy = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
      const double v = samples[start + i];
      const double phase = 2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate;
      c += v * std::cos(phase);
      s += v * std::sin(phase);
      energy += v * v;
    }
    const double n = static_cast<double>(length);
    // Over whole periods the two sums have a hypotenuse of amplitude * n / 2 whatever the phase,
    // hence the factor 2 / n.
    const double amplitude = 2.0 * std::hypot(c, s) / n;
    // A sine of amplitude 0.5 has mean square 0.125; what exceeds that is residual. Rounding can
    // push the difference just below zero, which sqrt must not see.
    const double residual = std::sqrt(std::max(0.0, energy / n - amplitude * amplitude / 2.0));
    amplitudes.push_back(amplitude);
    residuals.push_back(residual);
    ++judgement.windows;
    if (std::abs(amplitude - expected_amplitude) > 0.1 * expected_amplitude || residual > 0.1 * expected_amplitude) {
      ++judgement.spoiled;
      judgement.spoiled_at +=
          fmt::format("window {}: amplitude {:.3f} residual {:.3f}; ", judgement.windows - 1, amplitude, residual);
    }
  }
  judgement.amplitude = median(amplitudes);
  judgement.residual = median(residuals);
  return judgement;
}

}  // namespace orvalquin::testing
