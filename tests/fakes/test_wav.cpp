#include "fakes/test_wav.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <optional>

namespace orvalquin::testing {
namespace {

void put(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFU));
}

void chunk(std::string& out, std::string_view id, std::string_view body, std::optional<std::uint32_t> declared = {}) {
  out.append(id);
  put(out, declared.value_or(static_cast<std::uint32_t>(body.size())), 4);
  out.append(body);
  if (body.size() % 2 != 0) out.push_back('\0');
}

}  // namespace

std::string make_wav(const WavLayout& layout, std::string_view data, const ExtraChunks& extra,
                     std::optional<std::uint32_t> declared_data_size) {
  const std::uint32_t block_align = layout.channels * (layout.bits_per_sample / 8U);
  std::string fmt;
  put(fmt, layout.format_tag, 2);
  put(fmt, layout.channels, 2);
  put(fmt, layout.sample_rate, 4);
  put(fmt, layout.sample_rate * block_align, 4);
  put(fmt, block_align, 2);
  put(fmt, layout.bits_per_sample, 2);
  if (layout.format_tag == 0xFFFE) {
    put(fmt, 22, 2);                                                             // extension size
    put(fmt, layout.bits_per_sample, 2);                                         // valid bits
    put(fmt, 0, 4);                                                              // channel mask
    put(fmt, layout.sub_format, 2);                                              // the GUID's first field ...
    fmt.append("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);  // ... and the rest of it
  }
  std::string body = "WAVE";
  chunk(body, "fmt ", fmt);
  for (const auto& [id, content] : extra) chunk(body, id, content);
  chunk(body, "data", data, declared_data_size);
  std::string file = "RIFF";
  put(file, static_cast<std::uint32_t>(body.size()), 4);
  return file + body;
}

std::string pcm16_bytes(std::span<const std::int16_t> samples) {
  std::string out;
  for (const std::int16_t s : samples) put(out, static_cast<std::uint16_t>(s), 2);
  return out;
}

std::string float32_bytes(std::span<const float> samples) {
  std::string out;
  for (const float s : samples) put(out, std::bit_cast<std::uint32_t>(s), 4);
  return out;
}

std::string wav16k(std::span<const float> samples) {
  std::vector<std::int16_t> pcm(samples.size());
  std::transform(samples.begin(), samples.end(), pcm.begin(),
                 [](float s) { return static_cast<std::int16_t>(std::clamp(s, -1.0f, 1.0f) * 32767.0f); });
  return make_wav({}, pcm16_bytes(pcm));
}

std::vector<float> voice_like(double seconds, std::uint32_t rate) {
  const auto n = static_cast<std::size_t>(seconds * rate);
  std::vector<float> out(n);
  double phase = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double pitch = 140.0 + 30.0 * std::sin(2.0 * std::numbers::pi * 0.7 * t);
    phase += 2.0 * std::numbers::pi * pitch / rate;
    const double envelope = 0.5 * (0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * 4.0 * t));
    const double voice = 0.6 * std::sin(phase) + 0.3 * std::sin(2.0 * phase) + 0.1 * std::sin(3.0 * phase);
    out[i] = static_cast<float>(envelope * voice);
  }
  return out;
}

}  // namespace orvalquin::testing
