#pragma once
// Band-limited sinc resampling of one mono signal in a single pass.
//
// The filter is a windowed sinc tabulated at `oversampling_factor` sub-sample
// positions; a fractional position is served by interpolating linearly between
// the two nearest tabulated filters. Samples before the start and after the end
// of the signal count as silence, so one call yields the whole output and no
// separate flush of the filter tail exists. Output sample k sits at input time
// k / ratio: the resampler adds no delay.
//
// A signal that arrives in parts goes through `SincStream`, which yields each
// output sample as soon as the input it reads is all there; what it yields is
// bit for bit what one pass over the whole signal gives.
//
// Depends on nothing but the error type, so capture and local transcription
// share it.

#include <cstddef>
#include <span>
#include <vector>

#include "support/error.hpp"

namespace orvalquin::resampler {

enum class SincWindow { Hann, BlackmanHarris2 };

struct SincParams {
  // Taps of the filter, counted at the input rate. Even.
  std::size_t sinc_len;
  // Cut-off as a fraction of the lower of the input and output Nyquist frequencies.
  double f_cutoff;
  // Tabulated sub-sample positions per input sample.
  std::size_t oversampling_factor;
  SincWindow window;
  // How far a later ratio change could stray from the ratio given at construction.
  // A single pass never changes the ratio; the value is only checked.
  double max_resample_ratio_relative;
};

// A recording converted to 16 kHz before it is written as WAV.
inline constexpr SincParams kCaptureParams{32, 0.95, 64, SincWindow::Hann, 2.0};
// A WAV of another rate handed to local transcription: a longer, steeper filter.
inline constexpr SincParams kTranscriptionParams{128, 0.95, 256, SincWindow::BlackmanHarris2, 2.0};

class SincResampler {
 public:
  // `ratio` is output rate ÷ input rate.
  static Result<SincResampler> create(double ratio, const SincParams& params);

  // The whole resampled signal: ceil(input.size() × ratio) samples.
  [[nodiscard]] Result<std::vector<float>> process(std::span<const float> input) const;
  // The same for a signal held in consecutive pieces, read where it lies: a long
  // recording is never copied into one piece first.
  [[nodiscard]] Result<std::vector<float>> process(std::span<const std::span<const float>> pieces) const;

  [[nodiscard]] double ratio() const { return ratio_; }

 private:
  friend class SincStream;

  // Where output sample k reads: its first input sample, and the pair of
  // tabulated filters with the fraction between them.
  struct Position {
    std::ptrdiff_t first;
    std::size_t filter;
    float frac;
  };
  [[nodiscard]] Position position(std::size_t k) const;
  // Output sample at `at`, from the sinc_len_ input samples starting at `x`.
  [[nodiscard]] float output(const float* x, const Position& at) const;

  SincResampler(double ratio, std::size_t sinc_len, std::size_t oversampling, std::vector<float> table)
      : ratio_(ratio), sinc_len_(sinc_len), oversampling_(oversampling), table_(std::move(table)) {}

  double ratio_;
  std::size_t sinc_len_;
  std::size_t oversampling_;
  // (oversampling_ + 1) filters of sinc_len_ taps; filter p serves the offset p / oversampling_.
  std::vector<float> table_;
};

// One resampler run over a signal that arrives in parts, such as a recording
// while it is made. The input it still needs is kept (a filter length and a
// little more), not the whole signal.
class SincStream {
 public:
  explicit SincStream(SincResampler resampler) : resampler_(std::move(resampler)) {}

  // Adds the next part of the signal and appends to `out` every output sample
  // that no later input can change.
  Status push(std::span<const float> input, std::vector<float>& out);
  // Ends the signal (silence follows it) and appends the rest of the output, so
  // that everything appended is `process` of the whole signal.
  Status finish(std::vector<float>& out);

  // Input samples pushed so far, and output samples appended so far.
  [[nodiscard]] std::size_t input_count() const { return held_start_ + held_.size(); }
  [[nodiscard]] std::size_t output_count() const { return next_; }

 private:
  Status emit(bool last, std::vector<float>& out);

  SincResampler resampler_;
  std::vector<float> held_;  // input from held_start_ on: what later outputs still read
  std::size_t held_start_ = 0;
  std::size_t next_ = 0;       // the next output sample
  std::vector<float> window_;  // a window that reaches past either end of the signal
};

// Builds a resampler for `ratio` and runs it once over `input`.
Result<std::vector<float>> resample(std::span<const float> input, double ratio, const SincParams& params);
Result<std::vector<float>> resample(std::span<const std::span<const float>> pieces, double ratio,
                                    const SincParams& params);

}  // namespace orvalquin::resampler
