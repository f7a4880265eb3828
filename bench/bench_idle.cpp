// What the running application costs while nobody dictates: the push-to-talk
// poller, the three trackers (with a user signed in, as the sign-in command
// does it, so the overlay shows and the probes run), the engine at rest, on the
// Linux backend of a private Xvfb desktop with an application in front for the
// selection tracker to read.
//
//   BM_IdleApplication/<seconds>   two windows of that many seconds, each after a
//                                  settling time: first with the main window open
//                                  as the pages leave it (with no session in the
//                                  page it shows the sign-in form), then with the
//                                  main window closed to the tray, as a signed-in
//                                  user started at login has it; counters of
//                                  the second window:
//     cpu_percent   CPU time (user + system) of this process over the window, in
//                   percent of one core: the goal is under 0.5
//     cpu_poller, cpu_main, cpu_dbus, cpu_trackers, cpu_other
//                   the threads' shares: the push-to-talk poller, the main loop
//                   (where the trackers' probes run), GDBus's workers (the
//                   accessibility queries and events), the three tracker threads,
//                   everything else
//     web_cpu_percent  the web views' helper processes (WebKit's web and network
//                   processes, children of this one), summed
//     rss_mb        resident memory at the end of the window, in MB, split into
//     anon_mb       the process's own (heap, stacks: RssAnon) and
//     shared_mb     file-backed and shared pages (libraries, fonts, data files:
//                   RssFile + RssShmem), which other processes may share
//     peak_rss_mb   the highest resident memory of the process, in MB
//
//     open_cpu_percent, open_web_cpu_percent
//                   the same over the first window, with the main window open
//
// Before the counters, one line per thread (grouped by name) and per helper
// process and window: "cpu [<window>] <name>: <percent> % of one core".
//
// The application runs in this process, started as `run` starts it (the setup
// hook with its real steps); nothing of it is torn down afterwards, as in the
// application, so the program ends without running destructors.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "app/app_state.hpp"
#include "app/context.hpp"
#include "bench_desktop_app.hpp"
#include "commands/session_commands.hpp"
#include "startup/lifecycle.hpp"
#include "startup/setup.hpp"
#include "support/desktop_session.hpp"
#include "support/test_env.hpp"

namespace {

using namespace std::chrono_literals;
using namespace orvalquin;

constexpr auto kSettle = 5s;
// After the main window is closed: its page stops drawing.
constexpr auto kSettleClosed = 2s;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A task's name and CPU time (user + system) in seconds, from its stat file (and
// the nanosecond run time of its schedstat file when the kernel keeps one).
struct TaskCpu {
  std::string name;
  double seconds = 0;
};

std::optional<TaskCpu> task_cpu(const std::filesystem::path& dir) {
  const std::string text = read_text(dir / "stat");
  const auto open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 > text.size()) return std::nullopt;
  TaskCpu out{text.substr(open + 1, close - open - 1)};
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  out.seconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  // A thread's schedstat counts its run time in nanoseconds instead of 10 ms ticks.
  std::istringstream sched(read_text(dir / "schedstat"));
  if (unsigned long long ns = 0; dir.parent_path().filename() == "task" && sched >> ns)
    out.seconds = static_cast<double>(ns) / 1e9;
  return out;
}

// CPU seconds per thread of this process, keyed by thread id.
std::map<std::string, TaskCpu> thread_cpu() {
  std::map<std::string, TaskCpu> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (auto cpu = task_cpu(task.path())) out[task.path().filename().string()] = std::move(*cpu);
  }
  return out;
}

