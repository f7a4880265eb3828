#pragma once
// The device-free side of audio capture: converting the stream's samples to
// floats, the loudness level, the buffer the stream callback fills under its
// hard cap, and turning the captured interleaved samples into the 16 kHz mono
// WAV that transcription takes.

#include <atomic>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>
#include <utility>
#include <vector>

#include "dictation/audio_wav.hpp"
#include "support/error.hpp"
#include "support/resampler.hpp"

namespace orvalquin::audio_signal {

inline constexpr const char* kLogTarget = "orvalquin_lib::audio";
// The debug line of a capture that was resampled; tests look for it by this name.
// The failure of a recording that holds no whole frame.
inline constexpr std::string_view kEmptyRecording = "empty recording";
inline constexpr std::string_view kResampledLine = "resample {}→{}Hz: {} samples in {} ms";

// Room for a typical recording (15 s of 48 kHz stereo, 30 s of mono), so the callback rarely reallocates.
inline constexpr std::size_t kReservedSamples = 1'440'000;
inline constexpr std::uint64_t kMaxRecordingSeconds = 700;

// The sample types a stream may deliver; any other format is refused before a stream is built.
template <class T>
concept CaptureSample = std::same_as<T, std::int16_t> || std::same_as<T, std::uint16_t> || std::same_as<T, float>;

// All in 32-bit float, so a signed −32768 lands just below −1 (−1.0000305).
inline float to_float(std::int16_t s) { return static_cast<float>(s) / 32767.0f; }
inline float to_float(std::uint16_t s) { return (static_cast<float>(s) / 65535.0f) * 2.0f - 1.0f; }
inline float to_float(float s) { return s; }

// The level is kept in fixed point with 14 fractional bits so one relaxed atomic
// carries it from the callback to the level pump.
inline constexpr int kLevelFractionBits = 14;
inline constexpr float kLevelCeiling = 4.0f;

// Root mean square of the converted samples, summed in double; 0 for no samples.
template <CaptureSample T>
float rms(std::span<const T> samples);

// min(rms, 4.0) × 2¹⁴ truncated, so at most 65536; NaN gives 0.
std::uint32_t level_from_rms(float rms);
inline float level_value(std::uint32_t level) {
  return static_cast<float>(level) / static_cast<float>(1u << kLevelFractionBits);
}

// The most samples one recording keeps: 700 s of the device's rate and channels.
std::uint64_t hard_cap(std::uint32_t sample_rate, std::uint16_t channels);
// Whole milliseconds of audio in `sample_count` interleaved samples.
std::uint64_t duration_ms(std::uint64_t sample_count, std::uint32_t sample_rate, std::uint16_t channels);

// Interleaved float samples in fixed-size blocks. A recording grows block by
// block, so what it holds is never copied (a growing vector would copy it and,
// for a moment, hold it twice), and it is mixed down in place: a long recording
// costs its samples and little more.
class SampleBlocks {
 public:
  static constexpr std::size_t kBlockSamples = std::size_t{1} << 18;  // 1 MiB

  SampleBlocks() = default;
  // A copy of `samples`, the way tests and benchmarks make a recording. Throws std::bad_alloc.
  explicit SampleBlocks(std::span<const float> samples);

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] float operator[](std::size_t i) const { return blocks_[i / kBlockSamples][i % kBlockSamples]; }
  [[nodiscard]] float& operator[](std::size_t i) { return blocks_[i / kBlockSamples][i % kBlockSamples]; }
  // The samples as consecutive contiguous pieces.
  [[nodiscard]] std::vector<std::span<const float>> pieces() const;
  // The samples from `from` up to `to` (both at most size()), the same way.
  [[nodiscard]] std::vector<std::span<const float>> pieces(std::size_t from, std::size_t to) const;
  [[nodiscard]] std::vector<float> to_vector() const;

  // Room for `n` samples in all. Throws std::bad_alloc.
  void reserve(std::size_t n);
  // Adds up to `max` samples at the end, as far as the current block reaches, and
  // returns them for writing. Throws std::bad_alloc when a new block cannot be had.
  std::span<float> grow(std::size_t max);
  // Keeps the first `n` samples and frees the blocks past them.
  void truncate(std::size_t n);

 private:
  std::vector<std::unique_ptr<float[]>> blocks_;
  std::size_t size_ = 0;
};

// Root mean square of every sample, summed in double; 0 for none.
float rms(const SampleBlocks& samples);

// The interleaved float samples of a recording and the level of the latest
// callback buffer. Shared by the recorder, its audio thread and the stream callback.
class CaptureBuffer {
 public:
  // Throws std::bad_alloc when the reserved room cannot be had.
  CaptureBuffer() { samples_.reserve(kReservedSamples); }

  enum class AppendResult { Appended, HitCap, OutOfMemory };

