#include "dictation/audio_encoder.hpp"

#include <algorithm>
#include <mutex>
#include <span>
#include <stop_token>
#include <utility>

#include "support/log.hpp"

namespace orvalquin::audio_encoder {
namespace {

using audio_signal::kLogTarget;

// The most samples handed to the encoder at once: a stop waits at most for one
// such part (tens of microseconds), however far the worker lags.
constexpr std::size_t kPartSamples = 8192;

}  // namespace

struct LiveEncoder::State {
  State(std::shared_ptr<audio_signal::CaptureBuffer> followed, std::uint32_t rate, std::uint16_t channel_count)
      : buffer(std::move(followed)),
        sample_rate(rate),
        channels(channel_count),
        stretch(kStretchFrames * std::max<std::size_t>(channel_count, 1)),
        encoder(rate, channel_count) {}

  std::shared_ptr<audio_signal::CaptureBuffer> buffer;
  std::uint32_t sample_rate;
  std::uint16_t channels;
  std::size_t stretch;  // interleaved samples per wake-up
  // The worker encodes one part at a time under `work`; `stop` takes the lock and
  // sets `handed_over`, after which the encoder is the finisher's alone. The
  // stop thus never waits for the worker to be woken and scheduled, only at most
  // for the part in hand.
  std::mutex work;
  bool handed_over = false;
  audio_signal::RecordingEncoder encoder;
  std::atomic<std::size_t> encoded{0};
};

namespace {

// Splits `pieces` into parts small enough to keep the encoder's scratch space
// small and a stop's wait short, and hands each to `push` until it returns false.
template <class Push>
void for_each_part(const std::vector<std::span<const float>>& pieces, Push&& push) {
  for (std::span<const float> piece : pieces) {
    while (!piece.empty()) {
      const std::span<const float> part = piece.first(std::min(piece.size(), kPartSamples));
      if (!push(part)) return;
      piece = piece.subspan(part.size());
    }
  }
}

// Encodes each stretch as it fills, until the encoder is handed over. A failure
// is kept in the encoder and ends the worker; `finish` then sees it. The pieces
// read from the buffer are touched only under `work` while the encoder is not
// yet handed over: after that, their samples may be gone.
void follow(LiveEncoder::State& s, const std::stop_token& stop) {
  while (true) {
    std::size_t from = 0;
    {
      std::lock_guard lock(s.work);
      if (s.handed_over) return;
      from = s.encoder.input_count();
    }
    s.buffer->wait_for_size(from + s.stretch, stop);
    if (stop.stop_requested()) return;
    bool going = true;
    for_each_part(s.buffer->pieces_from(from), [&](std::span<const float> part) {
      std::lock_guard lock(s.work);
      // Once handed over, the encoder is the finisher's: not even its count is ours to read.
      if (s.handed_over) return going = false;
      going = s.encoder.push(part).has_value();
      s.encoded.store(s.encoder.input_count(), std::memory_order_relaxed);
      return going;
    });
    if (!going) return;
  }
}

}  // namespace

Result<LiveEncoder> LiveEncoder::start(std::shared_ptr<audio_signal::CaptureBuffer> buffer, std::uint32_t sample_rate,
                                       std::uint16_t channels) {
  try {
    auto state = std::make_shared<State>(std::move(buffer), sample_rate, channels);
    OQ_TRY_ASSIGN_CTX(runtime::Task task,
                      runtime::spawn(kThreadName, [state](std::stop_token stop) { follow(*state, stop); }),
                      "spawn WAV encoder thread");
    return LiveEncoder(std::move(state), std::move(task));
  } catch (const std::exception& e) {
    return failf("cannot start the WAV encoder: {}", e.what());
  }
}

LiveEncoder& LiveEncoder::operator=(LiveEncoder&& other) noexcept {
  if (this != &other) {
    stop();
    state_ = std::move(other.state_);
    task_ = std::move(other.task_);
  }
  return *this;
}

LiveEncoder::~LiveEncoder() { stop(); }

std::size_t LiveEncoder::encoded() const { return state_ ? state_->encoded.load(std::memory_order_relaxed) : 0; }

void LiveEncoder::stop() {
  if (!state_ || !task_.valid()) return;
  task_.abort();  // ends the worker's wait; it then leaves on its own
  std::lock_guard lock(state_->work);
  state_->handed_over = true;
  task_ = runtime::Task();
}

Result<std::vector<std::uint8_t>> LiveEncoder::finish(audio_signal::SampleBlocks samples) && {
  if (!state_) return fail("the WAV encoder was already finished");
  stop();
  const std::shared_ptr<State> state = std::move(state_);
  audio_signal::RecordingEncoder& encoder = state->encoder;
  Status pushed =
      encoder.input_count() <= samples.size()
          ? Status{}
          : Status(failf("the encoder read {} samples of a recording of {}", encoder.input_count(), samples.size()));
  if (pushed) {
    for_each_part(samples.pieces(encoder.input_count(), samples.size()), [&](std::span<const float> part) {
      pushed = encoder.push(part);
      return pushed.has_value();
    });
  }
  if (!pushed) {
    log::warn(kLogTarget, "could not encode the recording while it was made ({}); encoding it in one pass",
              pushed.error());
    return audio_signal::encode_recording(std::move(samples), state->sample_rate, state->channels);
  }
  samples = audio_signal::SampleBlocks();  // gone before the WAV is joined
  return std::move(encoder).finish();
}

}  // namespace orvalquin::audio_encoder
