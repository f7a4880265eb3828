/*
 * Stores captured samples as floats in fixed-size blocks, measures their level and turns them into
 * a 16 kHz mono WAV. The stream callback enters through CaptureFeed, which appends to
 * CaptureBuffer under its mutex, while a reader sleeps in wait_for_size until enough has arrived.
 * Encoding has two routes with the same steps (mix down, resample if the rate differs, write):
 * encode_recording takes a whole recording, RecordingEncoder takes it in consecutive parts and is
 * then finished once.
 */
#include "dictation/audio_signal.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>

#include "dictation/audio_wav.hpp"
#include "support/log.hpp"
#include "support/resampler.hpp"

namespace orvalquin::audio_signal {
namespace {

// Summed in double because the buffer's running total spans a whole recording; a float total would
// grow so large that quiet samples no longer changed it.
template <CaptureSample T>
double sum_of_squares(std::span<const T> samples) {
  double sum = 0.0;
  for (const T s : samples) {
    const double x = to_float(s);
    sum += x * x;
  }
  return sum;
}

// A count of zero divides by one, so no samples give 0 instead of NaN.
float rms_from_sum(double sum, std::size_t n) {
  return static_cast<float>(std::sqrt(sum / static_cast<double>(std::max<std::size_t>(n, 1))));
}

}  // namespace

template <CaptureSample T>
float rms(std::span<const T> samples) {
  return rms_from_sum(sum_of_squares(samples), samples.size());
}

// Fixed point: an RMS of 0.5 becomes half of 1 << kLevelFractionBits. NaN has to be caught first,
// since std::min would pass it through and converting it to an integer is undefined. The ceiling
// also tames infinity.
std::uint32_t level_from_rms(float rms) {
  if (std::isnan(rms)) return 0;
  return static_cast<std::uint32_t>(std::min(rms, kLevelCeiling) * static_cast<float>(1u << kLevelFractionBits));
}

// Counted in interleaved samples, so 48 kHz stereo is allowed 96,000 per second of the limit. The
// first factor is widened to 64 bits so that the product is not computed in 32.
std::uint64_t hard_cap(std::uint32_t sample_rate, std::uint16_t channels) {
  return std::uint64_t{sample_rate} * std::max<std::uint64_t>(channels, 1) * kMaxRecordingSeconds;
}

// Divides by the channels first, which drops an incomplete frame: 96,001 stereo samples at 48 kHz
// are 48,000 frames, or 1000 ms. Zero channels or a zero rate count as one.
std::uint64_t duration_ms(std::uint64_t sample_count, std::uint32_t sample_rate, std::uint16_t channels) {
  return sample_count / std::max<std::uint64_t>(channels, 1) * 1000 / std::max<std::uint64_t>(sample_rate, 1);
}

SampleBlocks::SampleBlocks(std::span<const float> samples) {
  reserve(samples.size());
  std::size_t done = 0;
  while (done < samples.size()) {
    const std::span<float> out = grow(samples.size() - done);
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(done), out.size(), out.begin());
    done += out.size();
  }
}

std::vector<std::span<const float>> SampleBlocks::pieces() const {
  std::vector<std::span<const float>> out;
  for (std::size_t b = 0; b * kBlockSamples < size_; ++b)
    out.emplace_back(blocks_[b].get(), std::min(kBlockSamples, size_ - b * kBlockSamples));
  return out;
}

// Cuts the range at block borders: from 10 samples before a border to 5 after it gives pieces of
// 10 and 5. `to` must not exceed size(), as memory beyond it is uninitialised or not allocated. An
// empty or reversed range gives no pieces.
std::vector<std::span<const float>> SampleBlocks::pieces(std::size_t from, std::size_t to) const {
  std::vector<std::span<const float>> out;
  while (from < to) {
    const std::size_t offset = from % kBlockSamples;
    const std::size_t n = std::min(kBlockSamples - offset, to - from);
    out.emplace_back(blocks_[from / kBlockSamples].get() + offset, n);
    from += n;
  }
  return out;
}

