// The web-view shell, measured with the real application on a private Xvfb desktop.
// A harness, not a Google Benchmark: it prints its figures as "name: value unit".
//
//   start_to_main_loaded_ms   from starting the program to its log saying main's
//                             page is loaded; the median of the warm starts (the
//                             first start, which fills the disk caches, is left out)
//   ipc_round_trip_us         a page calling get_settings and receiving the reply,
//                             median and 99th percentile over 1,000 calls made in
//                             the page itself, timed in batches of ten (the page's
//                             clock is coarse)
//   idle_cpu_percent          CPU time of the application and its web processes
//                             over 20 s with both windows loaded, main shown with
//                             no text field focused and nobody dictating, in
//                             percent of one core, summed and per process
//   idle_cpu_percent_caret    the same with a text field of main focused (its caret)
//   tray_cpu_percent          the same with main closed to the tray
//   idle_pss_mb, tray_pss_mb  their summed proportional set size at the end of the
//                             first and the last stretch, and each process's share
//   idle_private_mb, tray_private_mb   their summed private memory (what no other
//                             program shares)
//
//   bench_shell [--starts N] [--idle-seconds S]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_processes.hpp"
#include "e2e/support/app_under_test.hpp"
#include "support/desktop_session.hpp"
#include "support/file_io.hpp"
#include "support/test_env.hpp"

namespace {

using namespace std::chrono_literals;
using namespace orvalquin;
using namespace orvalquin::bench;
namespace fs = std::filesystem;

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

std::string log_of(const fs::path& state_home) {
  std::string all;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(state_home / "Orvalquin", ec)) {
    if (entry.path().filename().string().starts_with("orvalquin.log")) {
      all += file_io::read_file(entry.path()).value_or("");
    }
  }
  return all;
}

// One start of the program in its own folders: milliseconds until main's page is loaded.
std::optional<double> start_once(testing::DesktopSession& session) {
  testing::TempDir home;
  std::optional<child_process::Child> app;
  const auto started = std::chrono::steady_clock::now();
  {
    testing::ScopedEnv env;
    env.set("XDG_DATA_HOME", (home.path() / "data").string());
    env.set("XDG_STATE_HOME", (home.path() / "state").string());
    env.set("XDG_CONFIG_HOME", (home.path() / "config").string());
    env.set("XDG_CACHE_HOME", (home.path() / "cache").string());
    env.set("ORVALQUIN_LOG", "info");
    auto child = session.spawn(ORVALQUIN_APP_PATH, {});
    if (!child) return std::nullopt;
    app.emplace(std::move(*child));
  }
  std::optional<double> elapsed;
  testing::wait_until(
      [&] {
        if (log_of(home.path() / "state").find("shell: the page of main is loaded") == std::string::npos) return false;
        elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        return true;
      },
      30s);
  testing::DesktopSession::stop_child(*app, 5s);
  return elapsed;
}

// What the application's processes did over one idle stretch.
struct IdleFigures {
  double cpu_percent = 0;
  std::string cpu_per_process;
  std::size_t processes = 0;
  int seconds = 0;
  double pss = 0;
  double own = 0;
  std::string pss_per_process;
};

IdleFigures measure_idle(pid_t root, std::chrono::seconds idle) {
  const auto tree = process_tree(root);
  std::vector<long> before;
  for (const pid_t pid : tree) before.push_back(cpu_ticks(pid));
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(idle);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double per_tick = 100.0 / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
  IdleFigures out;
  out.processes = tree.size();
  out.seconds = static_cast<int>(idle.count());
  long all = 0;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const pid_t pid = tree[i];
    const long ticks = cpu_ticks(pid) - before[i];
    all += ticks;
    const double mb = pss_mb(pid);
    out.pss += mb;
    out.own += private_mb(pid);
    const std::string sep = i == 0 ? "" : ", ";
    out.cpu_per_process += fmt::format("{}{} {:.2f}", sep, process_name(pid), static_cast<double>(ticks) * per_tick);
    out.pss_per_process += fmt::format("{}{} {:.0f}", sep, process_name(pid), mb);
  }
  out.cpu_percent = static_cast<double>(all) * per_tick;
  return out;
}

void print_idle(std::string_view name, std::string_view state, const IdleFigures& f) {
  std::printf("%.*s: %.2f %% of one core (%.*s; %s; %zu processes, %d s)\n", static_cast<int>(name.size()), name.data(),
              f.cpu_percent, static_cast<int>(state.size()), state.data(), f.cpu_per_process.c_str(), f.processes,
              f.seconds);
}

