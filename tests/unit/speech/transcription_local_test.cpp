/*
 * Tests local speech recognition from WAV bytes to finished text: decoding to 16 kHz mono, decoder
 * settings, joining of segments, model files, the lock that admits one job at a time, and the
 * cache that holds one loaded model. The earlier parts mostly run tables of cases through single
 * functions. Lock and cache are shared by the whole process, so tests must leave them idle and
 * empty for the next one. Loads and removals are observed through captured log lines, which makes
 * the wording of those lines part of what is checked.
 */
#include "speech/transcription_local.hpp"

#include <atomic>
#include <cmath>
#include <future>
#include <latch>
#include <numbers>
#include <semaphore>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/test_wav.hpp"
#include "fakes/whisper_fixture.hpp"
#include "support/log.hpp"
#include "support/test_env.hpp"

namespace orvalquin::transcription_local {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvalquin::testing::LocalModelDir;
using orvalquin::testing::make_wav;
using orvalquin::testing::TempDir;
using orvalquin::testing::WavLayout;
using orvalquin::testing::write_text;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Writes the low width bytes of each value, least significant first. The cast to unsigned gives
// negative values their two's complement bits: -16384 at width 2 is 0xC000 and comes out as 00 C0.
std::string le_bytes(std::initializer_list<std::int64_t> values, int width) {
  std::string out;
  for (const std::int64_t v : values)
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF));
  return out;
}

// Keeps the order of logging and ignores lines from other targets, so the file tests can check
// sequence as well as content.
std::vector<std::string> messages_starting(const log::Capture& capture, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& r : capture.records())
    if (r.target == kLogTarget && r.message.starts_with(prefix)) out.push_back(r.message);
  return out;
}

// --- WAV decoding -------------------------------------------------------------------

