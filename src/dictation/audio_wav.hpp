#pragma once
// The WAV a recording is handed on as: a canonical 44-byte RIFF/WAVE header
// and 16-bit signed PCM, mono, 16 kHz, little-endian throughout.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "support/error.hpp"

namespace orvalquin::audio_wav {

inline constexpr std::uint32_t kSampleRate = 16000;
inline constexpr std::size_t kHeaderSize = 44;

// clamp(x, −1, 1) × 32767, truncated toward zero. NaN has no sample value and
// becomes silence.
std::int16_t to_pcm16(float x);

// The complete file. Fails when the data would not fit the header's 32-bit
// length fields or the memory for it cannot be had.
Result<std::vector<std::uint8_t>> encode_mono16k(std::span<const float> samples);
// The same for samples held in consecutive pieces.
Result<std::vector<std::uint8_t>> encode_mono16k(std::span<const std::span<const float>> pieces);

// The same file built up while its samples arrive. The data grows in fixed-size
// blocks, so what is there is never copied to make room (a growing vector would
// copy it and, for a moment, hold it twice); `finish` joins the blocks behind the
// header. Gives exactly the bytes `encode_mono16k` gives for the same samples.
class Writer {
 public:
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 18;  // 256 KiB, 4 s of audio

  // Appends the samples. Throws std::bad_alloc when a block cannot be had.
  void append(std::span<const float> samples);
  [[nodiscard]] std::size_t sample_count() const { return bytes_ / 2; }

  // The complete file. Each block is freed as soon as it is copied.
  [[nodiscard]] Result<std::vector<std::uint8_t>> finish() &&;

 private:
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
  std::size_t bytes_ = 0;
};

}  // namespace orvalquin::audio_wav
