// The push-to-talk poller's cost on X: one poll reads every configured key (and
// Escape and the transform letters while recording) every 8 ms. Goal: a poll
// under 100 µs median, so the poller takes under 1.5% of one core.
//
// Runs against a private Xvfb; without one the benchmarks report an error.

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>

#include "platform/linux/x11_keys.hpp"
#include "support/desktop_session.hpp"

namespace {

using orvalquin::linux_desktop::X11Display;
using orvalquin::linux_desktop::X11Keys;
namespace keycode = orvalquin::platform::keycode;

// The keys a recording poll looks at: push-to-talk keys, Escape, I F E G R.
constexpr std::array<orvalquin::platform::KeyCode, 9> kPolled{keycode::RightAlt, keycode::LeftAlt, keycode::Function,
                                                              keycode::Escape,   keycode::I,       keycode::F,
                                                              keycode::E,        keycode::G,       keycode::R};

struct Desktop {
  std::unique_ptr<orvalquin::testing::DesktopSession> session;
  std::unique_ptr<X11Keys> keys;
  std::string error;
};

// Started on first use, stopped when the benchmarks are done.
std::unique_ptr<Desktop> g_desktop;

Desktop& desktop() {
  if (g_desktop) return *g_desktop;
  g_desktop = std::make_unique<Desktop>();
  auto session = orvalquin::testing::DesktopSession::start({.window_manager = false, .accessibility = false});
  if (!session) {
    g_desktop->error = "no X server: " + session.error().message;
    return *g_desktop;
  }
  g_desktop->session = std::move(*session);
  auto display = X11Display::open();
  auto keys = display ? X11Keys::create(*display) : std::unexpected(display.error());
  if (!keys) {
    g_desktop->error = keys.error().to_string();
    return *g_desktop;
  }
  g_desktop->keys = std::move(*keys);
  return *g_desktop;
}

// The key state on the private server; none (the benchmark is skipped) without one.
X11Keys* keys_or_skip(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.keys) state.SkipWithError(d.error.c_str());
  return d.keys.get();
}

// One poll as the poller makes it: one snapshot, then each configured key.
void BM_KeyStatePoll(benchmark::State& state) {
  X11Keys* keys = keys_or_skip(state);
  if (keys == nullptr) return;
  const auto count = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    const auto snapshot = keys->snapshot();
    bool held = false;
    for (std::size_t i = 0; i < count; ++i) held = held || snapshot.down(kPolled[i]);
    benchmark::DoNotOptimize(held);
  }
}
BENCHMARK(BM_KeyStatePoll)->Arg(1)->Arg(3)->Arg(9)->UseRealTime();

// The same keys asked one by one: a round trip to the server each.
void BM_KeyDownEach(benchmark::State& state) {
  X11Keys* keys = keys_or_skip(state);
  if (keys == nullptr) return;
  const auto count = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    bool held = false;
    for (std::size_t i = 0; i < count; ++i) held = keys->key_down(kPolled[i]) || held;
    benchmark::DoNotOptimize(held);
  }
}
BENCHMARK(BM_KeyDownEach)->Arg(1)->Arg(3)->Arg(9)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The keys' X connection closes before its server stops.
  if (g_desktop) g_desktop->keys.reset();
  g_desktop.reset();
  return 0;
}
