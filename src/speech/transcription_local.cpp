#include "speech/transcription_local.hpp"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>

#include <fmt/ranges.h>

#include "speech/wav_reader.hpp"
#include "support/exception_guard.hpp"
#include "support/log.hpp"
#include "support/resampler.hpp"
#include "support/runtime.hpp"
#include "support/unicode.hpp"

namespace orvalquin::transcription_local {
namespace fs = std::filesystem;

namespace {

// The library's own lines, kept apart so they can be filtered on their own.
constexpr std::string_view kLibraryLogTarget = "orvalquin_lib::transcription_local::whisper";
constexpr std::uint32_t kWhisperRate = 16000;

// --- The library's log ---------------------------------------------------------
//
// whisper.cpp and ggml explain a failure only in their log, so the error lines of
// a call are collected on the calling thread and become the root of its Error.

thread_local std::vector<std::string>* t_library_errors = nullptr;

void forward_library_log(ggml_log_level level, const char* text, void* /*user_data*/) noexcept {
  // Nothing may unwind into the library.
  (void)exception_guard::run_guarded("whisper log callback", [&] {
    std::string_view message = text != nullptr ? text : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
    if (message.empty()) return;
    if (level == GGML_LOG_LEVEL_ERROR && t_library_errors != nullptr) t_library_errors->emplace_back(message);
    log::Level ours = log::Level::Debug;
    if (level == GGML_LOG_LEVEL_ERROR || level == GGML_LOG_LEVEL_WARN) ours = log::Level::Warn;
    if (level == GGML_LOG_LEVEL_DEBUG) ours = log::Level::Trace;
    if (log::enabled(ours, kLibraryLogTarget)) log::write(ours, kLibraryLogTarget, std::string(message));
  });
}

void route_library_log() {
  static std::once_flag once;
  std::call_once(once, [] { whisper_log_set(forward_library_log, nullptr); });
}

class LibraryErrors {
 public:
  LibraryErrors() : previous_(std::exchange(t_library_errors, &lines_)) { route_library_log(); }
  ~LibraryErrors() { t_library_errors = previous_; }
  LibraryErrors(const LibraryErrors&) = delete;
  LibraryErrors& operator=(const LibraryErrors&) = delete;

  [[nodiscard]] std::string describe(std::string_view fallback) const {
    return lines_.empty() ? std::string(fallback) : fmt::format("{}", fmt::join(lines_, "; "));
  }

 private:
  std::vector<std::string> lines_;
  std::vector<std::string>* previous_;
};

std::unexpected<TranscribeError> other(Error error) {
  return std::unexpected(TranscribeError::other(std::move(error)));
}

// --- The model cache -------------------------------------------------------------

struct Cache {
  std::shared_mutex mutex;
  std::optional<std::pair<fs::path, Context>> entry;
};

// Never destroyed: a pool thread may still be inside whisper while the process exits.
Cache& cache() {
  static auto* instance = new Cache;
  return *instance;
}

std::optional<Context> cached_for(const Cache& c, const fs::path& path) {
  if (c.entry && c.entry->first == path) return c.entry->second;
  return std::nullopt;
}

bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (!unicode::next_code_point(text, i)) return false;
  return true;
}

whisper_context_params context_params() {
  whisper_context_params params = whisper_context_default_params();
  // Where ggml finds no GPU it runs on the CPU.
  params.use_gpu = true;
  params.flash_attn = true;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  return params;
}

Result<Context> load_model(const fs::path& path) {
  const auto outer = fmt::format("whisper_init_from_file_with_params_no_state({})", path.string());
  LibraryErrors errors;
  whisper_context* raw = nullptr;
  try {
    raw = whisper_init_from_file_with_params_no_state(path.c_str(), context_params());
  } catch (const std::exception& e) {
    return fail(Error(e.what()).context(outer));
  }
  if (raw == nullptr) return fail(Error(errors.describe("the model could not be loaded")).context(outer));
  return Context(raw, whisper_free);
}

// --- Decoding states -------------------------------------------------------------

thread_local std::optional<DecodingState> t_state;

// This thread's state, remade when it was made from another model than the one
// this call uses (after `invalidate_cache`, or for another path).
Result<DecodingState*> thread_state(const Context& context) {
  if (t_state && t_state->source() != context) t_state.reset();
  if (!t_state) {
    OQ_TRY_ASSIGN(DecodingState state, DecodingState::create(context));
    t_state.emplace(std::move(state));
  }
  return &*t_state;
}

// --- Parameters --------------------------------------------------------------------

// Whether whisper knows `language` as a code or a full name, asked without the
// error line whisper logs for an unknown one.
std::optional<int> language_id(std::string_view language) {
  for (int id = 0; id <= whisper_lang_max_id(); ++id) {
    const char* code = whisper_lang_str(id);
    const char* name = whisper_lang_str_full(id);
    if ((code != nullptr && language == code) || (name != nullptr && language == name)) return id;
  }
  return std::nullopt;
}

std::optional<std::string> language_code(int id) {
  if (id < 0 || id > whisper_lang_max_id()) return std::nullopt;
  const char* code = whisper_lang_str(id);
  if (code == nullptr) return std::nullopt;
  return std::string(code);
}

// The language a run reports. A requested one is reported as whisper names it;
// the state is not asked then, because whisper returns early on very short audio
// and a reused state would still carry the previous run's language.
std::optional<std::string> reported_language(const DecodeOptions& options, whisper_state* state) {
  if (options.language) {
    const auto id = language_id(*options.language);
    return id ? language_code(*id) : std::nullopt;
  }
  if (state == nullptr) return std::nullopt;
  return language_code(whisper_full_lang_id_from_state(state));
}

// --- The inference lock ------------------------------------------------------------

// A mutex whose holder may be another thread than the one that waited for it: the
// waiting task takes it, the blocking job it starts releases it.
class InferenceLock {
 public:
  class Guard {
   public:
    explicit Guard(InferenceLock* lock) : lock_(lock) {}
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }
    void release() {
      if (lock_ != nullptr) std::exchange(lock_, nullptr)->unlock();
    }

