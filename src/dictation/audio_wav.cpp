#include "dictation/audio_wav.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <string_view>

namespace orvalquin::audio_wav {
namespace {

constexpr std::uint16_t kChannels = 1;
constexpr std::uint16_t kBitsPerSample = 16;
constexpr std::uint16_t kBlockAlign = kChannels * kBitsPerSample / 8;

void put_tag(std::vector<std::uint8_t>& out, std::string_view tag) { out.insert(out.end(), tag.begin(), tag.end()); }

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFFu));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put_u16(out, static_cast<std::uint16_t>(v & 0xFFFFu));
  put_u16(out, static_cast<std::uint16_t>(v >> 16));
}

// Fails when `count` samples would not fit the header's 32-bit length fields.
Result<std::uint32_t> data_length(std::uint64_t count) {
  constexpr std::uint64_t kMaxData = std::numeric_limits<std::uint32_t>::max() - (kHeaderSize - 8);
  const std::uint64_t data_len = std::uint64_t{kBlockAlign} * count;
  if (data_len > kMaxData) return failf("WAV data too long: {} samples", count);
  return static_cast<std::uint32_t>(data_len);
}

// The header into an empty `out`, with room reserved for the data behind it.
Status start_file(std::vector<std::uint8_t>& out, std::uint64_t count) {
  OQ_TRY_ASSIGN(const std::uint32_t data_len, data_length(count));
  try {
    out.reserve(kHeaderSize + data_len);
  } catch (const std::bad_alloc&) {
    return failf("no memory for a WAV of {} samples", count);
  }
  put_tag(out, "RIFF");
  put_u32(out, static_cast<std::uint32_t>(kHeaderSize - 8) + data_len);
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put_u32(out, 16);
  put_u16(out, 1);  // integer PCM
  put_u16(out, kChannels);
  put_u32(out, kSampleRate);
  put_u32(out, kSampleRate * kBlockAlign);
  put_u16(out, kBlockAlign);
  put_u16(out, kBitsPerSample);
  put_tag(out, "data");
  put_u32(out, data_len);
  return {};
}

// One sample, little-endian, at `at`.
void store(std::uint8_t* at, float x) {
  const auto v = static_cast<std::uint16_t>(to_pcm16(x));
  at[0] = static_cast<std::uint8_t>(v & 0xFFu);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

std::int16_t to_pcm16(float x) {
  // A NaN would pass the clamp and make the integer conversion undefined.
  if (std::isnan(x)) return 0;
  return static_cast<std::int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
}

Result<std::vector<std::uint8_t>> encode_mono16k(std::span<const float> samples) {
  const std::span<const float> one[] = {samples};
  return encode_mono16k(std::span<const std::span<const float>>(one));
}

Result<std::vector<std::uint8_t>> encode_mono16k(std::span<const std::span<const float>> pieces) {
  std::uint64_t count = 0;
  for (const auto piece : pieces) count += piece.size();
  std::vector<std::uint8_t> out;
  OQ_TRY(start_file(out, count));
  out.resize(kHeaderSize + kBlockAlign * count);  // within the reserved room
  std::uint8_t* at = out.data() + kHeaderSize;
  for (const auto piece : pieces) {
    for (const float x : piece) {
      store(at, x);
      at += kBlockAlign;
    }
  }
  return out;
}

void Writer::append(std::span<const float> samples) {
  std::size_t done = 0;
  while (done < samples.size()) {
    const std::size_t offset = bytes_ % kBlockBytes;
    if (offset == 0 && bytes_ / kBlockBytes == blocks_.size())
      blocks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kBlockBytes));
    const std::size_t n = std::min(samples.size() - done, (kBlockBytes - offset) / kBlockAlign);
    std::uint8_t* at = blocks_[bytes_ / kBlockBytes].get() + offset;
    for (std::size_t i = 0; i < n; ++i) store(at + i * kBlockAlign, samples[done + i]);
    bytes_ += n * kBlockAlign;
    done += n;
  }
}

Result<std::vector<std::uint8_t>> Writer::finish() && {
  std::vector<std::uint8_t> out;
  OQ_TRY(start_file(out, sample_count()));
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    const std::size_t n = std::min(kBlockBytes, bytes_ - b * kBlockBytes);
    out.insert(out.end(), blocks_[b].get(), blocks_[b].get() + n);
    blocks_[b].reset();
  }
  blocks_.clear();
  bytes_ = 0;
  return out;
}

}  // namespace orvalquin::audio_wav