  // Appends as much of `input` as fits under `cap` and stores the level of all
  // of it, kept or not, so the meter follows the voice past the cap. Never
  // throws: it runs inside the audio library's callback.
  template <CaptureSample T>
  AppendResult append(std::span<const T> input, std::uint64_t cap);

  [[nodiscard]] std::size_t size() const {
    std::lock_guard lock(mutex_);
    return samples_.size();
  }
  // Runs `fn` on the samples under the lock; keep it short, the callback waits.
  template <class F>
  decltype(auto) with_samples(F&& fn) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(std::as_const(samples_));
  }
  // Samples from `from` up to the number held, read where they lie. Samples once
  // appended never move and never change until `take`, so a reader may use the
  // pieces after the lock is gone, as long as nobody takes the samples meanwhile.
  [[nodiscard]] std::vector<std::span<const float>> pieces_from(std::size_t from) const {
    std::lock_guard lock(mutex_);
    return samples_.pieces(std::min(from, samples_.size()), samples_.size());
  }
  // Waits until `n` samples or more are held, or `stop` is requested, and
  // returns the number held. The callback wakes the waiter only when it reaches
  // `n`, so a reader asking for a stretch of audio costs one wake-up per stretch.
  std::size_t wait_for_size(std::size_t n, std::stop_token stop);
  // The RMS of everything captured (all channels as stored): the silence test.
  // Kept as a running sum, so asking costs nothing however long the recording.
  [[nodiscard]] float overall_rms() const;
  // Moves every sample out, leaving the buffer empty.
  SampleBlocks take() {
    std::lock_guard lock(mutex_);
    kept_squares_ = 0.0;
    return std::exchange(samples_, {});
  }
  [[nodiscard]] std::uint32_t level() const { return level_.load(std::memory_order_relaxed); }

 private:
  mutable std::mutex mutex_;
  SampleBlocks samples_;
  double kept_squares_ = 0.0;  // the sum of squares of `samples_`
  // The size at which the callback wakes the waiting reader; none waits at SIZE_MAX.
  std::size_t wake_at_ = SIZE_MAX;
  std::condition_variable_any arrived_;
  std::atomic<std::uint32_t> level_{0};
};

// The state of one stream's data callback: the buffer, the hard cap, and whether
// the cap has been reported. A stream calls it from one thread at a time.
class CaptureFeed {
 public:
  CaptureFeed(std::shared_ptr<CaptureBuffer> buffer, std::uint64_t cap) : buffer_(std::move(buffer)), cap_(cap) {}

  template <CaptureSample T>
  void operator()(std::span<const T> input) noexcept;

 private:
  std::shared_ptr<CaptureBuffer> buffer_;
  std::uint64_t cap_;
  bool warned_ = false;
};

// The mean of one frame, sample(0) … sample(channels − 1): summed in order from
// −0.0, then divided.
template <class Sample>
float frame_mean(std::size_t channels, Sample&& sample) {
  float sum = -0.0f;
  for (std::size_t ch = 0; ch < channels; ++ch) sum += sample(ch);
  return sum / static_cast<float>(channels);
}

// Frame means of interleaved samples, computed in place; a trailing partial frame
// is dropped. Fails with "empty recording" when no whole frame is left.
Result<SampleBlocks> downmix(SampleBlocks interleaved, std::uint16_t channels);

// The captured samples as the finished WAV: down-mixed, resampled to 16 kHz
// unless already there, and encoded.
Result<std::vector<std::uint8_t>> encode_recording(SampleBlocks interleaved, std::uint32_t sample_rate,
                                                   std::uint16_t channels);

// The same WAV built while the recording is made: each part of the interleaved
// samples is down-mixed, resampled and encoded as it arrives (a frame split
// between parts waits for its end), so finishing costs only the last part. The
// file is byte for byte what `encode_recording` gives for all the parts at once,
// failures included.
class RecordingEncoder {
 public:
  RecordingEncoder(std::uint32_t sample_rate, std::uint16_t channels);

  // Takes the next interleaved samples. After a failure every later call fails too.
  Status push(std::span<const float> interleaved);
  [[nodiscard]] std::size_t input_count() const { return input_; }
  [[nodiscard]] Result<std::vector<std::uint8_t>> finish() &&;

 private:
  Status push_mono(std::span<const float> mono);

  std::uint32_t sample_rate_;
  std::size_t channels_;
  std::size_t input_ = 0;
  std::size_t frames_ = 0;
  std::vector<float> partial_;  // the start of a frame that the next part ends
  std::vector<float> mono_;
  std::vector<float> resampled_;
  // None at 16 kHz. A resampler that cannot be built fails the finish, after the
  // check for an empty recording, as in `encode_recording`.
  std::optional<Result<resampler::SincStream>> stream_;
  std::chrono::steady_clock::duration resampling_{};
  audio_wav::Writer wav_;
  std::optional<Error> failed_;
};

}  // namespace orvalquin::audio_signal
