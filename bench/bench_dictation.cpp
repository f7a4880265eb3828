// The native latency of one dictation on the simulated desktop, from the release
// of the push-to-talk key to the text in the target field, with the fake hosted
// backend answering the transcription at once. The recording is 10 s of mono from
// a microphone at 48 or 44.1 kHz (as most deliver it, so the recording is
// resampled to 16 kHz) or at 16 kHz (no resampling); clean-up is off.
//
//   BM_DictationRelease/10/<rate>           our own processing: the time from the
//                                           release to the text, less the fake
//                                           backend's handling of the request, with
//                                           the design's fixed waits set to zero
//   BM_DictationReleaseWithWaits/10/<rate>  the whole time with the design's waits
//
// Counters (per dictation, in ms): to_request (release → the whole request at the
// backend: the stop, the rest of the WAV, the upload), backend (the fake's
// handling), after_reply (reply → text in the field: text rules, activation, the
// paste on the main loop); settle_wait, the design's pause before the injection,
// which lies on the way to the text, and verify_wait, its pause before the first
// re-read of the field, which delays the history row and `dictation://final` but
// not the text. The first benchmark leaves both out, the second includes them.
//
//   BM_ResidentAfterDictations/80/<limits>  what dictations leave behind: resident
//                                           memory in MB (rss all of it, anon the
//                                           process's own: RssAnon) and threads once
//                                           the desktop is up and idle, after the first 10 and
//                                           after all 80 two-second dictations; with
//                                           limits 1 the heap is bounded as the
//                                           application bounds it (run each variant in
//                                           a process of its own: --benchmark_filter)

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.hpp"
#include "app/db.hpp"
#include "dictation/dictation.hpp"
#include "dictation/raw_hotkey.hpp"
#include "fakes/fake_backend.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "support/heap_limits.hpp"
#include "support/http.hpp"
#include "support/test_env.hpp"

namespace {

using namespace std::chrono_literals;
using namespace orvalquin;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kEditor = 501;
constexpr platform::KeyCode kKey = platform::keycode::RightAlt;
constexpr const char* kTranscript =
    "so I think we should move the meeting to three thirty tomorrow and send the notes to the whole team before "
    "lunch, okay";
constexpr const char* kInserted =
    "So I think we should move the meeting to three thirty tomorrow and send the notes to the whole team before "
    "lunch, okay";

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

class Bench {
 public:
  Bench(int seconds, std::uint32_t rate, bool design_waits) {
    desk.paths().set_data_dir(dir.path());
    desk.add_app({.pid = kEditor,
                  .bundle_id = "org.example.Editor",
                  .window_title = "notes.txt",
                  .focused = sim::SimElement{.role = "AXTextArea", .value = ""}});
    desk.set_frontmost(kEditor);
    desk.audio().add_device({.id = "mic", .name = "Mic", .config = {rate, 1, platform::SampleFormat::F32}});
    // The speech in the 10 ms buffers a stream delivers.
    const std::size_t per_buffer = rate / 100;
    for (std::size_t at = 0; at < static_cast<std::size_t>(seconds) * rate; at += per_buffer) {
      std::vector<float> buffer(per_buffer);
      for (std::size_t i = 0; i < per_buffer; ++i) buffer[i] = ((at + i) % 96 < 48) ? 0.2f : -0.2f;  // 500 Hz at 48 kHz
      speech.emplace_back(std::move(buffer));
    }

    backend.set_default("/functions/v1/transcribe",
                        testing::FakeReply::json(200, json::Json{{"text", kTranscript}, {"language", "en"}}.dump()));
    backend.set_default("/functions/v1/preflight", testing::FakeReply::json(200, R"({"token":"pf-1"})"));

    dictation::Timings timings;
    timings.injection_step.restore_delay = 0ms;  // after the text is in, and not on the path measured
    if (!design_waits) {
      timings.injection_step.settle = 0ms;
      timings.injection_step.verify_delays = {0ms, 0ms, 0ms, 0ms};
    }
    Settings initial;
    initial.language = "en";
    settings = std::make_shared<SharedSettings>(initial);
    db = Db::open(dir.path() / "orvalquin.sqlite").value();
    engine = DictationEngine::create(desk.platform(), settings, db, DictationEngine::Options{timings, {}});
    state = std::make_shared<AppState>(backend.url(), engine, settings, db,
                                       std::make_shared<http::Client>(http::Client::create().value()));
    state->signed_in = true;
    state->auth_token.replace(std::string("access-1"));
    (void)register_app_state(desk.state(), state);
    loop = std::thread([this] { desk.loop().run({}); });
    while (desk.loop().on_main_thread()) std::this_thread::yield();
    poller.emplace(std::vector<platform::KeyCode>{kKey}, engine, desk.platform());
    poller->step();
  }

  ~Bench() {
    engine->cancel();
    (void)engine->shutdown(5s);
    desk.loop().exit(0);
    loop.join();
  }

