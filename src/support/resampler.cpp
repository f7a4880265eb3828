#include "support/resampler.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <numbers>

namespace orvalquin::resampler {
namespace {

// `u` runs over [-half_width, half_width].
double window_at(SincWindow window, double u, double half_width) {
  switch (window) {
    case SincWindow::Hann:
      return 0.5 + 0.5 * std::cos(std::numbers::pi * u / half_width);
    case SincWindow::BlackmanHarris2: {
      const double x = std::numbers::pi * (u + half_width) / half_width;  // 0 … 2π
      const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2.0 * x) - 0.01168 * std::cos(3.0 * x);
      return w * w;
    }
  }
  return 0.0;
}

// Filter p, tap i weighs the input sample that lies (p / oversampling + half − 1 − i)
// samples before the output instant. Each filter is scaled to a sum of one so that
// a constant signal keeps its level at every fractional position.
std::vector<float> build_table(double cutoff, const SincParams& params) {
  const std::size_t len = params.sinc_len;
  const std::size_t os = params.oversampling_factor;
  const double half = static_cast<double>(len) / 2.0;  // len is even (create checks it)
  std::vector<float> table((os + 1) * len);
  std::vector<double> taps(len);
  for (std::size_t p = 0; p <= os; ++p) {
    const double offset = static_cast<double>(p) / static_cast<double>(os);
    double sum = 0.0;
    for (std::size_t i = 0; i < len; ++i) {
      const double u = offset + half - 1.0 - static_cast<double>(i);
      const double sinc = u == 0.0 ? cutoff : std::sin(std::numbers::pi * cutoff * u) / (std::numbers::pi * u);
      taps[i] = sinc * window_at(params.window, u, half);
      sum += taps[i];
    }
    for (std::size_t i = 0; i < len; ++i) table[p * len + i] = static_cast<float>(taps[i] / sum);
  }
  return table;
}

// Output length ceil(n × ratio), where a product a rounding error away from a
// whole number counts as that number (48000 × (16000 / 48000) is 16000, not 16001).
Result<std::size_t> output_len(std::size_t n, double ratio) {
  const double exact = static_cast<double>(n) * ratio;
  const double nearest = std::round(exact);
  const double len = std::abs(exact - nearest) <= 1e-9 * std::max(1.0, exact) ? nearest : std::ceil(exact);
  if (!(len < static_cast<double>(PTRDIFF_MAX / static_cast<std::ptrdiff_t>(sizeof(float)))))
    return failf("resampled signal too long: {} samples", len);
  return static_cast<std::size_t>(len);
}

// Two dot products of `x` with neighbouring filters, in independent partial sums
// so the compiler can keep several lanes busy.
inline void dot2(const float* x, const float* h0, const float* h1, std::size_t len, float& d0, float& d1) {
  constexpr std::size_t kLanes = 8;
  float s0[kLanes] = {};
  float s1[kLanes] = {};
  std::size_t i = 0;
  for (; i + kLanes <= len; i += kLanes) {
    for (std::size_t j = 0; j < kLanes; ++j) {
      s0[j] += x[i + j] * h0[i + j];
      s1[j] += x[i + j] * h1[i + j];
    }
  }
  for (; i < len; ++i) {
    s0[0] += x[i] * h0[i];
    s1[0] += x[i] * h1[i];
  }
  d0 = 0.0f;
  d1 = 0.0f;
  for (std::size_t j = 0; j < kLanes; ++j) {
    d0 += s0[j];
    d1 += s1[j];
  }
}

}  // namespace

Result<SincResampler> SincResampler::create(double ratio, const SincParams& params) {
  if (!std::isfinite(ratio) || ratio <= 0.0) return failf("resample ratio must be positive and finite, got {}", ratio);
  if (params.sinc_len < 2 || params.sinc_len % 2 != 0)
    return failf("sinc length must be even and at least 2, got {}", params.sinc_len);
  if (params.oversampling_factor == 0) return fail("oversampling factor must be at least 1");
  // These two are written as negations so that NaN fails them too.
  if (!(params.f_cutoff > 0.0 && params.f_cutoff <= 1.0))  // NOLINT(readability-simplify-boolean-expr)
    return failf("cut-off must be in (0, 1], got {}", params.f_cutoff);
  if (!(params.max_resample_ratio_relative >= 1.0))
    return failf("maximum relative ratio must be at least 1, got {}", params.max_resample_ratio_relative);
  try {
    // Below the input rate, the output's Nyquist frequency is the lower one.
    const double cutoff = params.f_cutoff * std::min(1.0, ratio);
    return SincResampler(ratio, params.sinc_len, params.oversampling_factor, build_table(cutoff, params));
  } catch (const std::exception& e) {
    return failf("cannot build sinc table: {}", e.what());
  }
}

SincResampler::Position SincResampler::position(std::size_t k) const {
  // Multiplying afresh each time keeps a long recording from drifting.
  const double t = static_cast<double>(k) * (1.0 / ratio_);
  const double base = std::floor(t);
  const double pos = (t - base) * static_cast<double>(oversampling_);
  const std::size_t p = std::min(static_cast<std::size_t>(pos), oversampling_ - 1);
  // The first tap reads input sample base + 1 − half.
  return {static_cast<std::ptrdiff_t>(base) + 1 - static_cast<std::ptrdiff_t>(sinc_len_ / 2), p,
          static_cast<float>(pos - static_cast<double>(p))};
}