TEST(LocalWavDecoding, SampleFormatsBecomeNormalisedMonoFloats) {
  // Integer samples are divided by half their range, so the lowest value gives exactly -1 and the
  // highest falls just short of 1: 32767 / 32768. For 8 bits, 128 is taken off first: (192 - 128)
  // / 128 = 0.5. Floats are not clamped, so -1.5 stays.
  struct Case {
    const char* name;
    WavLayout layout;
    std::string data;
    std::vector<float> expected;
  };
  // In the stereo case five floats make two frames, (1 + 0) / 2 = 0.5 and (0.5 - 0.5) / 2 = 0, and
  // the fifth has no partner. The three channels add up to 16384 + 16384 - 32768 = 0.
  const Case cases[] = {
      {"16-bit", {1, 1, 16000, 16}, le_bytes({-32768, 16384, 0, 32767}, 2), {-1.0f, 0.5f, 0.0f, 32767.0f / 32768}},
      {"8-bit is unsigned around 128",
       {1, 1, 16000, 8},
       le_bytes({0, 128, 192, 255}, 1),
       {-1.0f, 0.0f, 0.5f, 127.0f / 128}},
      {"24-bit", {1, 1, 16000, 24}, le_bytes({-8388608, 4194304, -1}, 3), {-1.0f, 0.5f, -1.0f / 8388608}},
      {"32-bit int", {1, 1, 16000, 32}, le_bytes({INT32_MIN, 1 << 30}, 4), {-1.0f, 0.5f}},
      {"32-bit float as it is",
       {3, 1, 16000, 32},
       orvalquin::testing::float32_bytes(std::vector{0.25f, -1.5f}),
       {0.25f, -1.5f}},
      {"extensible float", {0xFFFE, 1, 16000, 32, 3}, orvalquin::testing::float32_bytes(std::vector{0.75f}), {0.75f}},
      {"extensible int", {0xFFFE, 1, 16000, 16, 1}, le_bytes({-16384}, 2), {-0.5f}},
      {"stereo frames averaged, torn frame dropped",
       {3, 2, 16000, 32},
       orvalquin::testing::float32_bytes(std::vector{1.0f, 0.0f, 0.5f, -0.5f, 0.9f}),
       {0.5f, 0.0f}},
      {"three channels", {1, 3, 16000, 16}, le_bytes({16384, 16384, -32768}, 2), {0.0f}},
      {"torn last sample ignored", {1, 1, 16000, 16}, le_bytes({16384}, 2) + "\x01", {0.5f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto samples = decode_wav(make_wav(c.layout, c.data));
    ASSERT_TRUE(samples) << samples.error().to_string();
    // Exact comparison works because the integer divisors are powers of two, so the expected
    // fractions fit a float without rounding.
    EXPECT_EQ(*samples, c.expected);
  }
}

TEST(LocalWavDecoding, ChunkLayoutsAReaderMeets) {
  const std::string data = le_bytes({16384, -16384}, 2);
  // An odd-sized chunk before the data, with its pad byte.
  auto samples = decode_wav(make_wav({}, data, {{"LIST", "odd"}, {"fact", "1234"}}));
  // The content "odd" takes three bytes and is padded to four. A reader that skipped only three
  // would look for the next chunk one byte too early.
  ASSERT_TRUE(samples) << samples.error().to_string();
  EXPECT_THAT(*samples, ElementsAre(0.5f, -0.5f));
  // A data size left unfinished by a streaming writer: read as far as the file goes.
  samples = decode_wav(make_wav({}, data, {}, 0xFFFFFFFFU));
  // The declared size is about 4 GiB while four bytes follow. The reader has to stop at the end of
  // the file instead of refusing the size.
  ASSERT_TRUE(samples) << samples.error().to_string();
  EXPECT_THAT(*samples, ElementsAre(0.5f, -0.5f));
}

TEST(LocalWavDecoding, UnreadableInputFailsUnderOneOuterMessage) {
  struct Case {
    const char* name;
    std::string wav;
    std::vector<std::string> inner;  // the chain beneath "decode WAV for local whisper"
  };
  // One 16-bit sample is two bytes, which is only half of a stereo frame.
  const std::string one = le_bytes({1}, 2);
  // The two cut cases follow from the layout: 12 bytes of RIFF header, 8 of chunk header and 16 of
  // fmt content make 36, so a cut there ends just before the data chunk. A cut at 30 leaves 30 -
  // 20 = 10 bytes of fmt content, the number in the message. A-law already fails on opening,
  // 64-bit floats only when samples are read.
  const Case cases[] = {
      {"header, no samples", make_wav({}, ""), {"empty WAV (no samples)"}},
      {"stereo with only half a frame", make_wav({1, 2, 16000, 16}, one), {"empty WAV (no samples)"}},
      {"not a WAV", "this is not audio at all", {"open WAV reader", "not a RIFF/WAVE file"}},
      {"64-bit floats",
       make_wav({3, 1, 16000, 64}, std::string(16, '\0')),
       {"read float samples", "unsupported float sample width of 64 bits"}},
      {"A-law", make_wav({6, 1, 8000, 8}, "ab"), {"open WAV reader", "unsupported WAV format tag 6"}},
      {"no channels", make_wav({1, 0, 16000, 16}, one), {"open WAV reader", "WAV has no channels"}},
      {"rate 0", make_wav({1, 1, 0, 16}, one), {"open WAV reader", "WAV sample rate is 0"}},
      {"no data chunk", make_wav({}, one).substr(0, 36), {"open WAV reader", "WAV has no data chunk"}},
      {"cut inside fmt", make_wav({}, one).substr(0, 30), {"open WAV reader", "fmt chunk too short (10 bytes)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto samples = decode_wav(c.wav);
    ASSERT_FALSE(samples);
    // The chain runs from the outermost message to the root cause, so the shared message goes
    // first.
    std::vector<std::string> expected = {"decode WAV for local whisper"};
    expected.insert(expected.end(), c.inner.begin(), c.inner.end());
    EXPECT_EQ(samples.error().chain(), expected);
  }
}

TEST(LocalWavDecoding, RefusesAudioThatWouldExpandBeyondTheLimit) {
  // 4,000 samples at 1 Hz would resample into 64 million; an hour is the most taken.
  const auto samples = decode_wav(make_wav({1, 1, 1, 16}, std::string(8000, '\0')));
  ASSERT_FALSE(samples);
  EXPECT_EQ(samples.error().message(), "decode WAV for local whisper");
  // The input is only 8,000 bytes, so the limit has to apply to the resampled length: 4,000 *
  // 16,000 = 64,000,000 samples against 3,600 * 16,000 = 57,600,000 for an hour.
  EXPECT_THAT(samples.error().root(), HasSubstr("recording too long"));
}

TEST(LocalWavDecoding, SixteenKilohertzPassesUntouchedOtherRatesAreResampled) {
  // At 16 kHz the samples arrive bit for bit: no filter runs over them.
  std::vector<float> noise(4000);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<float>((i * 7919) % 2001) / 1000.0f - 1.0f;
  auto same = decode_wav(make_wav({3, 1, 16000, 32}, orvalquin::testing::float32_bytes(noise)));
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, noise);

  // 48 kHz stereo: a 440 Hz tone on the left, its opposite plus the tone again on
  // the right, so the mean is half the tone; one third as many samples come out.
  constexpr std::size_t kFrames = 48000;
  std::vector<float> stereo;
  for (std::size_t i = 0; i < kFrames; ++i) {
    const auto tone = static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / 48000.0));
    stereo.push_back(tone);
    // The right channel is plain silence, since the opposite of the tone plus the tone is zero.
    stereo.push_back(0.0f);
  }
  const auto mono = decode_wav(make_wav({3, 2, 48000, 32}, orvalquin::testing::float32_bytes(stereo)));
  ASSERT_TRUE(mono) << mono.error().to_string();
  ASSERT_EQ(mono->size(), kFrames / 3);
  double worst = 0.0;
  // The first and last 200 samples are left out, because a filter reaches past the signal there.
  // Output sample k lies at the same moment as input frame 3k.
  for (std::size_t k = 200; k < mono->size() - 200; ++k) {
    const double expected = 0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(k) / 16000.0);
    worst = std::max(worst, std::abs((*mono)[k] - expected));
  }
  // The limit is tight enough to catch a shift as well: one sample of delay at 16 kHz would give
  // an error of up to 0.5 * 2 * pi * 440 / 16000, about 0.086.
  EXPECT_LT(worst, 1e-3);
}

