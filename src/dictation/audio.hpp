#pragma once
// One recording of the microphone. `Recorder::start` opens the input device on an
// audio thread of its own and returns once the stream runs; from then on the
// stream's callback fills the shared capture buffer and publishes the level.
// `stop_into_wav` stops the stream and hands back the 16 kHz mono WAV.
//
// A hung device must never freeze the caller (the push-to-talk poller starts
// recordings): opening and joining wait a bounded time. A stream that fails
// mid-recording is remembered, and the audio captured before the failure is
// still returned, so the dictation is not lost.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dictation/audio_signal.hpp"
#include "platform/audio_host.hpp"
#include "support/error.hpp"

namespace orvalquin::audio {

inline constexpr const char* kThreadName = "orvalquin-audio";

// Log lines of a recording, as format strings; tests look for them by these names.
inline constexpr std::string_view kOpenedLine = "audio input opened: device={:?} sample_rate={} channels={} format={}";
inline constexpr std::string_view kStreamErrorLine = "audio stream error: {}";
inline constexpr std::string_view kPauseFailedLine = "stream.pause() failed before drop: {}";
inline constexpr std::string_view kStopHungLine =
    "audio thread did not end within {} ms after stop; using the audio captured so far";
inline constexpr std::string_view kKeptBeforeFaultLine =
    "audio input failed during the recording; keeping the {} ms captured before it: {}";
inline constexpr std::string_view kDropSendingLine = "Recorder::drop — sending stop signal";
inline constexpr std::string_view kDropSentLine = "Recorder::drop — stop signal: {}";
inline constexpr std::string_view kDropNoStopLine =
    "Recorder::drop — no stop signal pending: the recording had already stopped";
inline constexpr std::string_view kStopDelivered = "delivered";
inline constexpr std::string_view kStopUndelivered = "not delivered, the audio thread has already ended";
inline constexpr std::string_view kDropJoiningLine = "Recorder::drop — joining audio thread";
inline constexpr std::string_view kDropJoinedLine = "Recorder::drop — audio thread joined";
inline constexpr std::string_view kDropLeftBehindLine =
    "Recorder::drop — audio thread did not end within {} ms; leaving it behind";

struct Timings {
  // How long `start` waits for the device to open and its stream to run.
  std::chrono::milliseconds open_timeout{2000};
  // How long stopping waits for the audio thread to pause and close the stream.
  std::chrono::milliseconds join_timeout{2000};
};

class Recorder {
 public:
  // `microphone`: the input device with exactly that name; none: the system default.
  // `host` must outlive the recorder's audio thread (the platform lives for the process).
  static Result<Recorder> start(platform::AudioHost& host, const std::optional<std::string>& microphone,
                                const Timings& timings = {});

  Recorder(Recorder&&) noexcept;
  Recorder& operator=(Recorder&&) noexcept;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  // Stops the stream and joins the audio thread; unsaved samples are discarded.
  ~Recorder();

  // Consumes the recorder: `std::move(recorder).stop_into_wav()`.
  [[nodiscard]] Result<std::vector<std::uint8_t>> stop_into_wav() &&;

  // The opened device's default input rate and channel count.
  [[nodiscard]] std::uint32_t sample_rate() const;
  [[nodiscard]] std::uint16_t channels() const;
  // Interleaved samples held so far, and what they last in whole milliseconds.
  [[nodiscard]] std::size_t sample_count() const;
  [[nodiscard]] std::uint64_t duration_ms() const;
  // The level of the latest callback buffer in fixed point (audio_signal::level_value).
  [[nodiscard]] std::uint32_t level() const;
  // The RMS of everything captured so far, all channels as stored.
  [[nodiscard]] float overall_rms() const;
  // Runs `fn` on the samples (const audio_signal::SampleBlocks&) under the
  // buffer's lock; the callback waits meanwhile.
  template <class F>
  decltype(auto) with_samples(F&& fn) const {
    return buffer()->with_samples(std::forward<F>(fn));
  }
  // For readers that outlive a borrow of the recorder, such as the level pump.
  [[nodiscard]] std::shared_ptr<const audio_signal::CaptureBuffer> buffer() const;

  struct State;

 private:
  explicit Recorder(std::unique_ptr<State> state);
  void drop() noexcept;
  std::unique_ptr<State> state_;
};

}  // namespace orvalquin::audio
