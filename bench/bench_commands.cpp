// The command surface's cost per call: finding the command, binding its
// arguments, running it and encoding the reply as the transport sends it.
// save_settings includes its file write (fsync included); the write alone is
// measured beside it, so the difference is what the command surface adds. The
// argument is the settings' vocabulary size (half as many snippets): 0 gives a
// reply of about 300 bytes, 50 one of about 5 KB.

#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "app/app_state.hpp"
#include "bench_samples.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatch.hpp"
#include "platform/sim/sim_desktop.hpp"

namespace {

using namespace orvalquin;

// The simulated desktop with the application state registered and the
// application's command table; this thread is its main thread.
struct Surface {
  bench::BenchDir dir{"bench-commands"};
  sim::SimDesktop desk;
  std::shared_ptr<commands::Dispatcher> dispatcher;

  explicit Surface(int words) {
    desk.paths().set_data_dir(dir.path);
    auto state = std::make_shared<AppState>("http://127.0.0.1:1", nullptr,
                                            std::make_shared<SharedSettings>(bench::well_used_settings(words)), nullptr,
                                            nullptr);
    // As if start-up's listener ran, so that a save starts no poller thread.
    state->ptt_stop.replace(std::make_shared<std::atomic<bool>>(false));
    (void)register_app_state(desk.state(), state);
    dispatcher = commands::Dispatcher::create(desk.platform(), commands::application_commands());
  }

  // One call as a transport makes it; returns the reply's text.
  std::string call(const std::string& name, const json::Json& args) {
    std::string text;
    platform::CommandCall call{name, args, "main", platform::CommandReply([&text](platform::CommandResult result) {
                                 text = result ? result->dump() : result.error();
                               })};
    dispatcher->dispatch(call);
    return text;
  }
};

void BM_DispatchGetSettings(benchmark::State& state) {
  Surface surface(static_cast<int>(state.range(0)));
  const json::Json args = json::Json::object();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto reply = surface.call("get_settings", args);
    bytes = reply.size();
    benchmark::DoNotOptimize(reply);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DispatchGetSettings)->Name("BM_Dispatch/get_settings")->Arg(0)->Arg(50)->Unit(benchmark::kMicrosecond);

void BM_DispatchSaveSettings(benchmark::State& state) {
  Surface surface(static_cast<int>(state.range(0)));
  // What a settings page sends: one changed key, here alternating so each save changes something.
  const json::Json patches[] = {json::Json::parse(R"({"patch":{"language":"fr","aiTranslate":true}})"),
                                json::Json::parse(R"({"patch":{"language":"de","aiTranslate":false}})")};
  std::size_t i = 0;
  for (auto _ : state) {
    auto reply = surface.call("save_settings", patches[i++ % 2]);
    if (reply.empty() || reply.front() != '{') {
      state.SkipWithError(reply.c_str());
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_DispatchSaveSettings)->Name("BM_Dispatch/save_settings")->Arg(0)->Arg(50)->Unit(benchmark::kMicrosecond);

// The file write of one save alone.
void BM_SettingsFileWrite(benchmark::State& state) {
  bench::BenchDir dir{"bench-commands"};
  const Settings settings = bench::well_used_settings(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (!settings.save(dir.path)) {
      state.SkipWithError("cannot save");
      break;
    }
  }
}
BENCHMARK(BM_SettingsFileWrite)
    ->Name("BM_Dispatch/save_settings_file_write")
    ->Arg(0)
    ->Arg(50)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
