// Writes a tiny llama-architecture GGUF model with random weights and a real
// tokenizer, for tests that need `llama-server` to load a model and answer.
// The answers carry no meaning; what matters is that loading, tokenizing,
// sampling (also under a JSON-schema grammar) and detokenizing all run for real.
//
// Left alone, random weights ramble until the token limit (a thousand tokens
// per request). So the output layer is rigged: every hidden state carries a
// large positive first component (the token embeddings put it there and the
// small random layers cannot undo it), the final norm keeps only that
// component, and only the rows of the tokens '"', '}' and ':' respond to it.
// Under a JSON grammar the model thus closes its string and object at the first
// chance: a request takes milliseconds, not seconds.
//
//   make_tiny_gguf <vocab.gguf> <out.gguf>
//
// The tokenizer ("tokenizer.*" keys) is copied from one of llama.cpp's own
// vocabulary files (models/ggml-vocab-*.gguf); everything else is made here.
// Built and run by scripts/build-llama-server against the cached ggml.

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ggml.h"
#include "gguf.h"

enum {
  kEmbd = 64,
  kHeads = 4,
  kFeedForward = 128,
  kLayers = 2,
  kContext = 4096,
};

static uint64_t rng_state = 0x9E3779B97F4A7C15ull;  // fixed: the same model on every machine

static float next_uniform(void) {
  // xorshift64*: plenty for weights that only need to be small and varied.
  rng_state ^= rng_state >> 12;
  rng_state ^= rng_state << 25;
  rng_state ^= rng_state >> 27;
  const uint64_t r = rng_state * 0x2545F4914F6CDD1Dull;
  return (float)((double)(r >> 11) / (double)(1ull << 53)) * 2.0f - 1.0f;
}

// A tensor of small random values, or of `fill` everywhere.
static float* add_tensor(struct ggml_context* ctx, struct gguf_context* out, const char* name, int64_t ne0, int64_t ne1,
                         float fill) {
  struct ggml_tensor* t =
      ne1 > 0 ? ggml_new_tensor_2d(ctx, GGML_TYPE_F32, ne0, ne1) : ggml_new_tensor_1d(ctx, GGML_TYPE_F32, ne0);
  ggml_set_name(t, name);
  float* data = (float*)t->data;
  const int64_t n = ggml_nelements(t);
  for (int64_t i = 0; i < n; ++i) data[i] = fill != 0.0f ? fill : 0.05f * next_uniform();
  gguf_add_tensor(out, t);
  return data;
}

