#include "dictation/audio.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <stop_token>
#include <variant>

#include "dictation/audio_encoder.hpp"
#include "support/log.hpp"
#include "support/runtime.hpp"

namespace orvalquin::audio {
namespace {

using audio_signal::kLogTarget;

// The first stream error of a recording; later ones only add log lines.
using StreamFault = runtime::Guarded<std::optional<Error>>;

struct AudioThreadJob {
  platform::AudioHost& host;
  std::optional<std::string> microphone;
  std::shared_ptr<audio_signal::CaptureBuffer> buffer;
  std::shared_ptr<StreamFault> fault;
  // Either the running stream's format or why it could not be started.
  runtime::Sender<Result<platform::StreamConfig>> ready;
};

struct OpenStream {
  std::unique_ptr<platform::InputStream> stream;
  platform::StreamConfig config;
};

// A named microphone is never replaced by the default one: recording from a
// device the user did not choose would be a surprise, so its absence is an error.
Result<platform::AudioDevice> choose_device(platform::AudioHost& host, const std::optional<std::string>& microphone) {
  if (microphone) {
    OQ_TRY_ASSIGN(const auto device, host.input_device_named(*microphone));
    if (device) return *device;
    return failf("microphone '{}' not found", *microphone);
  }
  auto fallback = host.default_input_device();
  if (!fallback) return fail("no default input device");
  if (!fallback->name) return *fallback;
  // The host's default handle may differ from the listed one of the same device.
  OQ_TRY_ASSIGN(const auto devices, host.input_devices());
  for (const auto& device : devices) {
    if (device.name == fallback->name) return device;
  }
  return *fallback;
}

bool accepted_format(platform::SampleFormat format) {
  using platform::SampleFormat;
  return format == SampleFormat::I16 || format == SampleFormat::U16 || format == SampleFormat::F32;
}

platform::DataCallback data_callback(std::shared_ptr<audio_signal::CaptureBuffer> buffer, std::uint64_t cap) {
  return [feed = audio_signal::CaptureFeed(std::move(buffer), cap)](const platform::SampleBlock& block) mutable {
    std::visit([&](const auto& samples) { feed(samples); }, block);
  };
}

platform::StreamErrorCallback error_callback(std::shared_ptr<StreamFault> fault) {
  return [fault = std::move(fault)](const Error& error) {
    log::error(kLogTarget, kStreamErrorLine, error);
    fault->with([&](std::optional<Error>& first) {
      if (!first) first = error;
    });
  };
}

Result<OpenStream> open_stream(AudioThreadJob& job) {
  OQ_TRY_ASSIGN(const platform::AudioDevice device, choose_device(job.host, job.microphone));
  const std::string name = device.name.value_or("<unknown>");
  OQ_TRY_ASSIGN_CTX(const platform::StreamConfig config, job.host.default_input_config(device),
                    "get default input config");
  log::info(kLogTarget, kOpenedLine, name, config.sample_rate, config.channels, platform::to_string(config.format));
  const std::uint64_t cap = audio_signal::hard_cap(config.sample_rate, config.channels);
  if (!accepted_format(config.format))
    return failf("unsupported sample format: {}", platform::to_string(config.format));
  OQ_TRY_ASSIGN(auto stream,
                job.host.build_input_stream(device, config, data_callback(job.buffer, cap), error_callback(job.fault)));
  OQ_TRY(stream->play());
  return OpenStream{std::move(stream), config};
}

void wait_for_stop(const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  cv.wait(lock, stop, [] { return false; });
}

// Opens and starts the stream, reports to `start`, then only waits: the samples
// arrive on the audio library's own callback thread.
void run_audio_thread(AudioThreadJob job, const std::stop_token& stop) {
  auto opened = open_stream(job);
  if (!opened) {
    job.ready.send(std::unexpected(std::move(opened).error()));
    return;
  }
  std::unique_ptr<platform::InputStream> stream = std::move(opened->stream);
  // A start that gave up waiting has requested stop, so the wait below ends at once.
  job.ready.send(opened->config);
  wait_for_stop(stop);
  if (auto paused = stream->pause(); !paused) log::warn(kLogTarget, kPauseFailedLine, paused.error());
  stream.reset();
}

}  // namespace

struct Recorder::State {
  // The stop signal not yet sent and the audio thread not yet joined.
  bool stop_pending = true;
  std::optional<runtime::Task> thread;
  std::shared_ptr<audio_signal::CaptureBuffer> buffer;
  std::shared_ptr<StreamFault> fault;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  Timings timings;
  // Builds the WAV while the recording is made; none when its thread could not start.
  std::optional<audio_encoder::LiveEncoder> encoder;

