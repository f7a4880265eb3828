// The client's own cost of one transcription request: building the multipart form,
// sending it to a fake backend on loopback and reading the reply. The fake's own
// time (reading the form apart, writing its reply) is subtracted from every
// iteration, so the figure is what the application adds. Goal: under 2 ms median
// for 10 s of 16 kHz mono audio.
//
// BM_TranscribeRequest/<seconds of audio>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "speech/transcription.hpp"
#include "support/http.hpp"

#include "fakes/fake_backend.hpp"

namespace {

using orvalquin::testing::FakeBackend;
using orvalquin::testing::FakeReply;

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

// A 16 kHz mono 16-bit WAV holding a quiet tone.
std::string make_wav(int seconds) {
  constexpr std::uint32_t kRate = 16000;
  const std::uint32_t samples = kRate * static_cast<std::uint32_t>(seconds);
  std::string wav = "RIFF";
  put_u32(wav, 36 + samples * 2);
  wav += "WAVEfmt ";
  put_u32(wav, 16);
  put_u16(wav, 1);
  put_u16(wav, 1);
  put_u32(wav, kRate);
  put_u32(wav, kRate * 2);
  put_u16(wav, 2);
  put_u16(wav, 16);
  wav += "data";
  put_u32(wav, samples * 2);
  for (std::uint32_t i = 0; i < samples; ++i) {
    const auto sample = static_cast<std::int16_t>(3000.0 * std::sin(2.0 * std::numbers::pi * 220.0 * i / kRate));
    put_u16(wav, static_cast<std::uint16_t>(sample));
  }
  return wav;
}

void BM_TranscribeRequest(benchmark::State& state) {
  FakeBackend backend;
  backend.set_default(
      "/functions/v1/transcribe",
      FakeReply::json(200, R"({"text":"  the quick brown fox jumps over the lazy dog  ","language":"en"})"));
  const auto client = orvalquin::http::Client::create().value();
  const std::string wav = make_wav(static_cast<int>(state.range(0)));
  const std::vector<std::string> vocabulary = {"Orvalquin", "Kubernetes", "Grafana"};
  const std::optional<std::string> language = "en";
  const std::optional<std::string> token = "pf-token";
  double fake_seconds = 0;
  std::vector<double> overheads;  // per request, for the median

  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto result =
        orvalquin::transcription::transcribe(client, wav, backend.url(), "access-token", vocabulary, language, token);
    const auto total = std::chrono::steady_clock::now() - start;
    if (!result) {
      state.SkipWithError(result.error().to_string().c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
    const auto served = backend.take_requests();
    const auto fake = served.empty() ? std::chrono::nanoseconds{0} : served.back().handling;
    fake_seconds += std::chrono::duration<double>(fake).count();
    const double overhead = std::chrono::duration<double>(total - fake).count();
    overheads.push_back(overhead);
    state.SetIterationTime(overhead);
  }
  if (overheads.empty()) return;
  std::nth_element(overheads.begin(), overheads.begin() + static_cast<std::ptrdiff_t>(overheads.size() / 2),
                   overheads.end());
  state.counters["median_us"] = benchmark::Counter(overheads[overheads.size() / 2] * 1e6);
  state.counters["fake_us"] = benchmark::Counter(fake_seconds * 1e6 / static_cast<double>(overheads.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(wav.size()));
}
BENCHMARK(BM_TranscribeRequest)->Arg(1)->Arg(10)->Arg(60)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