   private:
    InferenceLock* lock_;
  };

  std::optional<Guard> acquire(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait(lock, stop, [&] { return !held_; })) return std::nullopt;
    held_ = true;
    return Guard(this);
  }

  bool held() const {
    std::lock_guard lock(mutex_);
    return held_;
  }

 private:
  void unlock() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    // All, not one: a woken waiter that was stopped meanwhile would swallow the wake-up.
    cv_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable_any cv_;
  bool held_ = false;
};

InferenceLock& inference_lock() {
  static auto* instance = new InferenceLock;
  return *instance;
}

std::unexpected<TranscribeError> cancelled() { return other(Error("local transcription cancelled")); }

std::unexpected<TranscribeError> panicked(std::string_view what) {
  return other(Error::format("transcribe task panicked: {}", what));
}

Transcription run_catching(std::move_only_function<Transcription()>& job) {
  auto done = exception_guard::run_guarded("local transcription", job);
  if (!done) return panicked(done.error().message());
  return std::move(*done);
}

}  // namespace

// --- Files -------------------------------------------------------------------------

fs::path model_path(const fs::path& data_dir) { return data_dir / kModelsDir / kModelFileName; }

bool model_is_present(const fs::path& data_dir) {
  std::error_code ec;
  const fs::path path = model_path(data_dir);
  if (!fs::is_regular_file(path, ec) || ec) return false;
  const auto size = fs::file_size(path, ec);
  return !ec && size > 0;
}

void remove_legacy_files(const fs::path& data_dir) {
  for (const std::string_view name : kLegacyModelFileNames) {
    const fs::path path = data_dir / kModelsDir / name;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) continue;
    if (fs::remove(path, ec)) {
      log::info(kLogTarget, "removed legacy model file: {}", path.string());
    } else if (ec) {
      log::warn(kLogTarget, "could not remove legacy model {}: {}", path.string(), ec.message());
    }
  }
}

// --- Cache -------------------------------------------------------------------------

Result<Context> get_or_load_context(const fs::path& path) {
  Cache& c = cache();
  {
    std::shared_lock lock(c.mutex);
    if (auto hit = cached_for(c, path)) return std::move(*hit);
  }
  // Held through the whole load: a second caller waits for this model instead of
  // loading it again, and `invalidate_cache` waits for the load to finish.
  std::unique_lock lock(c.mutex);
  if (auto hit = cached_for(c, path)) return std::move(*hit);
  if (!is_utf8(path.native())) return failf("model path not utf-8: {}", path.string());
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return failf("model file missing at {}", path.string());

  log::info(kLogTarget, "loading whisper model: {}", path.string());
  const auto started = std::chrono::steady_clock::now();
  OQ_TRY_ASSIGN(Context context, load_model(path));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  log::info(kLogTarget, "whisper model loaded in {} ms", took.count());
  auto replaced = std::exchange(c.entry, std::pair{path, context});
  // As in `invalidate_cache`: a model this replaces is freed after the lock is let go.
  lock.unlock();
  return context;
}

