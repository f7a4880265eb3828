#include "fakes/make_whisper_model.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace orvalquin::testing {
namespace {

constexpr std::uint32_t kMagic = 0x67676d6c;  // "ggml", little-endian
constexpr std::int32_t kAudioCtx = 1500;      // 30 s of audio after the convolution stride
constexpr std::int32_t kFftBins = 201;        // 400-point FFT
constexpr std::int32_t kFtypeMostlyF16 = 1;
constexpr std::int32_t kTypeF32 = 0;
constexpr std::int32_t kTypeF16 = 1;
// Text tokens are the ids below end-of-text (50257 in a multilingual vocabulary).
constexpr std::int32_t kEndOfText = 50257;

// splitmix64: fast, seedable, good enough to fill weights.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // Uniform in [-1, 1).
  float symmetric() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    return static_cast<float>(static_cast<double>(z >> 11) * 0x1.0p-52 - 1.0);
  }

 private:
  std::uint64_t state_;
};

// IEEE binary16, rounded to nearest. The weights stay far inside the normal range;
// anything too small for it becomes zero.
std::uint16_t to_half(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000U);
  const int exponent = static_cast<int>((bits >> 23) & 0xffU) - 127 + 15;
  const std::uint32_t mantissa = bits & 0x7fffffU;
  if (exponent <= 0) return sign;
  if (exponent >= 31) return static_cast<std::uint16_t>(sign | 0x7c00U);
  auto half = static_cast<std::uint32_t>(sign | (static_cast<std::uint32_t>(exponent) << 10) | (mantissa >> 13));
  if ((mantissa & 0x1fffU) > 0x1000U || ((mantissa & 0x1fffU) == 0x1000U && (half & 1U) != 0)) ++half;
  return static_cast<std::uint16_t>(half);
}

enum class Fill { Random, Ones, Zeros };

class ModelWriter {
 public:
  ModelWriter(std::ofstream& out, std::uint64_t seed) : out_(out), random_(seed) {}

  template <class T>
  void put(T value) {
    out_.write(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void put_bytes(std::string_view bytes) { out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); }

  // One tensor record: dimensions innermost first, as ggml counts them. Random values
  // are uniform with the given bound.
  void tensor(const std::string& name, const std::vector<std::int32_t>& ne, bool half, Fill fill, float bound = 0.0f) {
    put(static_cast<std::int32_t>(ne.size()));
    put(static_cast<std::int32_t>(name.size()));
    put(half ? kTypeF16 : kTypeF32);
    std::size_t count = 1;
    for (const std::int32_t n : ne) {
      put(n);
      count *= static_cast<std::size_t>(n);
    }
    put_bytes(name);
    const auto value = [&] {
      switch (fill) {
        case Fill::Ones:
          return 1.0f;
        case Fill::Zeros:
          return 0.0f;
        case Fill::Random:
          break;
      }
      return bound * random_.symmetric();
    };
    if (half) {
      std::vector<std::uint16_t> data(count);
      for (auto& h : data) h = to_half(value());
      out_.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size() * 2));
    } else {
      std::vector<float> data(count);
      for (auto& f : data) f = value();
      out_.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size() * 4));
    }
  }

  // A weight matrix of a linear layer, scaled so activations keep their size.
  void matrix(const std::string& name, std::int32_t in, std::int32_t out) {
    tensor(name, {in, out}, true, Fill::Random, std::sqrt(3.0f / static_cast<float>(in)));
  }
  void bias(const std::string& name, std::int32_t n) { tensor(name, {n}, false, Fill::Random, 0.02f); }
  void norm(const std::string& prefix, std::int32_t n) {
    tensor(prefix + ".weight", {n}, false, Fill::Ones);
    tensor(prefix + ".bias", {n}, false, Fill::Zeros);
  }
  // Query, key, value and output projections of one attention block (the key has no bias).
  void attention(const std::string& prefix, std::int32_t n) {
    matrix(prefix + ".query.weight", n, n);
    bias(prefix + ".query.bias", n);
    matrix(prefix + ".key.weight", n, n);
    matrix(prefix + ".value.weight", n, n);
    bias(prefix + ".value.bias", n);
    matrix(prefix + ".out.weight", n, n);
    bias(prefix + ".out.bias", n);
  }
  // The part every encoder and decoder block has: the MLP and self-attention.
  void block(const std::string& prefix, std::int32_t n) {
    norm(prefix + "mlp_ln", n);
    matrix(prefix + "mlp.0.weight", n, 4 * n);
    bias(prefix + "mlp.0.bias", 4 * n);
    matrix(prefix + "mlp.2.weight", 4 * n, n);
    bias(prefix + "mlp.2.bias", n);
    norm(prefix + "attn_ln", n);
    attention(prefix + "attn", n);
  }

 private:
  std::ofstream& out_;
  Random random_;
};