float SincResampler::output(const float* x, const Position& at) const {
  const float* h0 = table_.data() + at.filter * sinc_len_;
  float d0 = 0.0f;
  float d1 = 0.0f;
  dot2(x, h0, h0 + sinc_len_, sinc_len_, d0, d1);
  return d0 + at.frac * (d1 - d0);
}

Result<std::vector<float>> SincResampler::process(std::span<const float> input) const {
  const std::span<const float> one[] = {input};
  return process(std::span<const std::span<const float>>(one));
}

Result<std::vector<float>> SincResampler::process(std::span<const std::span<const float>> pieces) const {
  std::size_t n = 0;
  for (const auto piece : pieces) n += piece.size();
  OQ_TRY_ASSIGN(const std::size_t out_len, output_len(n, ratio_));
  try {
    std::vector<float> out(out_len);
    // Filter windows that reach past either end, or across two pieces, are
    // gathered here, with silence outside the signal.
    std::vector<float> window(sinc_len_);
    const auto len = static_cast<std::ptrdiff_t>(sinc_len_);
    std::size_t piece = 0;
    std::ptrdiff_t piece_start = 0;  // where pieces[piece] begins in the whole signal

    for (std::size_t k = 0; k < out_len; ++k) {
      const Position at = position(k);
      const std::ptrdiff_t first = at.first;
      while (piece < pieces.size() && first >= piece_start + static_cast<std::ptrdiff_t>(pieces[piece].size())) {
        piece_start += static_cast<std::ptrdiff_t>(pieces[piece].size());
        ++piece;
      }
      const float* x = nullptr;
      if (piece < pieces.size() && first >= piece_start &&
          first + len <= piece_start + static_cast<std::ptrdiff_t>(pieces[piece].size())) {
        x = pieces[piece].data() + (first - piece_start);
      } else {
        std::fill(window.begin(), window.end(), 0.0f);
        std::size_t q = piece;
        std::ptrdiff_t q_start = piece_start;
        for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(0, -first); i < len; ++i) {
          const std::ptrdiff_t at_i = first + i;
          while (q < pieces.size() && at_i >= q_start + static_cast<std::ptrdiff_t>(pieces[q].size())) {
            q_start += static_cast<std::ptrdiff_t>(pieces[q].size());
            ++q;
          }
          if (q == pieces.size()) break;
          window[static_cast<std::size_t>(i)] = pieces[q][static_cast<std::size_t>(at_i - q_start)];
        }
        x = window.data();
      }
      out[k] = output(x, at);
    }
    return out;
  } catch (const std::exception& e) {
    return failf("cannot resample {} samples: {}", n, e.what());
  }
}

Status SincStream::push(std::span<const float> input, std::vector<float>& out) {
  try {
    held_.insert(held_.end(), input.begin(), input.end());
  } catch (const std::exception& e) {
    return failf("cannot hold {} more samples to resample: {}", input.size(), e.what());
  }
  return emit(false, out);
}

Status SincStream::finish(std::vector<float>& out) { return emit(true, out); }

Status SincStream::emit(bool last, std::vector<float>& out) {
  const SincResampler& r = resampler_;
  const auto len = static_cast<std::ptrdiff_t>(r.sinc_len_);
  const auto start = static_cast<std::ptrdiff_t>(held_start_);
  const auto end = static_cast<std::ptrdiff_t>(input_count());
  std::size_t out_len = SIZE_MAX;
  if (last) {
    OQ_TRY_ASSIGN(out_len, output_len(input_count(), r.ratio_));
  }
  try {
    // Before the end, an output whose window reaches past the input so far waits.
    // Such an output always lies below the final output length: its instant is
    // half a filter before the end of the input.
    for (; next_ < out_len; ++next_) {
      const SincResampler::Position at = r.position(next_);
      if (!last && at.first + len > end) break;
      const float* x = nullptr;
      if (at.first >= start && at.first + len <= end) {
        x = held_.data() + (at.first - start);
      } else {
        // Only the ends of the signal get here: the samples a window needs are
        // never dropped before it (windows move forward with k).
        window_.assign(r.sinc_len_, 0.0f);
        for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(0, start - at.first); i < len && at.first + i < end; ++i)
          window_[static_cast<std::size_t>(i)] = held_[static_cast<std::size_t>(at.first + i - start)];
        x = window_.data();
      }
      out.push_back(r.output(x, at));
    }
  } catch (const std::exception& e) {
    return failf("cannot resample {} samples: {}", input_count(), e.what());
  }
  // Drop the input that no later output reads.
  const std::ptrdiff_t keep_from = std::clamp(r.position(next_).first, start, end);
  held_.erase(held_.begin(), held_.begin() + (keep_from - start));
  held_start_ = static_cast<std::size_t>(keep_from);
  return {};
}

Result<std::vector<float>> resample(std::span<const float> input, double ratio, const SincParams& params) {
  OQ_TRY_ASSIGN(const SincResampler resampler, SincResampler::create(ratio, params));
  return resampler.process(input);
}

Result<std::vector<float>> resample(std::span<const std::span<const float>> pieces, double ratio,
                                    const SincParams& params) {
  OQ_TRY_ASSIGN(const SincResampler resampler, SincResampler::create(ratio, params));
  return resampler.process(pieces);
}

}  // namespace orvalquin::resampler