void print_memory(std::string_view prefix, const IdleFigures& f) {
  std::printf("%.*s_pss_mb: %.0f MB (%s)\n", static_cast<int>(prefix.size()), prefix.data(), f.pss,
              f.pss_per_process.c_str());
  std::printf("%.*s_private_mb: %.0f MB\n", static_cast<int>(prefix.size()), prefix.data(), f.own);
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): a bench that throws ends with the exception on stderr
int main(int argc, char** argv) {
  int starts = 6;
  int idle_seconds = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--starts") starts = std::max(2, std::atoi(argv[i + 1]));
    if (arg == "--idle-seconds") idle_seconds = std::max(1, std::atoi(argv[i + 1]));
  }

  auto session = testing::DesktopSession::start({.window_manager = true, .accessibility = true});
  if (!session) {
    std::fprintf(stderr, "bench_shell: no desktop: %s\n", session.error().message.c_str());
    return 1;
  }

  std::vector<double> start_ms;
  for (int i = 0; i < starts; ++i) {
    const auto ms = start_once(**session);
    if (!ms) {
      std::fprintf(stderr, "bench_shell: main's page never loaded\n");
      return 1;
    }
    if (i > 0) start_ms.push_back(*ms);  // the first start fills the disk caches
  }
  std::printf("start_to_main_loaded_ms: %.0f ms (median of %zu warm starts, cold %.0f)\n", median(start_ms),
              start_ms.size(), start_ms.empty() ? 0.0 : start_ms.front());

  auto app = e2e::AppUnderTest::start(**session);
  if (!app) {
    std::fprintf(stderr, "bench_shell: %s\n", app.error().to_string().c_str());
    return 1;
  }
  if (!(*app)->use("main")) return 1;
  const auto samples = (*app)->driver().execute_async(R"js(
    const done = arguments[arguments.length - 1];
    (async () => {
      const h = window.webkit.messageHandlers.orvalquin;
      for (let i = 0; i < 50; i++) await h.postMessage({ cmd: "get_settings", args: {} });
      // The page's clock is coarse (about a millisecond): time batches of ten.
      const out = [];
      for (let b = 0; b < 100; b++) {
        const t = performance.now();
        for (let i = 0; i < 10; i++) await h.postMessage({ cmd: "get_settings", args: {} });
        out.push((performance.now() - t) * 100);
      }
      done(out);
    })();
  )js",
                                                      e2e::Json::array(), 60s);
  if (!samples || !samples->is_array()) {
    std::fprintf(stderr, "bench_shell: the round trips did not run: %s\n",
                 samples ? samples->dump().c_str() : samples.error().to_string().c_str());
    return 1;
  }
  const auto round_trips = samples->get<std::vector<double>>();
  std::printf("ipc_round_trip_us: %.0f us median, %.0f us p99 (1000 calls in batches of 10)\n", median(round_trips),
              percentile(round_trips, 0.99));

  // Idle with both windows loaded: main shown, the overlay hidden by the setup. The sign-in page
  // puts the focus in its e-mail field, whose caret blinks: that state is measured apart.
  (void)(*app)->invoke("plugin:window|show", e2e::Json{{"label", "main"}});
  (void)(*app)->invoke("plugin:window|set_focus", e2e::Json{{"label", "main"}});
  const pid_t root = (*app)->process().pid();
  const auto idle = std::chrono::seconds(idle_seconds);

  (void)(*app)->driver().execute("document.activeElement && document.activeElement.blur();");
  std::this_thread::sleep_for(5s);
  const auto unfocused = measure_idle(root, idle);
  print_idle("idle_cpu_percent", "main shown, no text field focused", unfocused);
  print_memory("idle", unfocused);

  (void)(*app)->driver().execute("const f = document.querySelector('input'); f && f.focus();");
  std::this_thread::sleep_for(2s);
  print_idle("idle_cpu_percent_caret", "main shown, its first text field focused", measure_idle(root, idle));

  // Closed to the tray as the user closes it; the overlay stays loaded.
  (void)(*app)->invoke("plugin:window|close", e2e::Json{{"label", "main"}});
  std::this_thread::sleep_for(10s);
  const auto closed = measure_idle(root, idle);
  print_idle("tray_cpu_percent", "main closed to the tray", closed);
  print_memory("tray", closed);
  return 0;
}