std::vector<float> SampleBlocks::to_vector() const {
  std::vector<float> out;
  out.reserve(size_);
  for (const auto piece : pieces()) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

void SampleBlocks::reserve(std::size_t n) {
  // Left uninitialised: the pages cost memory only once samples land in them.
  while (blocks_.size() * kBlockSamples < n) blocks_.push_back(std::make_unique_for_overwrite<float[]>(kBlockSamples));
}

// Hands out space only up to the end of the current block, so callers loop until they have enough.
// The returned samples already count in size() and must be filled by the caller. A full block is
// followed by a new one, never enlarged, so earlier samples keep their addresses. If that
// allocation throws, the size is unchanged.
std::span<float> SampleBlocks::grow(std::size_t max) {
  const std::size_t block = size_ / kBlockSamples;
  const std::size_t offset = size_ % kBlockSamples;
  if (block == blocks_.size()) blocks_.push_back(std::make_unique_for_overwrite<float[]>(kBlockSamples));
  const std::size_t n = std::min(max, kBlockSamples - offset);
  size_ += n;
  return {blocks_[block].get() + offset, n};
}

// Never lengthens. The block count is rounded up, so one sample past a full block keeps two
// blocks; blocks beyond that are freed, and spans into them become invalid.
void SampleBlocks::truncate(std::size_t n) {
  size_ = std::min(n, size_);
  blocks_.resize((size_ + kBlockSamples - 1) / kBlockSamples);
}

float rms(const SampleBlocks& samples) {
  double sum = 0.0;
  for (const auto piece : samples.pieces()) sum += sum_of_squares(piece);
  return rms_from_sum(sum, samples.size());
}

// Keeps the front of the input that fits under `cap` and drops the rest: with 90 held, a cap of
// 100 and 25 arriving, 10 are kept and the result is HitCap.
template <CaptureSample T>
CaptureBuffer::AppendResult CaptureBuffer::append(std::span<const T> input, std::uint64_t cap) {
  AppendResult result = AppendResult::Appended;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    const std::uint64_t held = samples_.size();
    const std::uint64_t room = held < cap ? cap - held : 0;
    const auto keep = static_cast<std::size_t>(std::min<std::uint64_t>(room, input.size()));
    if (room < input.size()) result = AppendResult::HitCap;
    double sum = 0.0;
    std::size_t kept = 0;
    try {
      while (kept < keep) {
        const std::span<float> out = samples_.grow(keep - kept);
        for (std::size_t i = 0; i < out.size(); ++i) {
          out[i] = to_float(input[kept + i]);
          sum += static_cast<double>(out[i]) * out[i];
        }
        kept += out.size();
      }
    } catch (const std::bad_alloc&) {
      // Blocks filled before the failed allocation stay in the buffer, and `kept` still matches
      // what was stored.
      result = AppendResult::OutOfMemory;
    }
    kept_squares_ += sum;
    // The dropped tail is added only after kept_squares_ has been updated: overall_rms then covers
    // stored samples alone, while the level covers the whole input and keeps moving once the cap
    // is reached.
    sum += sum_of_squares(input.subspan(kept));
    level_.store(level_from_rms(rms_from_sum(sum, input.size())), std::memory_order_relaxed);
    // Disarmed as soon as it fires, so later appends skip the notification until the reader waits
    // again.
    if (samples_.size() >= wake_at_) {
      wake = true;
      wake_at_ = SIZE_MAX;
    }
  }
  // Outside the lock, and only once per stretch the reader asked for.
  if (wake) arrived_.notify_one();
  return result;
}

// Meant for one waiting reader, as there is a single threshold and notify_one. The threshold is
// set under the lock that the wait releases, so no append can slip in unnoticed. A stop request
// can end the wait with fewer than `n` samples, so callers check the token.
std::size_t CaptureBuffer::wait_for_size(std::size_t n, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  wake_at_ = n;
  arrived_.wait(lock, stop, [&] { return samples_.size() >= n; });
  wake_at_ = SIZE_MAX;
  return samples_.size();
}

