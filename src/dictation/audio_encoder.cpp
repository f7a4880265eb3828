#include "dictation/audio_encoder.hpp"

#include <algorithm>
#include <span>
#include <stop_token>
#include <utility>

#include "support/log.hpp"

namespace orvalquin::audio_encoder {
namespace {

using audio_signal::kLogTarget;

// The most samples handed to the encoder at once, so that a stop request is
// seen within a few microseconds of work, however far the worker lags.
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
  // Used by the worker alone until it has been joined.
  audio_signal::RecordingEncoder encoder;
  std::atomic<std::size_t> encoded{0};
};

namespace {

// Hands `pieces` to the encoder part by part, so that its scratch space stays
// small and a stop request is seen soon. A stop ends it early without a failure.
Status push_parts(audio_signal::RecordingEncoder& encoder, const std::vector<std::span<const float>>& pieces,
                  const std::stop_token& stop = {}) {
  for (std::span<const float> piece : pieces) {
    while (!piece.empty()) {
      if (stop.stop_requested()) return {};
      const std::span<const float> part = piece.first(std::min(piece.size(), kPartSamples));
      OQ_TRY(encoder.push(part));
      piece = piece.subspan(part.size());
    }
  }
  return {};
}

// Encodes each stretch as it fills. A failure is kept in the encoder and ends the
// worker; `finish` then sees it.
void follow(LiveEncoder::State& s, const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    s.buffer->wait_for_size(s.encoder.input_count() + s.stretch, stop);
    if (stop.stop_requested()) return;
    const Status pushed = push_parts(s.encoder, s.buffer->pieces_from(s.encoder.input_count()), stop);
    s.encoded.store(s.encoder.input_count(), std::memory_order_relaxed);
    if (!pushed) return;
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
  if (!task_.valid()) return;
  task_.abort();
  task_.join();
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
  if (pushed) pushed = push_parts(encoder, samples.pieces(encoder.input_count(), samples.size()));
  if (!pushed) {
    log::warn(kLogTarget, "could not encode the recording while it was made ({}); encoding it in one pass",
              pushed.error());
    return audio_signal::encode_recording(std::move(samples), state->sample_rate, state->channels);
  }
  samples = audio_signal::SampleBlocks();  // gone before the WAV is joined
  return std::move(encoder).finish();
}

}  // namespace orvalquin::audio_encoder
