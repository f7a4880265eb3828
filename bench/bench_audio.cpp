// The signal path of a recording: the stream callback's per-buffer work, turning
// a long capture into the 16 kHz mono WAV in one pass, and the memory a long
// recording takes from first sample to finished WAV.
//
// Counters: "x_realtime" is how many seconds of audio one second of one core
// handles; "peak_over_raw" is the most heap a recording held at once, over the
// size of its raw float samples.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>
#include <vector>

#include "dictation/audio_encoder.hpp"
#include "dictation/audio_signal.hpp"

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
  const std::size_t callback_samples = rate / 50 * channels;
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

}  // namespace

BENCHMARK_MAIN();