float CaptureBuffer::overall_rms() const {
  std::lock_guard lock(mutex_);
  return rms_from_sum(kept_squares_, samples_.size());
}

// An exception leaving a noexcept function ends the process, hence append handles bad_alloc itself
// and the logging below is wrapped.
template <CaptureSample T>
void CaptureFeed::operator()(std::span<const T> input) noexcept {
  const auto result = buffer_->append(input, cap_);
  // Reported once per recording and outside the buffer's lock: the callback must stay short.
  if (result == CaptureBuffer::AppendResult::Appended || warned_) return;
  warned_ = true;
  try {
    if (result == CaptureBuffer::AppendResult::HitCap) {
      log::error(kLogTarget,
                 "audio samples buffer hit hard cap ({} samples) — stream is running without a matching stop. "
                 "Dropping further audio to bound memory.",
                 cap_);
    } else {
      log::error(kLogTarget, "audio samples buffer could not grow past {} samples — dropping further audio",
                 buffer_->size());
    }
  } catch (...) {  // formatting can only fail for lack of memory; the stream goes on regardless
  }
}

// The template bodies live here, so other files can link only against the types listed below; a
// new sample type needs its own line.
#define OQ_CAPTURE_SAMPLE_INSTANCES(T)                                                              \
  template float rms<T>(std::span<const T>);                                                        \
  template CaptureBuffer::AppendResult CaptureBuffer::append<T>(std::span<const T>, std::uint64_t); \
  template void CaptureFeed::operator()<T>(std::span<const T>) noexcept;
OQ_CAPTURE_SAMPLE_INSTANCES(std::int16_t)
OQ_CAPTURE_SAMPLE_INSTANCES(std::uint16_t)
OQ_CAPTURE_SAMPLE_INSTANCES(float)
#undef OQ_CAPTURE_SAMPLE_INSTANCES

Result<SampleBlocks> downmix(SampleBlocks interleaved, std::uint16_t channels) {
  const std::size_t c = std::max<std::size_t>(channels, 1);
  // Rounds down: 7 stereo samples make 3 frames and the last sample is dropped. Less than one
  // frame counts as an empty recording.
  const std::size_t frames = interleaved.size() / c;
  if (frames == 0) return fail(std::string(kEmptyRecording));
  if (c == 1) return interleaved;
  // Frame f is read before mono sample f is written, and f ≤ f × c.
  for (std::size_t f = 0; f < frames; ++f)
    interleaved[f] = frame_mean(c, [&](std::size_t ch) { return std::as_const(interleaved)[f * c + ch]; });
  interleaved.truncate(frames);
  return interleaved;
}

Result<std::vector<std::uint8_t>> encode_recording(SampleBlocks interleaved, std::uint32_t sample_rate,
                                                   std::uint16_t channels) {
  OQ_TRY_ASSIGN(SampleBlocks mono, downmix(std::move(interleaved), channels));
  if (sample_rate == audio_wav::kSampleRate) return audio_wav::encode_mono16k(mono.pieces());
  const auto started = std::chrono::steady_clock::now();
  // Output rate over input rate: 48 kHz gives 1/3, so 144,000 mono samples become about 48,000.
  const double ratio = static_cast<double>(audio_wav::kSampleRate) / static_cast<double>(sample_rate);
  OQ_TRY_ASSIGN(const std::vector<float> resampled,
                resampler::resample(mono.pieces(), ratio, resampler::kCaptureParams));
  mono = SampleBlocks();  // gone before the WAV takes its memory
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  log::debug(kLogTarget, kResampledLine, sample_rate, audio_wav::kSampleRate, resampled.size(), elapsed.count());
  return audio_wav::encode_mono16k(resampled);
}