  // Presses the key, delivers the speech, and lets the recording and its
  // preflight call settle, as ten seconds of speaking would: the work done while
  // the key is held (the WAV built as the audio comes in) is done before the release.
  void record() {
    desk.with_app(kEditor, [](sim::SimApp& app) { app.focused->value = ""; });
    const std::size_t preflights = backend.requests("/functions/v1/preflight").size();
    desk.keys().press(kKey);
    poller->step();
    for (const auto& buffer : speech) (void)desk.audio().feed("mic", buffer);
    while (backend.requests("/functions/v1/preflight").size() == preflights) std::this_thread::sleep_for(100us);
    std::this_thread::sleep_for(30ms);
    desk.clock().advance(10s);
    desk.keys().release(kKey);
  }

  // Releases the key and waits for the text; the time from the release.
  Clock::duration release() {
    const auto released = Clock::now();
    poller->step();
    while (desk.focused(kEditor)->value != kInserted) std::this_thread::yield();
    return Clock::now() - released;
  }

  void finish() { (void)engine->wait_until_settled(5s); }

  mutable sim::SimDesktop desk;
  testing::TempDir dir;
  testing::FakeBackend backend;
  std::shared_ptr<SharedSettings> settings;
  std::shared_ptr<Db> db;
  std::shared_ptr<DictationEngine> engine;
  std::shared_ptr<AppState> state;
  std::thread loop;
  std::optional<raw_hotkey::Poller> poller;
  std::vector<sim::SimBuffer> speech;
};

void run(benchmark::State& state, bool design_waits) {
  Bench bench(static_cast<int>(state.range(0)), static_cast<std::uint32_t>(state.range(1)), design_waits);
  double to_request = 0;
  double backend = 0;
  double after_reply = 0;
  for (auto _ : state) {
    bench.record();
    (void)bench.backend.take_requests();
    const auto released = Clock::now();
    const auto elapsed = bench.release();
    bench.finish();

    const auto requests = bench.backend.take_requests();
    Clock::duration handling{};
    for (const auto& r : requests) {
      if (r.path != "/functions/v1/transcribe") continue;
      handling = r.handling;
      to_request += millis(r.received - released);
      after_reply += millis(released + elapsed - (r.received + r.handling));
    }
    backend += millis(handling);
    const auto measured = design_waits ? elapsed : elapsed - handling;
    state.SetIterationTime(std::chrono::duration<double>(measured).count());
  }
  const double n = static_cast<double>(state.iterations());
  const dictation::InjectionStepTimings design;
  state.counters["to_request"] = to_request / n;
  state.counters["backend"] = backend / n;
  state.counters["after_reply"] = after_reply / n;
  state.counters["settle_wait"] = static_cast<double>(design.settle.count());
  state.counters["verify_wait"] = static_cast<double>(design.verify_delays[0].count());
}

// A field of /proc/self/status ("VmRSS", "Threads") as a number (kB for sizes).
double status_field(const std::string& name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(name + ":")) return std::stod(line.substr(name.size() + 1));
  }
  return -1.0;
}

void BM_ResidentAfterDictations(benchmark::State& state) {
  if (state.range(1) != 0) heap_limits::apply();  // as the application does first thing
  const auto dictations = static_cast<int>(state.range(0));
  Bench bench(2, 48000, false);
  bench.finish();
  const double rss_idle = status_field("VmRSS") / 1024.0;
  const double anon_idle = status_field("RssAnon") / 1024.0;
  const double threads_idle = status_field("Threads");
  double rss_10 = 0;
  double anon_10 = 0;
  double threads_10 = 0;
  for (auto _ : state) {
    for (int i = 0; i < dictations; ++i) {
      bench.record();
      (void)bench.release();
      bench.finish();
      (void)bench.backend.take_requests();
      if (i == 9) {
        rss_10 = status_field("VmRSS") / 1024.0;
        anon_10 = status_field("RssAnon") / 1024.0;
        threads_10 = status_field("Threads");
      }
    }
  }
  state.counters["rss_idle_MB"] = rss_idle;
  state.counters["rss_after_10_MB"] = rss_10;
  state.counters["rss_after_all_MB"] = status_field("VmRSS") / 1024.0;
  state.counters["anon_idle_MB"] = anon_idle;
  state.counters["anon_after_10_MB"] = anon_10;
  state.counters["anon_after_all_MB"] = status_field("RssAnon") / 1024.0;
  state.counters["threads_idle"] = threads_idle;
  state.counters["threads_after_10"] = threads_10;
  state.counters["threads_after_all"] = status_field("Threads");
}

void BM_DictationRelease(benchmark::State& state) { run(state, false); }
void BM_DictationReleaseWithWaits(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_DictationRelease)
    ->Args({10, 48000})
    ->Args({10, 44100})
    ->Args({10, 16000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);
BENCHMARK(BM_DictationReleaseWithWaits)
    ->Args({10, 48000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(3);

BENCHMARK(BM_ResidentAfterDictations)->Args({80, 0})->Args({80, 1})->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