  // True when the thread was still there to receive the signal.
  bool send_stop() {
    stop_pending = false;
    if (!thread) return false;
    const bool alive = !thread->finished();
    thread->abort();
    return alive;
  }
  // True when the thread ended in time; a thread stuck in a hung device is left behind.
  bool join() {
    const runtime::Task task = std::move(*thread);
    thread.reset();
    return task.join_for(timings.join_timeout);
  }
};

Recorder::Recorder(std::unique_ptr<State> state) : state_(std::move(state)) {}
Recorder::Recorder(Recorder&&) noexcept = default;
Recorder& Recorder::operator=(Recorder&& other) noexcept {
  if (this != &other) {
    drop();
    state_ = std::move(other.state_);
  }
  return *this;
}
Recorder::~Recorder() { drop(); }

Result<Recorder> Recorder::start(platform::AudioHost& host, const std::optional<std::string>& microphone,
                                 const Timings& timings) {
  try {
    auto state = std::make_unique<State>();
    state->buffer = std::make_shared<audio_signal::CaptureBuffer>();
    state->fault = std::make_shared<StreamFault>();
    state->timings = timings;
    auto [ready_tx, ready_rx] = runtime::one_slot<Result<platform::StreamConfig>>();
    auto job = std::make_shared<AudioThreadJob>(
        AudioThreadJob{host, microphone, state->buffer, state->fault, std::move(ready_tx)});
    OQ_TRY_ASSIGN_CTX(
        runtime::Task task,
        runtime::spawn(kThreadName, [job](std::stop_token stop) { run_audio_thread(std::move(*job), stop); }),
        "spawn audio thread");
    job.reset();

    auto ready = ready_rx.recv_for(timings.open_timeout);
    if (!ready) {
      if (ready.error() != runtime::RecvError::TimedOut) return fail("audio thread died during init");
      // The thread closes the stream by itself once the device answers.
      task.abort();
      return failf("audio input did not start within {} ms", timings.open_timeout.count());
    }
    // On failure the thread is already ending; it is not joined.
    OQ_TRY_ASSIGN(const platform::StreamConfig config, std::move(*ready));
    state->sample_rate = config.sample_rate;
    state->channels = config.channels;
    state->thread = std::move(task);
    if (auto encoder = audio_encoder::LiveEncoder::start(state->buffer, config.sample_rate, config.channels)) {
      state->encoder = std::move(*encoder);
    } else {
      log::warn(kLogTarget, "{}; the recording is encoded when it stops", encoder.error());
    }
    return Recorder(std::move(state));
  } catch (const std::exception& e) {
    return failf("cannot start recording: {}", e.what());
  }
}

void Recorder::drop() noexcept {
  if (!state_) return;
  State& s = *state_;
  log::info(kLogTarget, "{}", kDropSendingLine);
  if (s.stop_pending) {
    const bool delivered = s.send_stop();
    log::info(kLogTarget, kDropSentLine, delivered ? kStopDelivered : kStopUndelivered);
  } else {
    log::warn(kLogTarget, "{}", kDropNoStopLine);
  }
  if (s.thread) {
    log::info(kLogTarget, "{}", kDropJoiningLine);
    if (s.join()) {
      log::info(kLogTarget, "{}", kDropJoinedLine);
    } else {
      log::warn(kLogTarget, kDropLeftBehindLine, s.timings.join_timeout.count());
    }
  }
  state_.reset();
}

Result<std::vector<std::uint8_t>> Recorder::stop_into_wav() && {
  if (!state_) return fail("the recording was already stopped");
  Recorder self(std::move(*this));  // dropped on return, like every recorder
  State& s = *self.state_;
  if (s.stop_pending) s.send_stop();
  // Whatever the stream delivered is in the buffer already, so a device that hangs
  // while closing costs the time-out, not the dictation.
  if (s.thread && !s.join()) log::warn(kLogTarget, kStopHungLine, s.timings.join_timeout.count());
  // The encoder stops reading the buffer before its samples are taken out.
  if (s.encoder) s.encoder->stop();
  audio_signal::SampleBlocks samples = s.buffer->take();
  const std::uint64_t captured_ms = audio_signal::duration_ms(samples.size(), s.sample_rate, s.channels);
  auto wav = s.encoder ? std::move(*s.encoder).finish(std::move(samples))
                       : audio_signal::encode_recording(std::move(samples), s.sample_rate, s.channels);
  if (const auto fault = s.fault->get()) {
    if (!wav) return fail(fault->context("audio input failed during the recording"));
    log::warn(kLogTarget, kKeptBeforeFaultLine, captured_ms, *fault);
  }
  return wav;
}

std::uint32_t Recorder::sample_rate() const { return state_->sample_rate; }
std::uint16_t Recorder::channels() const { return state_->channels; }
std::size_t Recorder::sample_count() const { return state_->buffer->size(); }
std::uint64_t Recorder::duration_ms() const {
  return audio_signal::duration_ms(sample_count(), state_->sample_rate, state_->channels);
}
std::uint32_t Recorder::level() const { return state_->buffer->level(); }
float Recorder::overall_rms() const { return state_->buffer->overall_rms(); }
std::shared_ptr<const audio_signal::CaptureBuffer> Recorder::buffer() const { return state_->buffer; }

}  // namespace orvalquin::audio