void invalidate_cache() {
  Cache& c = cache();
  std::optional<std::pair<fs::path, Context>> dropped;
  {
    std::unique_lock lock(c.mutex);
    dropped = std::exchange(c.entry, std::nullopt);
  }
  // `dropped` goes here, outside the lock: when it was the last reference, freeing
  // a large model does not hold up the next load.
}

Result<DecodingState> DecodingState::create(Context context) {
  LibraryErrors errors;
  whisper_state* state = nullptr;
  try {
    state = whisper_init_state(context.get());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (state == nullptr) return fail(errors.describe("no decoding state was created"));
  return DecodingState(std::move(context), state);
}

// --- Parameters ----------------------------------------------------------------------

std::optional<unsigned> available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned count = std::thread::hardware_concurrency();
  if (count > 0) return count;
  return std::nullopt;
}

int thread_count(std::optional<unsigned> processors) {
  if (!processors) return 4;
  // Two are left for the event loop and the rest of the dictation.
  return *processors > 3 ? static_cast<int>(std::min<unsigned>(*processors - 2, INT_MAX)) : 1;
}

DecodeOptions decode_options(std::size_t n_samples, const std::optional<std::string>& language,
                             const std::vector<std::string>& vocabulary, std::optional<unsigned> processors) {
  route_library_log();
  DecodeOptions options;
  if (language && !language->empty() && *language != "auto") {
    // Passed on unknown, whisper would put a wrong token where the language belongs
    // and decode nonsense; detecting the language is the useful reading of it.
    if (language_id(*language)) {
      options.language = *language;
    } else {
      log::warn(kLogTarget, kUnknownLanguageLine, *language);
    }
  }
  if (!vocabulary.empty()) options.initial_prompt = fmt::format("{}", fmt::join(vocabulary, ", "));
  options.single_segment = n_samples <= kSingleSegmentMaxSamples;
  options.n_threads = thread_count(processors);
  return options;
}

whisper_full_params full_params(const DecodeOptions& options) {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 1;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.no_context = true;
  params.single_segment = options.single_segment;
  // No language means detection; `detect_language` would stop after detecting, with no transcript.
  params.language = options.language ? options.language->c_str() : nullptr;
  params.detect_language = false;
  params.translate = false;
  params.initial_prompt = options.initial_prompt ? options.initial_prompt->c_str() : nullptr;
  params.n_threads = options.n_threads;
  return params;
}

std::string join_segments(std::span<const std::string_view> segments) {
  std::string joined;
  for (const std::string_view segment : segments) {
    // Each segment decoded on its own: ill-formed bytes become U+FFFD, and every
    // U+FFFD is then dropped.
    for (std::size_t i = 0; i < segment.size();) {
      const std::size_t start = i;
      const auto code_point = unicode::next_code_point(segment, i);
      if (code_point && *code_point != U'\uFFFD') joined.append(segment.substr(start, i - start));
    }
  }
  return std::string(unicode::trim(joined));
}

// --- Decoding the WAV ----------------------------------------------------------------

namespace {

Result<std::vector<float>> decode_samples(std::string_view wav) {
  OQ_TRY_ASSIGN_CTX(const wav_reader::Reader reader, wav_reader::Reader::open(wav), "open WAV reader");
  const wav_reader::Spec& spec = reader.spec();
  std::vector<float> samples;
  if (spec.format == wav_reader::SampleFormat::Float) {
    OQ_TRY_ASSIGN_CTX(samples, reader.read_float_samples(), "read float samples");
  } else {
    OQ_TRY_ASSIGN_CTX(samples, reader.read_int_samples(), "read int samples");
  }
  if (spec.channels > 1) {
    const std::size_t channels = spec.channels;
    const std::size_t frames = samples.size() / channels;
    for (std::size_t f = 0; f < frames; ++f) {
      float sum = 0.0f;
      for (std::size_t c = 0; c < channels; ++c) sum += samples[f * channels + c];
      samples[f] = sum / static_cast<float>(channels);
    }
    samples.resize(frames);
  }
  if (samples.empty()) return fail("empty WAV (no samples)");
  if (samples.size() > kMaxAudioSeconds * spec.sample_rate)
    return failf("recording too long: {} samples at {} Hz, at most {} s are transcribed", samples.size(),
                 spec.sample_rate, kMaxAudioSeconds);
  if (spec.sample_rate == kWhisperRate) return samples;

  const double ratio = static_cast<double>(kWhisperRate) / static_cast<double>(spec.sample_rate);
  OQ_TRY_ASSIGN_CTX(const resampler::SincResampler sinc,
                    resampler::SincResampler::create(ratio, resampler::kTranscriptionParams), "create resampler");
  OQ_TRY_ASSIGN_CTX(std::vector<float> resampled, sinc.process(samples), "resample to 16 kHz");
  return resampled;
}

}  // namespace

