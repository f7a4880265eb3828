// The web processes' memory over many dictations with the History page open,
// measured with the real application on a private Xvfb desktop. A harness, not a
// Google Benchmark: it prints its figures as "name: value unit".
//
// A dictation is replayed as the events it sends to the pages: the recording
// state with its level every 50 ms for two seconds, the working states, the
// partial transcripts, the final history row and the idle state. The pages emit
// them through the shell, so they take the native delivery path to every window
// that listens.
//
//   webproc_pss_start_mb    the web processes' summed proportional set size once
//                           the History page has settled (the median of eight
//                           readings a second apart, each listed as "samples")
//   webproc_pss_after_mb    the same after the dictations, the History page
//                           still open
//   webproc_pss_left_mb     the same after leaving the page and loading it again
//   webproc_pss_growth_mb   after minus start (the budget is 30 MB; the program
//                           fails above it)
//
// Every 50 dictations it also prints the memory as it stands (not settled).
//
//   bench_webmem [--dictations N] [--mode pages|finals|states|sink|unheard]
//
// The modes tell apart where the memory goes: "pages" replays everything; "finals"
// only the history rows and "states" all but them; "sink" delivers everything to a
// listener of the page's that does nothing with it; "unheard" makes the same calls
// with events nobody listens to.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bench_processes.hpp"
#include "e2e/pages/signed_in_app.hpp"
#include "fakes/fake_backend.hpp"

namespace {

using namespace std::chrono_literals;
using namespace orvalquin;
using namespace orvalquin::bench;

constexpr const char* kRow = "[data-testid='history-row']";

// Replays `count` dictations numbered from `first` in the page: every event is one
// emit through the shell, awaited in order as the native side sends them.
constexpr const char* kReplay = R"js(
  const [first, count, mode] = arguments;
  const done = arguments[arguments.length - 1];
  const h = window.webkit.messageHandlers.orvalquin;
  const name = (event) => (mode === 'unheard' ? `unheard-${event}` : mode === 'sink' ? 'bench://sink' : event);
  const emit = (event, payload) =>
    (mode === 'finals' && event !== 'dictation://final') || (mode === 'states' && event === 'dictation://final')
      ? Promise.resolve()
      : h.postMessage({ cmd: 'plugin:event|emit', args: { event: name(event), payload } });
  (async () => {
    if (mode === 'sink' && first === 1) await h.postMessage({ cmd: 'plugin:event|listen', args: { event: 'bench://sink' } });
    for (let n = first; n < first + count; n++) {
      const text = `Dictation ${n}: the quarterly figures go to the board on Thursday, ` +
        `with the notes "as agreed" </script> and a line\u2028break.`;
      for (let t = 0; t < 40; t++) {
        await emit('dictation://state', { kind: 'recording', rmsLevel: Math.abs(Math.sin(n * 41 + t)) * 0.3 });
      }
      await emit('dictation://state', { kind: 'transcribing' });
      for (let p = 1; p <= 3; p++) await emit('dictation://partial', text.slice(0, (text.length * p) / 3));
      await emit('dictation://state', { kind: 'cleaning' });
      await emit('dictation://state', { kind: 'injecting', text });
      await emit('dictation://final', {
        id: 100000 + n, raw: text.toLowerCase(), formatted: text, appBundleId: 'OrvalquinTarget',
        language: 'en', durationMs: 2000 + n, createdAt: new Date().toISOString(),
      });
      await emit('dictation://state', { kind: 'idle' });
    }
    done(true);
  })().catch((e) => done(String(e)));
)js";

struct Memory {
  double total = 0;
  std::string each;
};

Memory web_process_memory(pid_t app) {
  Memory memory;
  for (const pid_t pid : process_tree(app)) {
    const std::string name = process_name(pid);
    if (!name.starts_with("WebKitWebProces")) continue;
    const double mb = pss_mb(pid);
    memory.total += mb;
    memory.each += fmt::format("{}{} {:.0f}", memory.each.empty() ? "" : ", ", pid, mb);
  }
  return memory;
}

// Even with nothing happening the figure swings by tens of MB as the script heap is collected, so
// one reading after a pause says little: the median of eight, a second apart, is the figure.
Memory settled(pid_t app) {
  std::vector<Memory> samples;
  std::string series;
  for (int s = 0; s < 8; ++s) {
    std::this_thread::sleep_for(1s);
    samples.push_back(web_process_memory(app));
    series += fmt::format(" {:.0f}", samples.back().total);
  }
  std::printf("  samples:%s\n", series.c_str());
  std::ranges::sort(samples, {}, &Memory::total);
  return samples[samples.size() / 2];
}

int g_dictations = 200;
std::string g_mode = "pages";

// The harness runs as the one test of a test program, so the shared desktop of the
// end-to-end tests is set up and torn down as it is for them.
TEST(WebMemory, StaysBoundedOverManyDictations) {
  const int dictations = g_dictations;
  orvalquin::testing::FakeBackend backend;
  auto started = e2e::start_signed_in(backend);
  ASSERT_TRUE(started) << started.error().to_string();
  e2e::AppUnderTest& app = *started->app;
  e2e::MainWindow& main = *started->main;
  ASSERT_TRUE(main.open_page("History") && main.shows("No dictations yet")) << "the History page did not open";
  const pid_t root = app.process().pid();

  const Memory start = settled(root);
  std::printf("webproc_pss_start_mb: %.0f MB (%s)\n", start.total, start.each.c_str());

  const auto t0 = std::chrono::steady_clock::now();
  constexpr int kBatch = 10;
  for (int first = 1; first <= dictations; first += kBatch) {
    const int count = std::min(kBatch, dictations - first + 1);
    auto replayed = app.driver().execute_async(kReplay, e2e::Json::array({first, count, g_mode}), 120s);
    ASSERT_TRUE(replayed && *replayed == true)
        << "the replay stopped: " << (replayed ? replayed->dump() : replayed.error().to_string());
    const int done = first + count - 1;
    if (done % 50 == 0 && done < dictations) {
      std::printf("  after %d dictations: %.0f MB\n", done, web_process_memory(root).total);
    }
  }
  const std::string last = fmt::format("Dictation {}:", dictations);
  if (g_mode == "pages" || g_mode == "finals") {
    ASSERT_TRUE(orvalquin::testing::wait_until([&] { return main.text_of(kRow).find(last) != std::string::npos; }, 60s))
        << "the last dictation never showed on the History page";
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const auto rows =
      app.driver().execute("return document.querySelectorAll(arguments[0]).length;", e2e::Json::array({kRow}));

  const Memory after = settled(root);
  std::printf("webproc_pss_after_mb: %.0f MB (%s; %d dictations, %d events, %s rows, %.0f s)\n", after.total,
              after.each.c_str(), dictations, dictations * 47, rows ? rows->dump().c_str() : "?", seconds);

  (void)main.open_page("General");
  (void)app.driver().execute("location.reload(); return true;");
  (void)app.reattach();
  const Memory left = settled(root);
  std::printf("webproc_pss_left_mb: %.0f MB (%s; the page left and loaded again)\n", left.total, left.each.c_str());
  std::printf("webproc_pss_growth_mb: %.0f MB (budget 30 MB)\n", after.total - start.total);
  EXPECT_LE(after.total - start.total, 30.0);
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): a bench that throws ends with the exception on stderr
int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--dictations") g_dictations = std::max(1, std::atoi(argv[i + 1]));
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--mode") g_mode = argv[i + 1];
  }
  return RUN_ALL_TESTS();
}
