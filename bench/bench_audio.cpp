// The signal path of a recording: the stream callback's per-buffer work, turning
// a long capture into the 16 kHz mono WAV in one pass, and the memory a long
// recording takes from first sample to finished WAV.
//
// Counters: "x_realtime" is how many seconds of audio one second of one core
// handles; "peak_over_raw" is the most heap a recording held at once, over the
// size of its raw float samples.
//
// BM_PressToFirstSample records for real, on a private PulseAudio server playing a
// tone, through the sound-server backend: twenty presses a little over a second
// apart, each held half a second. Counters, medians in milliseconds: "open_ms" until Recorder::start
// returns, "first_sample_ms" until the first samples reach the capture buffer,
// "stop_to_wav_ms" for stop_into_wav; "max_open_ms" and "max_first_sample_ms" are
// the slowest press, "worst_press" its number (1 to 20).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <new>
#include <numbers>
#include <thread>
#include <vector>

#include "dictation/audio.hpp"
#include "dictation/audio_encoder.hpp"
#include "dictation/audio_signal.hpp"
#include "platform/linux/pulse_host.hpp"
#include "support/pulse_server.hpp"

namespace {

std::atomic<std::int64_t> g_live_bytes{0};
std::atomic<std::int64_t> g_peak_bytes{0};

void note_allocation(std::int64_t bytes) {
  const std::int64_t now = g_live_bytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  std::int64_t peak = g_peak_bytes.load(std::memory_order_relaxed);
  while (now > peak && !g_peak_bytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

}  // namespace

// Every heap allocation of this program is counted, so a benchmark can report the
// most it held at once. (The replacement pairs malloc with free; the compiler only
// sees a free in an operator delete and would call it mismatched.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  note_allocation(static_cast<std::int64_t>(malloc_usable_size(p)));
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  g_live_bytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop

namespace {

using namespace orvalquin;

// Interleaved; each further channel a little quieter than the one before.
std::vector<float> speechlike(std::size_t frames, double rate, std::size_t channels = 2) {
  std::vector<float> out;
  out.reserve(frames * channels);
  for (std::size_t f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / rate;
    double s = 0.3 * std::sin(2.0 * std::numbers::pi * 220.0 * t) + 0.1 * std::sin(2.0 * std::numbers::pi * 3100.0 * t);
    for (std::size_t ch = 0; ch < channels; ++ch, s *= 0.8) out.push_back(static_cast<float>(s));
  }
  return out;
}

// Sixty seconds of stereo float at the device rate in the argument, to the finished WAV.
void BM_Resample60s(benchmark::State& state) {
  constexpr double kSeconds = 60.0;
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const auto captured = speechlike(static_cast<std::size_t>(kSeconds * rate), rate);
  for (auto _ : state) {
    state.PauseTiming();
    audio_signal::SampleBlocks samples(captured);  // the encoder consumes its input
    state.ResumeTiming();
    auto wav = audio_signal::encode_recording(std::move(samples), rate, 2);
    if (!wav) {
      state.SkipWithError(wav.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(wav->data());
  }
  state.counters["x_realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Resample60s)->Arg(48000)->Arg(44100)->Unit(benchmark::kMillisecond);

// One callback buffer of the argument's size appended under the lock with its level.
void BM_CaptureFeed(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<float> buffer(n);
  for (std::size_t i = 0; i < n; ++i) buffer[i] = static_cast<float>(std::sin(static_cast<double>(i) * 0.05));
  const auto fresh_feed = [] {
    return audio_signal::CaptureFeed(std::make_shared<audio_signal::CaptureBuffer>(), audio_signal::hard_cap(48000, 2));
  };
  auto feed = fresh_feed();
  std::size_t fed = 0;
  for (auto _ : state) {
    feed(std::span<const float>(buffer));
    fed += n;
    if (fed + n > audio_signal::kReservedSamples) {  // stay inside the reserved room, like a typical recording
      state.PauseTiming();
      feed = fresh_feed();
      fed = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_CaptureFeed)->Arg(480)->Arg(4096);

// A recording of the first argument's seconds at the second's rate with the
// third's channels: captured in 20 ms callback buffers while the WAV is built
// alongside, as the recorder does, then finished. Reports the most heap held at once.
void BM_RecordingPeakMemory(benchmark::State& state) {
  const auto seconds = static_cast<std::size_t>(state.range(0));
  const auto rate = static_cast<std::uint32_t>(state.range(1));
  const auto channels = static_cast<std::uint16_t>(state.range(2));
  const std::size_t callback_samples = std::size_t{rate} / 50 * channels;
  const auto one_second = speechlike(rate, rate, channels);
  const double raw_bytes = static_cast<double>(seconds * rate * channels * sizeof(float));
  double peak_over_raw = 0.0;
  for (auto _ : state) {
    g_peak_bytes.store(g_live_bytes.load());
    const std::int64_t baseline = g_live_bytes.load();
    auto buffer = std::make_shared<audio_signal::CaptureBuffer>();
    audio_signal::CaptureFeed feed(buffer, audio_signal::hard_cap(rate, channels));
    auto live = audio_encoder::LiveEncoder::start(buffer, rate, channels);
    if (!live) {
      state.SkipWithError(live.error().to_string().c_str());
      return;
    }
    for (std::size_t s = 0; s < seconds; ++s) {
      for (std::size_t at = 0; at < one_second.size(); at += callback_samples)
        feed(std::span<const float>(one_second).subspan(at, callback_samples));
    }
    live->stop();
    auto wav = std::move(*live).finish(buffer->take());
    if (!wav) {
      state.SkipWithError(wav.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(wav->data());
    peak_over_raw = static_cast<double>(g_peak_bytes.load() - baseline) / raw_bytes;
  }
  state.counters["raw_MB"] = raw_bytes / 1e6;
  state.counters["peak_over_raw"] = peak_over_raw;
}
BENCHMARK(BM_RecordingPeakMemory)
    ->Args({600, 48000, 2})
    ->Args({600, 48000, 1})
    ->Args({600, 44100, 1})
    ->Args({600, 16000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Forwards to a real host and notes when a stream's first samples arrive.
class StampingHost final : public platform::AudioHost {
 public:
  explicit StampingHost(platform::AudioHost& inner) : inner_(inner) {}
  Result<std::vector<platform::AudioDevice>> input_devices() override { return inner_.input_devices(); }
  std::optional<platform::AudioDevice> default_input_device() override { return inner_.default_input_device(); }
  Result<platform::StreamConfig> default_input_config(const platform::AudioDevice& device) override {
    return inner_.default_input_config(device);
  }
  Result<std::unique_ptr<platform::InputStream>> build_input_stream(const platform::AudioDevice& device,
                                                                    const platform::StreamConfig& config,
                                                                    platform::DataCallback on_data,
                                                                    platform::StreamErrorCallback on_error) override {
    first_.store(0);
    return inner_.build_input_stream(
        device, config,
        [this, on_data = std::move(on_data)](const platform::SampleBlock& block) {
          std::int64_t none = 0;
          first_.compare_exchange_strong(none, now_ns());
          on_data(block);
        },
        std::move(on_error));
  }
  // When the current stream's first samples came; 0 before they did.
  [[nodiscard]] std::int64_t first_ns() const { return first_.load(); }
  static std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

 private:
  platform::AudioHost& inner_;
  std::atomic<std::int64_t> first_{0};
};

double median_ms(std::vector<double> values) {
  if (values.empty()) return -1.0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_PressToFirstSample(benchmark::State& state) {
  constexpr int kPresses = 20;
  auto pulse = orvalquin::testing::PulseServer::start();
  if (!pulse) {
    state.SkipWithError(pulse.error().to_string().c_str());
    return;
  }
  orvalquin::testing::ScopedEnv env;
  (*pulse)->export_client_env(env);
  // The sink's monitor stands in for a microphone, which captures a few milliseconds
  // at a time and hands a stream that starts its audio within the stream's fragment.
  // The monitor hands audio over only as the sink renders it, in blocks of about a
  // third of the player's buffer: with the tests' second of buffer every press would
  // wait ~340 ms for the sink's next block, whatever the recorder does. A short buffer
  // keeps the blocks below the recorder's fragment; a starved player leaves silence,
  // which arrives just as soon.
  constexpr std::chrono::milliseconds kPlayerBuffer{20};
  auto player = (*pulse)->play_tone({.frequency = 440.0, .amplitude = 0.3, .seconds = 120.0}, kPlayerBuffer);
  if (!player) {
    state.SkipWithError(player.error().to_string().c_str());
    return;
  }
  linux_desktop::PulseAudioHost real;
  (void)real.connect();  // as the application does at start-up
  StampingHost host(real);
  // The null sink was idle until the player came, and hands its monitor's first
  // block over only when the idle block (up to 2 s) ends: the server's start, not a
  // press the user makes. A first recording waits until audio flows.
  if (auto warm = audio::Recorder::start(host, std::nullopt)) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (host.first_ns() == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  std::vector<double> open_ms;
  std::vector<double> first_ms;
  std::vector<int> first_press;  // which press each entry of first_ms is
  std::vector<double> wav_ms;
  for (auto _ : state) {
    for (int press = 0; press < kPresses; ++press) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1100));
      const std::int64_t pressed = StampingHost::now_ns();
      auto recorder = audio::Recorder::start(host, std::nullopt);
      if (!recorder) {
        state.SkipWithError(recorder.error().to_string().c_str());
        return;
      }
      open_ms.push_back(static_cast<double>(StampingHost::now_ns() - pressed) / 1e6);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      if (const std::int64_t first = host.first_ns(); first > 0) {
        first_ms.push_back(static_cast<double>(first - pressed) / 1e6);
        first_press.push_back(press + 1);
      }
      const std::int64_t released = StampingHost::now_ns();
      auto wav = std::move(*recorder).stop_into_wav();
      if (!wav) {
        state.SkipWithError(wav.error().to_string().c_str());
        return;
      }
      wav_ms.push_back(static_cast<double>(StampingHost::now_ns() - released) / 1e6);
    }
  }
  state.counters["open_ms"] = median_ms(open_ms);
  state.counters["first_sample_ms"] = median_ms(first_ms);
  state.counters["max_open_ms"] = open_ms.empty() ? -1.0 : *std::max_element(open_ms.begin(), open_ms.end());
  const auto worst = std::max_element(first_ms.begin(), first_ms.end());
  state.counters["max_first_sample_ms"] = worst == first_ms.end() ? -1.0 : *worst;
  state.counters["worst_press"] =
      worst == first_ms.end() ? -1.0 : first_press[static_cast<std::size_t>(worst - first_ms.begin())];
  state.counters["stop_to_wav_ms"] = median_ms(wav_ms);
  state.counters["presses_without_audio"] = static_cast<double>(open_ms.size() - first_ms.size());
}
BENCHMARK(BM_PressToFirstSample)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
