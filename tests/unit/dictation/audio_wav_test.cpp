#include "dictation/audio_wav.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvalquin::audio_wav {
namespace {

TEST(Wav, HeaderIsTheCanonical44BytesForMono16kPcm) {
  const auto wav = encode_mono16k(std::vector<float>{0.5f, -1.0f, 0.0f});
  ASSERT_TRUE(wav.has_value());
  const std::vector<std::uint8_t> expected = {
      'R',  'I',  'F', 'F', 42,  0,   0,   0,                      // 36 + 6 data bytes
      'W',  'A',  'V', 'E', 'f', 'm', 't', ' ', 16,   0,    0, 0,  // format chunk length
      1,    0,    1,   0,                                          // integer PCM, one channel
      0x80, 0x3E, 0,   0,                                          // 16000 Hz
      0x00, 0x7D, 0,   0,                                          // 32000 bytes per second
      2,    0,    16,  0,                                          // bytes per frame, bits per sample
      'd',  'a',  't', 'a', 6,   0,   0,   0,   0xFF, 0x3F,        // 16383
      0x01, 0x80,                                                  // -32767
      0x00, 0x00,
  };
  EXPECT_EQ(*wav, expected);
}

TEST(Wav, EmptySignalStillGivesAValidHeader) {
  const auto wav = encode_mono16k(std::span<const float>());
  ASSERT_TRUE(wav.has_value());
  ASSERT_EQ(wav->size(), kHeaderSize);
  EXPECT_EQ((*wav)[4], 36);
  EXPECT_EQ((*wav)[40], 0);
}

TEST(Wav, SamplesAreClampedScaledAndTruncatedTowardZero) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const std::vector<std::pair<float, std::int16_t>> cases = {
      {1.0f, 32767},
      {-1.0f, -32767},
      {-32768.0f / 32767.0f, -32767},  // the lowest signed 16-bit input, just below -1
      {0.99999f, 32766},               // 32766.67, truncated
      {-0.99999f, -32766},
      {1.5f, 32767},
      {-2.0f, -32767},
      {0.5f, 16383},
      {-0.5f, -16383},
      {-0.0f, 0},
      {kInf, 32767},
      {-kInf, -32767},
      {std::nanf(""), 0},
  };
  for (const auto& [x, expected] : cases) EXPECT_EQ(to_pcm16(x), expected) << "for " << x;
}

}  // namespace
}  // namespace orvalquin::audio_wav
