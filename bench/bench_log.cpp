// The costs a logging call adds to its caller: the filter check of a record that
// is off, formatting a line, and handing a record to the file writer's queue.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "support/log.hpp"
#include "support/log_file.hpp"
#include "support/log_filter.hpp"

namespace {

using namespace orvalquin;

void BM_FilterRejects(benchmark::State& state) {
  const auto& filter = log::Filter::default_filter();
  // The fixed prefix is 26 bytes, so arguments 8 and 64 give targets of 34 and 90 bytes, built
  // before the loop to keep the allocation untimed.
  const std::string target = "orvalquin_lib::dictation::" + std::string(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) benchmark::DoNotOptimize(filter.allows(log::Level::Trace, target));
}
BENCHMARK(BM_FilterRejects)->Arg(8)->Arg(64);

void BM_FormatLine(benchmark::State& state) {
  // Built once, so every pass formats the same timestamp and text and only the formatting is
  // timed.
  const log::Record record{std::chrono::system_clock::now(),
                           log::Level::Info,
                           "orvalquin_lib::dictation",
                           std::string(static_cast<size_t>(state.range(0)), 'm'),
                           {{"chars", "42"}}};
  for (auto _ : state) benchmark::DoNotOptimize(log::format_line(record, true));
}
BENCHMARK(BM_FormatLine)->Arg(32)->Arg(1024);

void BM_FileEnqueue(benchmark::State& state) {
  // mkdtemp replaces the six X's in place, so after it succeeds this string holds the real
  // directory path.
  std::string pattern = (std::filesystem::temp_directory_path() / "orvalquin-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  {
    auto writer = log::FileWriter::start({pattern, {}, log::kQueueCapacity, {}});
    if (!writer) {
      state.SkipWithError(writer.error().to_string().c_str());
      return;
    }
    const std::string message(static_cast<size_t>(state.range(0)), 'm');
    // Reading the clock and building the record from the message are timed along with the enqueue.
    for (auto _ : state) {
      (*writer)->enqueue(
          log::Record{std::chrono::system_clock::now(), log::Level::Info, "orvalquin_lib::bench", message, {}});
    }
    // Has to be read inside this block, while the writer still exists.
    state.counters["dropped"] = static_cast<double>((*writer)->dropped());
  }
  // The block above has released the writer by now, so the directory is removed after it.
  std::filesystem::remove_all(pattern);
}
BENCHMARK(BM_FileEnqueue)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
