// Local transcription against whisper.cpp's own command-line program, on the same
// 10 s recording and the same generated model of the "tiny" dimensions (random
// weights: the time is real, the transcript gibberish):
//
//   BM_LocalTranscribeCold/10  our transcribe_blocking with an empty model cache:
//                              load, decoding state, WAV decoding and inference
//   BM_LocalTranscribeWarm/10  the same with the model cached and the state reused
//   BM_WhisperCli/10           whisper-cli, built from the same sources, started
//                              fresh each time with the same thread count and the
//                              same decoding settings
//
// After the table it prints "name: value unit" lines: the three median times; the
// ratio cold / cli (goal ≤ 1.05), measured again on runs taken in turns so that a
// machine busy with something else for a while weighs on both sides alike; warm /
// cold; the model load a warm run skips; and whether the program and we decoded the
// same text (the work compared is the same only then).
//
// A warm run reuses its thread's decoding state, whose sampler has moved on, and
// random weights send every run through whisper's temperature fallback: a warm run
// therefore decodes other tokens than a cold one, and warm / cold is only a rough
// figure. That the warm path pays no load shows as model_loads = 0.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fakes/make_whisper_model.hpp"
#include "fakes/test_wav.hpp"
#include "speech/transcription_local.hpp"
#include "support/child_process.hpp"
#include "support/file_io.hpp"
#include "support/log.hpp"
#include "support/test_env.hpp"

namespace {

namespace fs = std::filesystem;
namespace tl = orvalquin::transcription_local;
using Clock = std::chrono::steady_clock;
constexpr int kSeconds = 10;
constexpr int kPairs = 5;

struct Setup {
  orvalquin::testing::TempDir dir;
  fs::path model = tl::model_path(dir.path());
  fs::path wav_file = dir.path() / "speech.wav";
  fs::path cli_text = dir.path() / "cli";  // whisper-cli adds ".txt"
  std::string wav;
  int threads = tl::thread_count(tl::available_processors());
  std::string ours;

  Setup() {
    fs::create_directories(model.parent_path());
    const auto written = orvalquin::testing::write_whisper_model(model, orvalquin::testing::kTinyWhisperModel);
    if (!written) throw std::runtime_error(written.error().to_string());
    wav = orvalquin::testing::wav16k(orvalquin::testing::voice_like(kSeconds, 16000));
    const auto saved = orvalquin::file_io::write_file_atomic(wav_file, wav);
    if (!saved) throw std::runtime_error(saved.error().to_string());
  }
};

Setup& setup() {
  static Setup instance;
  return instance;
}

// One run of ours; the error text on failure.
std::optional<std::string> transcribe_once() {
  auto result = tl::transcribe_blocking(setup().model, setup().wav, "auto", {});
  if (!result) return result.error().to_string();
  setup().ours = result->text;
  return std::nullopt;
}

// One run of whisper-cli with our settings in its terms: greedy with one candidate
// (its default is a beam of five), language detection (its default is English),
// flash attention, our thread count.
std::optional<std::string> cli_once() {
  const std::vector<std::string> args = {"-m",
                                         setup().model.string(),
                                         "-f",
                                         setup().wav_file.string(),
                                         "-t",
                                         std::to_string(setup().threads),
                                         "-l",
                                         "auto",
                                         "-bs",
                                         "1",
                                         "-bo",
                                         "1",
                                         "-fa",
                                         "-np",
                                         "-otxt",
                                         "-of",
                                         setup().cli_text.string()};
  auto child = orvalquin::child_process::Child::spawn(ORVALQUIN_WHISPER_CLI, args);
  if (!child) return child.error().to_string();
  const auto status = child->wait();
  if (!status) return status.error().to_string();
  if (!status->success()) return "whisper-cli ended with " + status->to_string();
  return std::nullopt;
}

void BM_LocalTranscribeCold(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    tl::invalidate_cache();
    state.ResumeTiming();
    if (const auto error = transcribe_once()) return state.SkipWithError(error->c_str());
  }
  state.counters["threads"] = setup().threads;
}

void BM_LocalTranscribeWarm(benchmark::State& state) {
  // Loads the model and makes this thread's state before the clock runs.
  if (const auto error = transcribe_once()) return state.SkipWithError(error->c_str());
  const orvalquin::log::Capture capture;
  for (auto _ : state)
    if (const auto error = transcribe_once()) return state.SkipWithError(error->c_str());
  state.counters["threads"] = setup().threads;
  state.counters["model_loads"] = static_cast<double>(std::ranges::count_if(
      capture.records(), [](const auto& r) { return r.message.starts_with("loading whisper model: "); }));
}

void BM_WhisperCli(benchmark::State& state) {
  for (auto _ : state)
    if (const auto error = cli_once()) return state.SkipWithError(error->c_str());
  state.counters["threads"] = setup().threads;
}

// Reported by the median of three runs: one run disturbed by other work on the
// machine does not move the figure.
void configure(benchmark::internal::Benchmark* b) {
  b->Arg(kSeconds)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_LocalTranscribeCold)->Apply(configure);
BENCHMARK(BM_LocalTranscribeWarm)->Apply(configure);
BENCHMARK(BM_WhisperCli)->Apply(configure);

// Keeps each benchmark's median wall time per run, in milliseconds.
class Collect : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (!run.error_occurred && run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        times[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values.empty() ? 0.0 : values[values.size() / 2];
}

template <class F>
std::optional<double> timed_ms(F run) {
  const auto started = Clock::now();
  if (run()) return std::nullopt;
  return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

// Cold runs of ours and runs of the program in turns; the median of the pairs' ratios.
std::optional<double> paired_cold_over_cli() {
  std::vector<double> ratios;
  for (int i = 0; i < kPairs; ++i) {
    tl::invalidate_cache();
    const auto ours = timed_ms(transcribe_once);
    const auto theirs = timed_ms(cli_once);
    if (!ours || !theirs) return std::nullopt;
    ratios.push_back(*ours / *theirs);
  }
  return median(ratios);
}

std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \n\r\t");
  const auto last = s.find_last_not_of(" \n\r\t");
  return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): a bench that throws ends with the exception on stderr
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  setup();
  Collect reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const auto figure = [&](const char* name) { return reporter.times.contains(name) ? reporter.times.at(name) : 0.0; };
  const double cold = figure("BM_LocalTranscribeCold");
  const double warm = figure("BM_LocalTranscribeWarm");
  const double cli = figure("BM_WhisperCli");
  std::printf("cold_ms: %.1f ms\nwarm_ms: %.1f ms\ncli_ms: %.1f ms\n", cold, warm, cli);
  if (cold > 0 && cli > 0) {
    std::printf("cold_over_cli: %.3f x\n", cold / cli);
    if (const auto paired = paired_cold_over_cli()) std::printf("cold_over_cli_in_turns: %.3f x\n", *paired);
  }
  if (cold > 0 && warm > 0) std::printf("warm_over_cold: %.3f x\n", warm / cold);

  tl::invalidate_cache();
  const auto load = timed_ms([] { return tl::get_or_load_context(setup().model) ? std::nullopt : std::optional(1); });
  if (load) std::printf("model_load_ms: %.1f ms\n", *load);

  if (cold > 0 && cli > 0) {
    const auto theirs = orvalquin::file_io::read_file(setup().cli_text.string() + ".txt");
    std::printf("same_transcript: %d\n", theirs && trimmed(*theirs) == trimmed(setup().ours) ? 1 : 0);
  }
  benchmark::Shutdown();
  return 0;
}
