#pragma once
// Speech models for tests and benchmarks: no real weights can be downloaded on the
// machines that build this project, so these write a whisper model file in the
// legacy ggml format ("ggml" magic, hyper-parameters, mel filters, vocabulary,
// tensors) filled with seeded random weights. The file loads and runs through the
// real library like a downloaded one; its transcripts are gibberish, so it tests
// loading and inference, never accuracy.

#include <cstdint>
#include <filesystem>

#include "support/error.hpp"

namespace orvalquin::testing {

struct WhisperModelShape {
  std::int32_t n_state;        // width of the encoder and the decoder
  std::int32_t n_head;         // attention heads; n_state is a multiple of it
  std::int32_t n_audio_layer;  // encoder blocks
  std::int32_t n_text_layer;   // decoder blocks
  std::int32_t n_text_ctx;     // decoder positions: caps the tokens of one window
  std::int32_t n_mels;
};

// A few MB: quick enough to load and run in every test.
inline constexpr WhisperModelShape kSmallWhisperModel{64, 2, 1, 1, 64, 80};
// The dimensions of the published "tiny" model (about 75 MB): for benchmarks.
inline constexpr WhisperModelShape kTinyWhisperModel{384, 6, 4, 4, 448, 80};

// The multilingual vocabulary size. The file's vocabulary has every one of these
// entries: the 256 single bytes (so " " is a token and any prompt can be tokenised),
// made-up words up to the end-of-text token, then the special tokens.
inline constexpr std::int32_t kWhisperVocabSize = 51865;

// Writes the model to `path` (replacing any file there). Matrices are f16, which the
// library's convolution kernels require; vectors and positional embeddings are f32.
// The same shape and seed always give the same bytes.
Status write_whisper_model(const std::filesystem::path& path, const WhisperModelShape& shape, std::uint64_t seed = 1);

}  // namespace orvalquin::testing