// --- Decoder settings ---------------------------------------------------------------

TEST(LocalDecodeOptions, ThreadsAreAllProcessorsButTwo) {
  // The result never drops below one thread: 8 gives 6 and 3 gives 1, but so do 2 and 1. When the
  // number of processors is unknown, four threads are used.
  const std::pair<std::optional<unsigned>, int> cases[] = {{std::nullopt, 4}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {8, 6}};
  for (const auto& [processors, threads] : cases) EXPECT_EQ(thread_count(processors), threads);
}

TEST(LocalDecodeOptions, AvailableProcessorsFollowTheAffinityMask) {
  // The guard needs a name so that it lasts until the check; an unnamed temporary would be gone
  // before the processors are counted.
  const orvalquin::testing::OneProcessor pin;
  EXPECT_EQ(available_processors(), 1U);
}

TEST(LocalDecodeOptions, LanguagePromptAndSegmentation) {
  using Words = std::vector<std::string>;
  struct Case {
    std::size_t n_samples;
    std::optional<std::string> language;
    Words vocabulary;
    DecodeOptions expected;
  };
  // The expected values are language, prompt, single segment and threads. At 16 kHz, 480,000
  // samples are 30 seconds: up to and including that length one segment is asked for, and one
  // sample more turns it off. A full language name such as "german" is accepted and passed on as
  // given.
  const Case cases[] = {
      {480'000, std::nullopt, {}, {std::nullopt, std::nullopt, true, 6}},
      {480'001, "auto", {}, {std::nullopt, std::nullopt, false, 6}},
      {16'000, "", {}, {std::nullopt, std::nullopt, true, 6}},
      {16'000, "de", {"solo"}, {"de", "solo", true, 6}},
      {16'000, "german", {}, {"german", std::nullopt, true, 6}},
      {16'000, "Auto", {}, {std::nullopt, std::nullopt, true, 6}},
      {16'000, "xx", {}, {std::nullopt, std::nullopt, true, 6}},
      {16'000, "fr", {"Kubernetes", "Grafana"}, {"fr", "Kubernetes, Grafana", true, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language.value_or("<none>"));
    // The 8 is the number of processors, which gives the 6 threads expected in each case.
    EXPECT_EQ(decode_options(c.n_samples, c.language, c.vocabulary, 8), c.expected);
  }
}

TEST(LocalDecodeOptions, UnknownLanguageIsDetectedWithAWarning) {
  // The capture has to exist before the call, or the warning would be missed.
  const log::Capture capture;
  EXPECT_EQ(decode_options(1, "klingon", {}, 1).language, std::nullopt);
  EXPECT_TRUE(capture.contains(log::Level::Warn, fmt::format(kUnknownLanguageLine, "klingon")));
}

TEST(LocalDecodeOptions, WhisperParametersOverrideTheLibraryDefaults) {
  // whisper_full_params holds bare char pointers and owns no text, so the options it is built from
  // stay in a named object while it is read.
  const DecodeOptions detect{std::nullopt, std::nullopt, true, 3};
  const whisper_full_params a = full_params(detect);
  EXPECT_EQ(a.strategy, WHISPER_SAMPLING_GREEDY);
  EXPECT_EQ(a.greedy.best_of, 1);
  // The library's default language is "en": left in place, nothing would be detected.
  EXPECT_EQ(a.language, nullptr);
  // In whisper.cpp this flag means to stop after detecting the language. Detection followed by
  // transcription is asked for by the null language alone.
  EXPECT_FALSE(a.detect_language);
  EXPECT_EQ(a.initial_prompt, nullptr);
  EXPECT_TRUE(a.single_segment);
  EXPECT_EQ(a.n_threads, 3);
  // With this set, text from an earlier run is not fed to the decoder as a prompt for the next
  // one.
  EXPECT_TRUE(a.no_context);
  EXPECT_FALSE(a.translate);
  EXPECT_FALSE(a.print_special || a.print_progress || a.print_realtime || a.print_timestamps);
  // Untouched defaults: temperature fallback, timestamps, blank suppression.
  EXPECT_EQ(a.temperature, 0.0f);
  // A step above zero is what allows the decoder to try again at a higher temperature when a
  // result is poor.
  EXPECT_GT(a.temperature_inc, 0.0f);
  EXPECT_FALSE(a.no_timestamps);
  EXPECT_TRUE(a.suppress_blank);

  const DecodeOptions given{"de", "Kubernetes, Grafana", false, 6};
  const whisper_full_params b = full_params(given);
  EXPECT_STREQ(b.language, "de");
  EXPECT_STREQ(b.initial_prompt, "Kubernetes, Grafana");
  EXPECT_FALSE(b.single_segment);
}

TEST(LocalSegmentText, JoinedAsTheyAreThenCleanedAndTrimmed) {
  struct Case {
    std::vector<std::string_view> segments;
    std::string expected;
  };
  // No space is put between segments, so "no" and "space" become "nospace". Broken UTF-8 is
  // dropped within each segment: C3 and A9 joined first would have formed a whole character, yet
  // neither survives. Trimming covers U+3000 and the no-break space too. The literal is split
  // after \xFF because the following b would otherwise be read as another hex digit.
  const Case cases[] = {
      {{}, ""},
      {{" Hello", " world."}, "Hello world."},
      {{"no", "space"}, "nospace"},
      {{" a\xFF"
        "b ",
        "\xC3"},
       "ab"},
      {{" caf\xC3", "\xA9!"}, "caf!"},  // a character torn across segments is lost on both sides
      {{"x\xEF\xBF\xBDy"}, "xy"},       // a literal U+FFFD goes too
      {{"\xE3\x80\x80 text\xC2\xA0\n"}, "text"},
      {{"   ", "\t"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(join_segments(c.segments), c.expected);
}

// --- Files ----------------------------------------------------------------------------

TEST(LocalModelFiles, PresenceNeedsANonEmptyRegularFile) {
  const TempDir dir;
  const fs::path models = dir.path() / "models";
  EXPECT_EQ(model_path(dir.path()), models / "ggml-large-v3-turbo-q4_k.bin");
  EXPECT_FALSE(model_is_present(dir.path()));

  // Puts a directory where the model file belongs, and creates "models" along the way. The remove
  // below takes only the innermost directory, so the file can then be written in its place.
  fs::create_directories(model_path(dir.path()));
  EXPECT_FALSE(model_is_present(dir.path())) << "a directory";
  fs::remove(model_path(dir.path()));
  write_text(model_path(dir.path()), "");
  EXPECT_FALSE(model_is_present(dir.path())) << "an empty file";
  write_text(model_path(dir.path()), "weights");
  EXPECT_TRUE(model_is_present(dir.path()));

  const TempDir linked;
  fs::create_directories(linked.path() / "models");
  // Presence is judged by the target of the link, so the same link stops counting once the file
  // behind it is removed.
  fs::create_symlink(model_path(dir.path()), model_path(linked.path()));
  EXPECT_TRUE(model_is_present(linked.path())) << "a link to the file";
  fs::remove(model_path(dir.path()));
  EXPECT_FALSE(model_is_present(linked.path())) << "a dangling link";
}

TEST(LocalLegacyModels, RemovesOnlyTheOldFilesInOrder) {
  const TempDir dir;
  const fs::path models = dir.path() / "models";
  fs::create_directories(models);
  // The first two names are the legacy ones; the third is the name model_path gives and has to
  // survive.
  for (const char* name :
       {"ggml-large-v3-turbo-q5_0.bin", "ggml-distil-large-v3.5-q5_0.bin", "ggml-large-v3-turbo-q4_k.bin"})
    write_text(models / name, "x");

  const log::Capture capture;
  remove_legacy_files(dir.path());
  EXPECT_FALSE(fs::exists(models / "ggml-large-v3-turbo-q5_0.bin"));
  EXPECT_FALSE(fs::exists(models / "ggml-distil-large-v3.5-q5_0.bin"));
  EXPECT_TRUE(fs::exists(models / "ggml-large-v3-turbo-q4_k.bin"));
  // ElementsAre also checks the order, so swapping the two legacy names in the removal would fail
  // here.
  EXPECT_THAT(messages_starting(capture, "removed legacy model file: "),
              ElementsAre("removed legacy model file: " + (models / "ggml-large-v3-turbo-q5_0.bin").string(),
                          "removed legacy model file: " + (models / "ggml-distil-large-v3.5-q5_0.bin").string()));
}

TEST(LocalLegacyModels, NothingToRemoveLogsNothing) {
  const TempDir dir;
  // A folder under a legacy name is not a model file and stays.
  fs::create_directories(dir.path() / "models" / "ggml-large-v3-turbo-q5_0.bin");
  const log::Capture capture;
  remove_legacy_files(dir.path());
  // A data folder that does not exist is no error and leaves no log line either.
  remove_legacy_files(dir.path() / "absent");
  EXPECT_TRUE(fs::is_directory(dir.path() / "models" / "ggml-large-v3-turbo-q5_0.bin"));
  EXPECT_TRUE(messages_starting(capture, "").empty());
}

// --- The inference lock ---------------------------------------------------------------

Transcription text(std::string t) { return TranscribeResult{std::move(t), std::nullopt}; }

// Three callers take part: the first is cancelled while its job runs, the second waits for the
// lock, and the third is cancelled while the lock is taken. The point is that cancelling frees the
// caller at once but not the lock, which the running job keeps until it returns.
TEST(LocalInferenceLock, ACancelledWaiterLeavesTheLockWithTheRunningJob) {
  std::latch first_started(1);
  std::binary_semaphore finish_first(0);
  // Whatever happens below, the blocked job is let go and waited for before the
  // objects it uses are gone.
  struct LetGo {
    std::binary_semaphore& job;
    bool released = false;
    ~LetGo() {
      // The flag prevents a second release, which would push a binary semaphore above its maximum
      // of one. An assertion that returns early leaves it false, and the job is then let go here.
      if (!released) job.release();
      // Polls for at most 1000 * 10 ms = 10 s, so a stuck job cannot hang the test program in this
      // loop.
      for (int i = 0; i < 1000 && inference_running(); ++i) std::this_thread::sleep_for(10ms);
    }
  } let_go{finish_first};
  std::stop_source cancel_first;
  auto first = std::async(std::launch::async, [&] {
    return run_exclusive(
        [&] {
          first_started.count_down();
          finish_first.acquire();
          return text("first");
        },
        cancel_first.get_token());
  });
  // Without this wait the stop could arrive before the job has the lock, and the test would cover
  // a cancelled waiter instead of a running job.
  first_started.wait();
  cancel_first.request_stop();
  // Returns while the job is still blocked on the semaphore, which shows that the caller does not
  // wait for a job it has given up on.
  const auto abandoned = first.get();
  ASSERT_FALSE(abandoned);
  EXPECT_EQ(abandoned.error().display(), "local transcription cancelled");
  // The job is still inside "whisper": the lock stays with it.
  EXPECT_TRUE(inference_running());

  std::atomic<bool> second_ran{false};
  auto second = std::async(std::launch::async, [&] {
    // No stop token is passed, so this caller can only wait its turn.
    return run_exclusive([&] {
      second_ran = true;
      return text("second");
    });
  });
  // A waiter cancelled before it got the lock never runs its job.
  std::stop_source cancel_third;
  std::atomic<bool> third_ran{false};
  auto third = std::async(std::launch::async, [&] {
    return run_exclusive(
        [&] {
          third_ran = true;
          return text("third");
        },
        cancel_third.get_token());
  });
  // Whether the stop comes before or during the wait makes no difference: the first job still
  // holds the lock, so the third cannot have started.
  cancel_third.request_stop();
  EXPECT_FALSE(third.get());

  // A working lock cannot fail this check on a slow machine, since the second job is unable to
  // start until the release below.
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
  EXPECT_FALSE(second_ran);
  finish_first.release();
  let_go.released = true;
  const auto after = second.get();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->text, "second");
  EXPECT_FALSE(third_ran);
}

TEST(LocalInferenceLock, JobsNeverOverlap) {
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::vector<std::future<Transcription>> calls;
  calls.reserve(6);
  for (int i = 0; i < 6; ++i) {
    calls.push_back(std::async(std::launch::async, [&] {
      return run_exclusive([&] {
        // The increment returns the number of jobs inside, this one included, so any overlap would
        // show as 2 or more.
        most = std::max(most.load(), ++running);
        // Keeps each job inside long enough for the other threads to run into it if the lock let
        // them.
        std::this_thread::sleep_for(2ms);
        --running;
        return text("ok");
      });
    }));
  }
  for (auto& call : calls) EXPECT_TRUE(call.get());
  EXPECT_EQ(most.load(), 1);
}

// An exception from a job turns into an error result and does not reach the caller. The lock must
// be given back on that path too, or every later transcription would wait for good, so another job
// is run at the end.
TEST(LocalInferenceLock, AJobThatThrowsReportsAPanicAndFreesTheLock) {
  const auto result = run_exclusive([]() -> Transcription { throw std::runtime_error("boom"); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "transcribe task panicked: boom");
  EXPECT_FALSE(inference_running());
  EXPECT_TRUE(run_exclusive([] { return text("next"); }));
}

// --- The model cache, with a generated model ----------------------------------------

class LocalModelCache : public ::testing::Test {
 protected:
  // The cache outlives a single test. Clearing it before gives each test a first load to count,
  // and clearing it after keeps no model from a folder that is about to go.
  void SetUp() override { invalidate_cache(); }
  void TearDown() override { invalidate_cache(); }
  // Counts real loads by their log line; a call answered from the cache adds none.
  static std::size_t loads(const log::Capture& capture) {
    return messages_starting(capture, "loading whisper model: ").size();
  }
  LocalModelDir model_;
};

TEST_F(LocalModelCache, AMissingFileFailsAndLeavesTheCacheAsItWas) {
  const auto loaded = get_or_load_context(model_.model());
  ASSERT_TRUE(loaded) << loaded.error().to_string();

  const TempDir other;
  const fs::path missing = other.path() / "model.bin";
  // Starts after the first load, so the zero below speaks only for the failed call and the
  // repeated one.
  const log::Capture capture;
  const auto failed = get_or_load_context(missing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "model file missing at " + missing.string());
  const auto again = get_or_load_context(model_.model());
  ASSERT_TRUE(again);
  // The same address means the cached context was handed out again: the failed call did not push
  // it out.
  EXPECT_EQ(again->get(), loaded->get());
  EXPECT_EQ(loads(capture), 0U);

  // Once the file is there, the next call loads it.
  fs::copy_file(model_.model(), missing);
  const auto now = get_or_load_context(missing);
  ASSERT_TRUE(now) << now.error().to_string();
  // The copy has the same content, so the path decides what counts as the cached model. The first
  // context is still held here, so the two addresses cannot be the same.
  EXPECT_NE(now->get(), loaded->get());
  EXPECT_EQ(loads(capture), 1U);
}

TEST_F(LocalModelCache, ConcurrentFirstCallsLoadOnce) {
  const log::Capture capture;
  constexpr int kCallers = 4;
  std::latch start(kCallers);
  std::vector<std::future<Result<Context>>> calls;
  calls.reserve(kCallers);
  for (int i = 0; i < kCallers; ++i)
    calls.push_back(std::async(std::launch::async, [&] {
      // Holds each caller until all four have arrived, so that they meet an empty cache together.
      // Without it the first might finish loading before the others begin.
      start.arrive_and_wait();
      return get_or_load_context(model_.model());
    }));
  std::vector<whisper_context*> contexts;
  for (auto& call : calls) {
    auto context = call.get();
    ASSERT_TRUE(context) << context.error().to_string();
    // The bare pointers are only compared, never used, so it does no harm that the reference
    // behind each one ends with the loop pass.
    contexts.push_back(context->get());
  }
  EXPECT_THAT(contexts, ::testing::Each(contexts.front()));
  EXPECT_EQ(loads(capture), 1U);
  EXPECT_EQ(messages_starting(capture, "whisper model loaded in ").size(), 1U);
}

TEST_F(LocalModelCache, InvalidateForcesAReloadAndTheCacheHoldsOneModel) {
  const log::Capture capture;
  const auto first = get_or_load_context(model_.model());
  ASSERT_TRUE(first);
  invalidate_cache();
  const auto second = get_or_load_context(model_.model());
  ASSERT_TRUE(second);
  // The first context lives on while referenced, so the addresses cannot coincide.
  EXPECT_NE(first->get(), second->get());
  // Clearing the cache drops only the cache's own reference. The next call has to read the file
  // again, even though the earlier context is still alive.
  EXPECT_EQ(loads(capture), 2U);

  // Another path replaces the cached model; asking for the first again reloads it.
  const LocalModelDir other;
  ASSERT_TRUE(get_or_load_context(other.model()));
  ASSERT_TRUE(get_or_load_context(model_.model()));
  // Four loads in all: the first, the reload after clearing, the other model, and the first model
  // again because the other had taken the only place.
  EXPECT_EQ(loads(capture), 4U);
}

TEST_F(LocalModelCache, AFileWhisperCannotReadFailsInsideTheLibrary) {
  const auto loaded = get_or_load_context(model_.model());
  ASSERT_TRUE(loaded);

  const TempDir dir;
  fs::create_directories(dir.path() / "models");
  // An empty file does not count as present, yet it exists, so loading gets past the check for a
  // missing file and fails in the library instead.
  write_text(model_path(dir.path()), "");
  EXPECT_FALSE(model_is_present(dir.path()));
  const auto empty = get_or_load_context(model_path(dir.path()));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(),
            "whisper_init_from_file_with_params_no_state(" + model_path(dir.path()).string() + ")");
  // The library's own explanation is the root.
  EXPECT_THAT(empty.error().root(), HasSubstr("whisper"));

  // The failed load leaves the earlier context in the cache, as a missing file does.
  const auto cached = get_or_load_context(model_.model());
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->get(), loaded->get());
}

TEST_F(LocalModelCache, APathThatIsNotUtf8IsRefusedBeforeLoading) {
  const TempDir dir;
  // The byte FF cannot occur in valid UTF-8. The name is split after it because the e that follows
  // would be taken as part of the hex escape.
  const fs::path odd = dir.path() /
                       "mod\xFF"
                       "el.bin";
  // A copy of a working model leaves the path as the only possible reason for the refusal.
  fs::copy_file(model_.model(), odd);
  const auto context = get_or_load_context(odd);
  ASSERT_FALSE(context);
  EXPECT_EQ(context.error().message(), "model path not utf-8: " + odd.string());
}

TEST_F(LocalModelCache, TranscriptionErrorsShowTheOutermostMessage) {
  const TempDir empty;
  // 1,600 samples at 16 kHz are a tenth of a second of valid audio.
  const std::string wav = orvalquin::testing::wav16k(std::vector<float>(1600, 0.1f));
  struct Case {
    fs::path model;
    std::string wav;
    std::string display;
  };
  // Each case spoils one input and keeps the other good, so the message can only come from the
  // spoiled one.
  const Case cases[] = {
      {model_path(empty.path()), wav, "model file missing at " + model_path(empty.path()).string()},
      {model_.model(), "RIFF....WAVEjunk", "decode WAV for local whisper"},
  };
  for (const auto& c : cases) {
    const auto result = transcribe_blocking(c.model, c.wav, std::nullopt, {});
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().is_unauthorized());
    // Only the outermost message is displayed; the causes beneath it, such as a failure to open
    // the WAV reader, are left out.
    EXPECT_EQ(result.error().display(), c.display);
  }
}

}  // namespace
}  // namespace orvalquin::transcription_local
