#pragma once
// Builds a recording's WAV while the recording is made. A worker thread follows
// the capture buffer and hands each stretch of new samples to a RecordingEncoder
// (down-mix, resampling to 16 kHz, 16-bit encoding), so that stopping encodes
// only the last stretch. The stream callback does none of this work: it wakes
// the worker once per stretch and goes on.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "dictation/audio_signal.hpp"
#include "support/error.hpp"
#include "support/runtime.hpp"

namespace orvalquin::audio_encoder {

inline constexpr const char* kThreadName = "oq-wav-encoder";

// Frames the worker lets gather before it wakes: at 48 kHz about 43 ms, which is
// also about the most that is left to encode at stop.
inline constexpr std::size_t kStretchFrames = 2048;

class LiveEncoder {
 public:
  // Starts the worker on `buffer`, whose samples have the given rate and channels.
  static Result<LiveEncoder> start(std::shared_ptr<audio_signal::CaptureBuffer> buffer, std::uint32_t sample_rate,
                                   std::uint16_t channels);

  LiveEncoder(LiveEncoder&&) noexcept = default;
  LiveEncoder& operator=(LiveEncoder&&) noexcept;
  LiveEncoder(const LiveEncoder&) = delete;
  LiveEncoder& operator=(const LiveEncoder&) = delete;
  ~LiveEncoder();

  // Takes the encoder back from the worker, which then ends on its own: call it
  // before taking the samples out of the buffer. Waits at most for the small part
  // the worker may be encoding, never for the worker to be scheduled.
  void stop();

  // Interleaved samples the worker has encoded so far.
  [[nodiscard]] std::size_t encoded() const;

  // The WAV of `samples`, every sample of the recording as taken from the buffer
  // after `stop`: what the worker encoded, then the rest. The bytes are those of
  // `audio_signal::encode_recording` for the same samples. Should encoding have
  // failed along the way (for want of memory), the samples, all still there,
  // are encoded in one pass instead.
  [[nodiscard]] Result<std::vector<std::uint8_t>> finish(audio_signal::SampleBlocks samples) &&;

  struct State;

 private:
  LiveEncoder(std::shared_ptr<State> state, runtime::Task task) : state_(std::move(state)), task_(std::move(task)) {}

  std::shared_ptr<State> state_;
  runtime::Task task_;
};

}  // namespace orvalquin::audio_encoder
