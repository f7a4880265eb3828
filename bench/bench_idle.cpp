// What the running application costs while nobody dictates: the push-to-talk
// poller (every 8 ms), the three trackers (cursor and selection every 500 ms,
// overlay hover every 70 ms, with a user signed in so their probes run), the
// engine at rest, on the Linux backend of a private Xvfb desktop with an
// application in front for the selection tracker to read.
//
//   BM_IdleApplication/<seconds>   one window of that many seconds after a short
//                                  settling time; counters:
//     cpu_percent   CPU time (user + system) of this process over the window,
//                   in percent of one core; the threads' shares (at the kernel's
//                   10 ms tick) in cpu_poller (the push-to-talk poller),
//                   cpu_main (the main loop, where the trackers' probes run),
//                   cpu_dbus (GDBus's worker: the accessibility queries of the
//                   probes) and cpu_trackers (the three tracker threads)
//     rss_mb        resident memory at the end of the window, in MB
//     anon_mb       the part of it that is the process's own (heap, stacks);
//                   the rest is shared libraries and data files mapped in
//     peak_rss_mb   the highest resident memory of the process, in MB
//
// The application runs in this process, started as `run` starts it (the setup
// hook with its real steps); nothing of it is torn down afterwards, as in the
// application, so the program ends without running destructors.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <thread>

#include "app/app_state.hpp"
#include "app/startup/lifecycle.hpp"
#include "app/startup/setup.hpp"
#include "platform/linux/linux_desktop.hpp"
#include "platform/linux/portaudio_host.hpp"
#include "support/desktop_session.hpp"
#include "support/log_setup.hpp"
#include "support/test_env.hpp"

namespace {

using namespace std::chrono_literals;
using namespace orvalquin;

constexpr auto kSettle = 3s;

// CPU ticks per thread name, from /proc/self/task.
std::map<std::string, long> thread_ticks() {
  std::map<std::string, long> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) stime = std::stol(field);
    }
    out[name] += utime + stime;
  }
  return out;
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A "VmRSS:"-style line of /proc/self/status, in MB.
double status_mb(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key)) return std::strtod(line.c_str() + key.size(), nullptr) / 1024.0;
  }
  return 0;
}

struct Measurement {
  double cpu_percent = 0;
  std::map<std::string, double> thread_percent;
  double rss_mb = 0;
  double anon_mb = 0;
  double peak_rss_mb = 0;
  std::string error;
};

// Which counter a thread's time goes to.
std::string thread_group(const std::string& name) {
  if (name.starts_with("orvalquin-ptt")) return "cpu_poller";
  if (name == "bench_idle") return "cpu_main";
  if (name == "gdbus") return "cpu_dbus";
  if (name.ends_with("-tracker")) return "cpu_trackers";
  return "cpu_other";
}

void BM_IdleApplication(benchmark::State& state) {
  const auto window = std::chrono::seconds(state.range(0));
  // Everything the application holds stays alive to the end of the process.
  auto* folders = new testing::TempDir();
  auto* env = new testing::ScopedEnv();
  env->set("XDG_DATA_HOME", (folders->path() / "data").string());
  env->set("XDG_STATE_HOME", (folders->path() / "state").string());
  env->set("XDG_CONFIG_HOME", (folders->path() / "config").string());
  env->set("ORVALQUIN_LOG", "warn");
  auto session = testing::DesktopSession::start();
  if (!session) {
    state.SkipWithError(("no X server: " + session.error().message).c_str());
    return;
  }
  auto* desktop_session = session->release();
  auto target = desktop_session->spawn(std::filesystem::path(ORVALQUIN_TEST_PROGRAM_DIR) / "gtk_target",
                                       {"--control", (folders->path() / "target.sock").string(), "--title", "notes.txt"});
  if (!target) {
    state.SkipWithError(target.error().to_string().c_str());
    return;
  }
  new child_process::Child(std::move(*target));
  (void)log::setup_logging();
  auto backend = linux_desktop::LinuxDesktop::open();
  if (!backend) {
    state.SkipWithError(backend.error().to_string().c_str());
    return;
  }
  auto* desktop = backend->release();
  auto* audio = new linux_desktop::PortAudioHost();
  auto* app = new platform::Platform(desktop->platform(*audio));

  auto* result = new Measurement();
  startup::Wiring wiring = startup::application_wiring({std::string(startup::kAutostartArg)});
  wiring.setup = [result, window, setup = wiring.setup](platform::Platform& p,
                                                       const startup::SetupInput& input) -> Status {
    OQ_TRY(setup(p, input));
    find_app_state(p.shell)->signed_in = true;
    std::thread([&p, result, window] {
      std::this_thread::sleep_for(kSettle);
      const auto ticks0 = thread_ticks();
      const double cpu0 = cpu_seconds();
      const auto t0 = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(window);
      const double cpu = cpu_seconds() - cpu0;
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      result->cpu_percent = 100.0 * cpu / wall;
      const double tick_seconds = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
      for (const auto& [name, ticks] : thread_ticks()) {
        const long before = ticks0.contains(name) ? ticks0.at(name) : 0;
        result->thread_percent[thread_group(name)] += 100.0 * static_cast<double>(ticks - before) * tick_seconds / wall;
      }
      result->rss_mb = status_mb("VmRSS:");
      result->anon_mb = status_mb("RssAnon:");
      result->peak_rss_mb = status_mb("VmHWM:");
      p.shell.exit(0);
    }).detach();
    return ok();
  };

  for (auto _ : state) {
    if (startup::start(*app, std::move(wiring)) != 0) result->error = "the application did not start";
  }
  if (!result->error.empty()) {
    state.SkipWithError(result->error.c_str());
    return;
  }
  state.counters["cpu_percent"] = result->cpu_percent;
  for (const auto& [group, percent] : result->thread_percent) state.counters[group] = percent;
  state.counters["rss_mb"] = result->rss_mb;
  state.counters["anon_mb"] = result->anon_mb;
  state.counters["peak_rss_mb"] = result->peak_rss_mb;
}
BENCHMARK(BM_IdleApplication)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fflush(nullptr);
  // The application's threads still run and hold what they were given.
  std::_Exit(0);
}