// Made-up words from two-letter syllables: every id gets a different spelling, half
// of them with the leading blank that marks a word start.
std::string word_for(std::int32_t id) {
  static constexpr std::array<std::string_view, 20> kSyllables = {"ka", "lo", "mi", "nu", "pe", "ra", "si",
                                                                  "to", "ve", "zu", "ba", "de", "fo", "gi",
                                                                  "hu", "ja", "ko", "li", "mo", "ne"};
  std::string word = id % 2 == 0 ? " " : "";
  std::int32_t n = id / 2;
  do {
    word += kSyllables[static_cast<std::size_t>(n % 20)];
    n /= 20;
  } while (n > 0);
  return word;
}

std::string token_text(std::int32_t id) {
  if (id < 256) return std::string(1, static_cast<char>(id));
  if (id < kEndOfText) return word_for(id);
  return fmt::format("<|special_{}|>", id);
}

}  // namespace

Status write_whisper_model(const std::filesystem::path& path, const WhisperModelShape& shape, std::uint64_t seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return failf("cannot create {}", path.string());
  ModelWriter w(out, seed);
  const std::int32_t n = shape.n_state;

  w.put(kMagic);
  for (const std::int32_t value : {kWhisperVocabSize, kAudioCtx, n, shape.n_head, shape.n_audio_layer, shape.n_text_ctx,
                                   n, shape.n_head, shape.n_text_layer, shape.n_mels, kFtypeMostlyF16})
    w.put(value);

  // Triangular mel filters over the FFT bins, like the real ones in shape if not in scale.
  w.put(shape.n_mels);
  w.put(kFftBins);
  for (std::int32_t mel = 0; mel < shape.n_mels; ++mel) {
    const float centre =
        static_cast<float>(mel + 1) * static_cast<float>(kFftBins - 1) / static_cast<float>(shape.n_mels + 1);
    const float half_width = static_cast<float>(kFftBins) / static_cast<float>(shape.n_mels + 1);
    for (std::int32_t bin = 0; bin < kFftBins; ++bin)
      w.put(std::max(0.0f, 1.0f - std::abs(static_cast<float>(bin) - centre) / half_width));
  }

  w.put(kWhisperVocabSize);
  for (std::int32_t id = 0; id < kWhisperVocabSize; ++id) {
    const std::string text = token_text(id);
    w.put(static_cast<std::uint32_t>(text.size()));
    w.put_bytes(text);
  }

  w.tensor("encoder.positional_embedding", {n, kAudioCtx}, false, Fill::Random, 0.1f);
  w.tensor("encoder.conv1.weight", {3, shape.n_mels, n}, true, Fill::Random,
           std::sqrt(3.0f / static_cast<float>(3 * shape.n_mels)));
  w.tensor("encoder.conv1.bias", {1, n}, false, Fill::Random, 0.02f);
  w.tensor("encoder.conv2.weight", {3, n, n}, true, Fill::Random, std::sqrt(3.0f / static_cast<float>(3 * n)));
  w.tensor("encoder.conv2.bias", {1, n}, false, Fill::Random, 0.02f);
  w.norm("encoder.ln_post", n);
  for (std::int32_t i = 0; i < shape.n_audio_layer; ++i) w.block(fmt::format("encoder.blocks.{}.", i), n);

  w.tensor("decoder.positional_embedding", {n, shape.n_text_ctx}, false, Fill::Random, 0.1f);
  w.tensor("decoder.token_embedding.weight", {n, kWhisperVocabSize}, true, Fill::Random, 0.1f);
  w.norm("decoder.ln", n);
  for (std::int32_t i = 0; i < shape.n_text_layer; ++i) {
    const std::string prefix = fmt::format("decoder.blocks.{}.", i);
    w.block(prefix, n);
    w.norm(prefix + "cross_attn_ln", n);
    w.attention(prefix + "cross_attn", n);
  }

  out.close();
  if (!out) return failf("cannot write {}", path.string());
  return ok();
}

}  // namespace orvalquin::testing
