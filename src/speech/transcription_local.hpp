#pragma once
// On-device transcription with whisper.cpp: the offline alternative to cloud
// transcription, with the same result and error types.
//
// The model is loaded once into a process-wide cache and shared. Inference runs
// on the blocking pool, one at a time across the process; each pool thread keeps
// its own decoding state, made from the context of the call that needs it.

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <whisper.h>

#include "speech/transcription.hpp"
#include "support/error.hpp"

namespace orvalquin::transcription_local {

inline constexpr std::string_view kLogTarget = "orvalquin_lib::transcription_local";
inline constexpr std::string_view kUnknownLanguageLine = "unknown language \"{}\", detecting the language instead";

inline constexpr std::string_view kModelsDir = "models";
inline constexpr std::string_view kModelFileName = "ggml-large-v3-turbo-q4_k.bin";
// Models of earlier versions, removed at start-up, in this order.
inline constexpr std::array<std::string_view, 2> kLegacyModelFileNames = {"ggml-large-v3-turbo-q5_0.bin",
                                                                          "ggml-distil-large-v3.5-q5_0.bin"};

// Recordings up to this many 16 kHz samples (30 s) are decoded as one segment.
inline constexpr std::size_t kSingleSegmentMaxSamples = 480'000;
// The longest audio accepted, in seconds. It bounds the memory a WAV can make us
// allocate (a tiny sample rate would otherwise resample into billions of samples).
inline constexpr std::size_t kMaxAudioSeconds = 3600;

// <data dir>/models/ggml-large-v3-turbo-q4_k.bin
std::filesystem::path model_path(const std::filesystem::path& data_dir);
// True when the model path names a regular file (links followed) of non-zero length.
// Any error counts as absent.
bool model_is_present(const std::filesystem::path& data_dir);

// A loaded model. It lives as long as the cache, a running transcription or a
// decoding state made from it holds a reference.
using Context = std::shared_ptr<whisper_context>;

// The cached context for `model_path`, loading the model on a miss. The load holds
// the cache's exclusive lock throughout, so concurrent callers load it once. A
// failure leaves the cache as it was.
Result<Context> get_or_load_context(const std::filesystem::path& model_path);
// Drops the cache's reference, so the next transcription loads the file as it now is.
void invalidate_cache();

// One thread's decoder: whisper's state plus the context it was made from.
class DecodingState {
 public:
  static Result<DecodingState> create(Context context);

  [[nodiscard]] whisper_context* context() const { return context_.get(); }
  [[nodiscard]] whisper_state* get() const { return state_.get(); }
  [[nodiscard]] const Context& source() const { return context_; }

 private:
  struct Free {
    void operator()(whisper_state* state) const { whisper_free_state(state); }
  };
  DecodingState(Context context, whisper_state* state) : context_(std::move(context)), state_(state) {}
  // Declared first so that it is released last: the state refers to the context.
  Context context_;
  std::unique_ptr<whisper_state, Free> state_;
};

// The decoder settings of one run, before they become whisper's parameter struct.
struct DecodeOptions {
  std::optional<std::string> language;        // none: whisper detects the language
  std::optional<std::string> initial_prompt;  // the vocabulary, ", "-joined
  bool single_segment = false;
  int n_threads = 1;

  friend bool operator==(const DecodeOptions&, const DecodeOptions&) = default;
};

// Logical processors this process may run on, none when that cannot be told.
std::optional<unsigned> available_processors();
// All processors but two, at least one; 4 when the count is unknown.
int thread_count(std::optional<unsigned> processors);

// A language that is absent, empty, "auto", or a code whisper does not know is
// detected; a known code is passed on.
DecodeOptions decode_options(std::size_t n_samples, const std::optional<std::string>& language,
                             const std::vector<std::string>& vocabulary, std::optional<unsigned> processors);
// Greedy decoding with one candidate, no printing, no context carried over, no
// translation, the rest whisper's defaults. Points into `options`, which must outlive it.
whisper_full_params full_params(const DecodeOptions& options);

// The segment texts joined as they are, with ill-formed UTF-8 and every U+FFFD
// removed and white space trimmed at both ends.
std::string join_segments(std::span<const std::string_view> segments);

// The WAV as 16 kHz mono floats: channels averaged (a torn last frame dropped),
// other rates resampled in one pass. Fails with "decode WAV for local whisper".
Result<std::vector<float>> decode_wav(std::string_view wav);

// Runs whisper on 16 kHz mono samples with `state`.
Transcription transcribe_with_state(DecodingState& state, std::span<const float> samples,
                                    const std::optional<std::string>& language,
                                    const std::vector<std::string>& vocabulary);

// Decode, load (or take the cached model), infer, on the calling thread with its
// own decoding state. Does not take the inference lock.
Transcription transcribe_blocking(const std::filesystem::path& model_path, std::string_view wav,
                                  const std::optional<std::string>& language,
                                  const std::vector<std::string>& vocabulary);

// `transcribe_blocking` on the blocking pool under the inference lock. A stop
// request returns at once; the job still runs to its end and keeps the lock until
// whisper has returned, so two inferences never overlap.
Transcription transcribe(std::filesystem::path model_path, std::string wav, std::optional<std::string> language,
                         std::vector<std::string> vocabulary, std::stop_token stop = {});

// The scheduling under `transcribe`: waits for the inference lock, runs `job` on
// the blocking pool holding it, and hands back the job's result. A job that throws
// gives "transcribe task panicked: …".
Transcription run_exclusive(std::move_only_function<Transcription()> job, std::stop_token stop = {});
// Whether an inference holds the lock right now.
bool inference_running();

// Loads the model ahead of the first dictation, when the file exists. Failures are
// left to the first transcription to report.
void prewarm(const std::filesystem::path& data_dir, std::stop_token stop = {});

// Deletes the model files of earlier versions, logging each removal or failure.
void remove_legacy_files(const std::filesystem::path& data_dir);

}  // namespace orvalquin::transcription_local