Result<std::vector<float>> decode_wav(std::string_view wav) {
  return with_context(decode_samples(wav), "decode WAV for local whisper");
}

// --- Transcription -----------------------------------------------------------------------

Transcription transcribe_with_state(DecodingState& state, std::span<const float> samples,
                                    const std::optional<std::string>& language,
                                    const std::vector<std::string>& vocabulary) {
  const DecodeOptions options = decode_options(samples.size(), language, vocabulary, available_processors());
  // Nothing to hear; whisper would run its language detection on the previous audio.
  if (samples.empty()) return TranscribeResult{"", reported_language(options, nullptr)};
  if (samples.size() > static_cast<std::size_t>(INT_MAX))
    return other(Error::format("whisper full(): {} samples are more than whisper takes", samples.size()));

  {
    LibraryErrors errors;
    int status = 0;
    try {
      status = whisper_full_with_state(state.context(), state.get(), full_params(options), samples.data(),
                                       static_cast<int>(samples.size()));
    } catch (const std::exception& e) {
      return other(Error::format("whisper full(): {}", e.what()));
    }
    if (status != 0) return other(Error::format("whisper full(): {} (status {})", errors.describe("failed"), status));
  }

  const int n_segments = whisper_full_n_segments_from_state(state.get());
  std::vector<std::string_view> texts;
  texts.reserve(static_cast<std::size_t>(std::max(n_segments, 0)));
  for (int i = 0; i < n_segments; ++i) {
    const char* text = whisper_full_get_segment_text_from_state(state.get(), i);
    if (text == nullptr) return other(Error::format("segment {} text: {}", i, "whisper has no text for it"));
    texts.emplace_back(text);
  }
  return TranscribeResult{join_segments(texts), reported_language(options, state.get())};
}

Transcription transcribe_blocking(const fs::path& model_path, std::string_view wav,
                                  const std::optional<std::string>& language,
                                  const std::vector<std::string>& vocabulary) {
  auto samples = decode_wav(wav);
  if (!samples) return other(std::move(samples).error());
  auto context = get_or_load_context(model_path);
  if (!context) return other(std::move(context).error());
  auto state = thread_state(*context);
  if (!state) return other(Error::format("whisper create_state: {}", state.error().to_string()));
  return transcribe_with_state(**state, *samples, language, vocabulary);
}

Transcription run_exclusive(std::move_only_function<Transcription()> job, std::stop_token stop) {
  auto held = inference_lock().acquire(stop);
  if (!held) return cancelled();
  auto reply = runtime::spawn_blocking([work = std::move(job), lock = std::move(*held)]() mutable {
    Transcription result = run_catching(work);
    // Only now, with whisper done, may the next inference start, whether or not
    // anybody still waits for this result.
    lock.release();
    return result;
  });
  auto result = reply.recv(stop);
  if (result) return std::move(*result);
  if (result.error() == runtime::RecvError::Stopped) return cancelled();
  return panicked("the blocking job ended without a result");
}

bool inference_running() { return inference_lock().held(); }

Transcription transcribe(fs::path model_path, std::string wav, std::optional<std::string> language,
                         std::vector<std::string> vocabulary, std::stop_token stop) {
  return run_exclusive([path = std::move(model_path), bytes = std::move(wav), code = std::move(language),
                        words = std::move(vocabulary)] { return transcribe_blocking(path, bytes, code, words); },
                       std::move(stop));
}

void prewarm(const fs::path& data_dir, std::stop_token stop) {
  fs::path path = model_path(data_dir);
  std::error_code ec;
  if (!fs::exists(path, ec)) return;
  // The result does not matter here: a failed load is retried, and reported, by
  // the first transcription.
  auto reply = runtime::spawn_blocking([model = std::move(path)] { (void)get_or_load_context(model); });
  (void)reply.recv(std::move(stop));
}

}  // namespace orvalquin::transcription_local