// CPU seconds of each live helper process of the web views (WebKit's, children
// of this one), keyed by process id.
std::map<std::string, TaskCpu> child_cpu() {
  std::map<std::string, TaskCpu> out;
  const std::string own = std::to_string(getpid());
  for (const auto& proc : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = proc.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string status = read_text(proc.path() / "status");
    const auto ppid = status.find("\nPPid:\t");
    if (ppid == std::string::npos || status.compare(ppid + 7, own.size() + 1, own + "\n") != 0) continue;
    auto cpu = task_cpu(proc.path());
    // The desktop session's own programs (X server, window manager, buses) are children too.
    if (cpu && cpu->name.starts_with("WebKit")) out[pid] = std::move(*cpu);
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
  std::string name;
  double cpu_percent = 0;
  std::map<std::string, double> group_percent;
  std::map<std::string, double> thread_percent;  // by thread name, same names summed
  std::map<std::string, double> child_percent;   // by process name
  double web_cpu_percent = 0;
  double rss_mb = 0;
  double anon_mb = 0;
  double shared_mb = 0;
  double peak_rss_mb = 0;
};

// Which counter a thread's time goes to.
std::string thread_group(const std::string& name) {
  if (name.starts_with("orvalquin-ptt")) return "cpu_poller";
  if (name == "bench_idle") return "cpu_main";
  if (name == "gdbus") return "cpu_dbus";
  if (name.ends_with("-tracker")) return "cpu_trackers";
  return "cpu_other";
}

// The time each task spent between two readings, in percent of one core over `wall`.
template <class Add>
void add_shares(const std::map<std::string, TaskCpu>& before, const std::map<std::string, TaskCpu>& after, double wall,
                Add add) {
  for (const auto& [id, cpu] : after) {
    const auto earlier = before.find(id);
    const double spent = cpu.seconds - (earlier != before.end() ? earlier->second.seconds : 0);
    add(cpu.name, 100.0 * spent / wall);
  }
}

Measurement measure(std::string name, std::chrono::seconds window) {
  Measurement m;
  m.name = std::move(name);
  const auto threads0 = thread_cpu();
  const auto children0 = child_cpu();
  const double cpu0 = cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(window);
  const double cpu = cpu_seconds() - cpu0;
  const auto threads1 = thread_cpu();
  const auto children1 = child_cpu();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  m.cpu_percent = 100.0 * cpu / wall;
  add_shares(threads0, threads1, wall, [&](const std::string& thread, double percent) {
    m.thread_percent[thread] += percent;
    m.group_percent[thread_group(thread)] += percent;
  });
  add_shares(children0, children1, wall, [&](const std::string& child, double percent) {
    m.child_percent[child] += percent;
    m.web_cpu_percent += percent;
  });
  m.rss_mb = status_mb("VmRSS:");
  m.anon_mb = status_mb("RssAnon:");
  m.shared_mb = status_mb("RssFile:") + status_mb("RssShmem:");
  m.peak_rss_mb = status_mb("VmHWM:");
  return m;
}

void print(const Measurement& m) {
  for (const auto& [thread, percent] : m.thread_percent)
    std::printf("cpu [%s] %s: %.3f %% of one core\n", m.name.c_str(), thread.c_str(), percent);
  for (const auto& [child, percent] : m.child_percent)
    std::printf("cpu [%s] %s (child process): %.3f %% of one core\n", m.name.c_str(), child.c_str(), percent);
  std::printf("cpu [%s] process: %.3f %% of one core; web views' processes: %.3f %%\n", m.name.c_str(), m.cpu_percent,
              m.web_cpu_percent);
}

struct Results {
  Measurement open;
  Measurement closed;
  std::string error;
};

void BM_IdleApplication(benchmark::State& state) {
  const auto window = std::chrono::seconds(state.range(0));
  // Everything the application holds stays alive to the end of the process.
  auto* folders = new testing::TempDir();
  (void)bench::private_application_env(*folders);
  auto session = testing::DesktopSession::start();
  if (!session) {
    state.SkipWithError(("no X server: " + session.error().message).c_str());
    return;
  }
  auto* desktop_session = session->release();
  auto target =
      desktop_session->spawn(std::filesystem::path(ORVALQUIN_TEST_PROGRAM_DIR) / "gtk_target",
                             {"--control", (folders->path() / "target.sock").string(), "--title", "notes.txt"});
  if (!target) {
    state.SkipWithError(target.error().to_string().c_str());
    return;
  }
  new child_process::Child(std::move(*target));
  auto ports = bench::open_application_ports();
  if (!ports) {
    state.SkipWithError(ports.error().to_string().c_str());
    return;
  }
  platform::Platform* app = *ports;

  auto* result = new Results();
  startup::Wiring wiring = startup::application_wiring({std::string(startup::kAutostartArg)});
  wiring.setup = [result, window, setup = wiring.setup](platform::Platform& p,
                                                        const startup::SetupInput& input) -> Status {
    OQ_TRY(setup(p, input));
    commands::set_authenticated(p, true, "bench-access-token");
    std::thread([&p, result, window] {
      std::this_thread::sleep_for(kSettle);
      result->open = measure("main window open", window);
      (void)p.windows.hide(app_context::kMainWindow);
      std::this_thread::sleep_for(kSettleClosed);
      result->closed = measure("main window closed", window);
      p.loop.exit(0);
    }).detach();
    return ok();
  };

  for (auto _ : state) {
    if (startup::start(*app, wiring) != 0) result->error = "the application did not start";
  }
  if (!result->error.empty()) {
    state.SkipWithError(result->error.c_str());
    return;
  }
  print(result->open);
  print(result->closed);
  const Measurement& m = result->closed;
  state.counters["cpu_percent"] = m.cpu_percent;
  for (const auto& [group, percent] : m.group_percent) state.counters[group] = percent;
  state.counters["web_cpu_percent"] = m.web_cpu_percent;
  state.counters["open_cpu_percent"] = result->open.cpu_percent;
  state.counters["open_web_cpu_percent"] = result->open.web_cpu_percent;
  state.counters["rss_mb"] = m.rss_mb;
  state.counters["anon_mb"] = m.anon_mb;
  state.counters["shared_mb"] = m.shared_mb;
  state.counters["peak_rss_mb"] = m.peak_rss_mb;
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
