// The settings file's cost: start-up loads it once and every settings change saves it.

#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/settings.hpp"
#include "bench_samples.hpp"

namespace {

namespace bench = orvalquin::bench;
using orvalquin::Settings;

// Through the file system, fsync included: what start-up and a settings change pay.
void BM_SettingsLoadSave(benchmark::State& state) {
  bench::BenchDir dir("bench-settings");
  if (dir.path.empty()) {
    state.SkipWithError("cannot create a temporary folder");
    return;
  }
  const Settings settings = bench::well_used_settings(static_cast<int>(state.range(0)));
  if (!settings.save(dir.path)) {
    state.SkipWithError("cannot save");
    return;
  }
  for (auto _ : state) {
    auto loaded = Settings::load(dir.path);
    if (!loaded || !loaded->save(dir.path)) {
      state.SkipWithError("load or save failed");
      return;
    }
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_SettingsLoadSave)->Arg(20)->Unit(benchmark::kMicrosecond);

// The text alone, without the disk.
void BM_SettingsParseSerialize(benchmark::State& state) {
  const std::string text = orvalquin::settings::serialize(bench::well_used_settings(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto parsed = orvalquin::settings::parse(text);
    if (!parsed) {
      state.SkipWithError("parse failed");
      return;
    }
    benchmark::DoNotOptimize(orvalquin::settings::serialize(*parsed));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SettingsParseSerialize)->Arg(20)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