// Leaves stream_ in one of three states: empty when no resampling is needed, a working stream, or
// the error that prevented one. Keeping the error lets finish report an empty recording first, in
// the same order as encode_recording.
RecordingEncoder::RecordingEncoder(std::uint32_t sample_rate, std::uint16_t channels)
    : sample_rate_(sample_rate), channels_(std::max<std::size_t>(channels, 1)) {
  if (sample_rate_ == audio_wav::kSampleRate) return;
  const double ratio = static_cast<double>(audio_wav::kSampleRate) / static_cast<double>(sample_rate_);
  auto made = resampler::SincResampler::create(ratio, resampler::kCaptureParams);
  if (made) {
    stream_.emplace(resampler::SincStream(std::move(*made)));
  } else {
    stream_.emplace(std::unexpected(std::move(made).error()));
  }
}

// Parts must follow each other without gaps, and input_ tells the caller where the next one
// begins. The first failure sticks, because carrying on after a lost part would yield a WAV with a
// hole.
Status RecordingEncoder::push(std::span<const float> interleaved) {
  if (failed_) return std::unexpected(*failed_);
  input_ += interleaved.size();
  Status pushed = [&]() -> Status {
    if (channels_ == 1) return push_mono(interleaved);
    try {
      mono_.clear();
      std::size_t i = 0;
      // Completes a frame split between two pushes. In stereo, a push of 5 leaves 1 sample over; a
      // following push of 3 gives 1 to that frame and forms another from the remaining 2.
      if (!partial_.empty()) {
        i = std::min(channels_ - partial_.size(), interleaved.size());
        partial_.insert(partial_.end(), interleaved.begin(), interleaved.begin() + static_cast<std::ptrdiff_t>(i));
        if (partial_.size() < channels_) return {};
        mono_.push_back(frame_mean(channels_, [&](std::size_t ch) { return partial_[ch]; }));
        partial_.clear();
      }
      for (; i + channels_ <= interleaved.size(); i += channels_)
        mono_.push_back(frame_mean(channels_, [&](std::size_t ch) { return interleaved[i + ch]; }));
      partial_.assign(interleaved.begin() + static_cast<std::ptrdiff_t>(i), interleaved.end());
    } catch (const std::bad_alloc&) {
      return fail("no memory to mix the recording down");
    }
    return push_mono(mono_);
  }();
  if (!pushed) failed_ = pushed.error();
  return pushed;
}

Status RecordingEncoder::push_mono(std::span<const float> mono) {
  // Counted even when the resampler could not be made, so that finish can tell that failure from
  // an empty recording.
  frames_ += mono.size();
  try {
    if (!stream_) {
      wav_.append(mono);
      return {};
    }
    if (!*stream_) return {};  // reported by finish, after the check for an empty recording
    const auto started = std::chrono::steady_clock::now();
    resampled_.clear();
    OQ_TRY((*stream_)->push(mono, resampled_));
    resampling_ += std::chrono::steady_clock::now() - started;
    wav_.append(resampled_);
  } catch (const std::bad_alloc&) {
    return failf("no memory for the WAV of {} samples", wav_.sample_count());
  }
  return {};
}

// An incomplete last frame still in partial_ is left out, just as downmix drops it.
Result<std::vector<std::uint8_t>> RecordingEncoder::finish() && {
  if (failed_) return std::unexpected(*failed_);
  if (frames_ == 0) return fail(std::string(kEmptyRecording));
  if (stream_) {
    if (!*stream_) return std::unexpected((*stream_).error());
    resampler::SincStream& stream = **stream_;
    const auto started = std::chrono::steady_clock::now();
    resampled_.clear();
    // Fetches the output the resampler still owes; without it the end of the recording would be
    // missing.
    OQ_TRY(stream.finish(resampled_));
    resampling_ += std::chrono::steady_clock::now() - started;
    try {
      wav_.append(resampled_);
    } catch (const std::bad_alloc&) {
      return failf("no memory for the WAV of {} samples", wav_.sample_count());
    }
    log::debug(kLogTarget, kResampledLine, sample_rate_, audio_wav::kSampleRate, stream.output_count(),
               std::chrono::duration_cast<std::chrono::milliseconds>(resampling_).count());
  }
  return std::move(wav_).finish();
}

}  // namespace orvalquin::audio_signal