// How much the rigged output layer favours a token: the quote and the closing
// brace most, the colon less (so that it beats the white space a grammar allows
// before it, but never a closing quote), as text pieces or as byte tokens.
static float preference(const char* piece) {
  if (strcmp(piece, "\"") == 0 || strcmp(piece, "}") == 0 || strcmp(piece, "<0x22>") == 0 ||
      strcmp(piece, "<0x7D>") == 0)
    return 1.0f;
  if (strcmp(piece, ":") == 0 || strcmp(piece, "<0x3A>") == 0) return 0.5f;
  return 0.0f;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s <vocab.gguf> <out.gguf>\n", argv[0]);
    return 2;
  }
  struct gguf_init_params vocab_params = {.no_alloc = true, .ctx = NULL};
  struct gguf_context* vocab = gguf_init_from_file(argv[1], vocab_params);
  if (vocab == NULL) {
    fprintf(stderr, "make_tiny_gguf: cannot read %s\n", argv[1]);
    return 1;
  }
  const int64_t tokens_key = gguf_find_key(vocab, "tokenizer.ggml.tokens");
  if (tokens_key < 0) {
    fprintf(stderr, "make_tiny_gguf: %s has no tokenizer.ggml.tokens\n", argv[1]);
    return 1;
  }
  const int64_t n_vocab = (int64_t)gguf_get_arr_n(vocab, tokens_key);

  struct gguf_context* out = gguf_init_empty();
  // Everything of the vocabulary file, then only its tokenizer keys kept.
  gguf_set_kv(out, vocab);
  for (int64_t i = gguf_get_n_kv(out) - 1; i >= 0; --i) {
    const char* key = gguf_get_key(out, i);
    if (strncmp(key, "tokenizer.", 10) != 0) gguf_remove_key(out, key);
  }
  gguf_remove_key(out, "tokenizer.chat_template");

  gguf_set_val_str(out, "general.architecture", "llama");
  gguf_set_val_str(out, "general.name", "tiny random test model");
  gguf_set_val_u32(out, "general.file_type", 0);  // all F32
  gguf_set_val_u32(out, "llama.vocab_size", (uint32_t)n_vocab);
  gguf_set_val_u32(out, "llama.context_length", kContext);
  gguf_set_val_u32(out, "llama.embedding_length", kEmbd);
  gguf_set_val_u32(out, "llama.feed_forward_length", kFeedForward);
  gguf_set_val_u32(out, "llama.block_count", kLayers);
  gguf_set_val_u32(out, "llama.attention.head_count", kHeads);
  gguf_set_val_u32(out, "llama.attention.head_count_kv", kHeads);
  gguf_set_val_u32(out, "llama.rope.dimension_count", kEmbd / kHeads);
  gguf_set_val_f32(out, "llama.rope.freq_base", 10000.0f);
  gguf_set_val_f32(out, "llama.attention.layer_norm_rms_epsilon", 1e-5f);

  const size_t floats = 2u * (size_t)kEmbd * (size_t)n_vocab +
                        (size_t)kLayers * (4u * kEmbd * kEmbd + 3u * kEmbd * kFeedForward + 2u * kEmbd) + kEmbd;
  struct ggml_init_params params = {
      .mem_size = floats * sizeof(float) + (size_t)(8 + 16 * kLayers) * ggml_tensor_overhead() + (1u << 20),
      .mem_buffer = NULL,
      .no_alloc = false,
  };
  struct ggml_context* ctx = ggml_init(params);
  if (ctx == NULL) {
    fprintf(stderr, "make_tiny_gguf: out of memory\n");
    return 1;
  }

  float* embeddings = add_tensor(ctx, out, "token_embd.weight", kEmbd, n_vocab, 0.0f);
  for (int64_t token = 0; token < n_vocab; ++token) embeddings[token * kEmbd] = 4.0f;
  float* final_norm = add_tensor(ctx, out, "output_norm.weight", kEmbd, 0, 1.0f);
  for (int i = 1; i < kEmbd; ++i) final_norm[i] = 0.0f;
  float* output = add_tensor(ctx, out, "output.weight", kEmbd, n_vocab, 1.0f);
  memset(output, 0, sizeof(float) * (size_t)kEmbd * (size_t)n_vocab);
  int favoured = 0;
  for (int64_t token = 0; token < n_vocab; ++token) {
    const float p = preference(gguf_get_arr_str(vocab, tokens_key, (size_t)token));
    if (p == 0.0f) continue;
    output[token * kEmbd] = p;
    ++favoured;
  }
  if (favoured == 0) {
    fprintf(stderr, "make_tiny_gguf: the vocabulary has none of the tokens '\"', '}' and ':'\n");
    return 1;
  }
  char name[64];
  for (int layer = 0; layer < kLayers; ++layer) {
    static const char* const square[] = {"attn_q", "attn_k", "attn_v", "attn_output"};
    snprintf(name, sizeof name, "blk.%d.attn_norm.weight", layer);
    add_tensor(ctx, out, name, kEmbd, 0, 1.0f);
    for (size_t i = 0; i < sizeof square / sizeof square[0]; ++i) {
      snprintf(name, sizeof name, "blk.%d.%s.weight", layer, square[i]);
      add_tensor(ctx, out, name, kEmbd, kEmbd, 0.0f);
    }
    snprintf(name, sizeof name, "blk.%d.ffn_norm.weight", layer);
    add_tensor(ctx, out, name, kEmbd, 0, 1.0f);
    snprintf(name, sizeof name, "blk.%d.ffn_gate.weight", layer);
    add_tensor(ctx, out, name, kEmbd, kFeedForward, 0.0f);
    snprintf(name, sizeof name, "blk.%d.ffn_up.weight", layer);
    add_tensor(ctx, out, name, kEmbd, kFeedForward, 0.0f);
    snprintf(name, sizeof name, "blk.%d.ffn_down.weight", layer);
    add_tensor(ctx, out, name, kFeedForward, kEmbd, 0.0f);
  }

  if (!gguf_write_to_file(out, argv[2], false)) {
    fprintf(stderr, "make_tiny_gguf: cannot write %s\n", argv[2]);
    return 1;
  }
  ggml_free(ctx);
  gguf_free(out);
  gguf_free(vocab);
  return 0;
}
