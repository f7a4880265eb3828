#include "platform/linux/portaudio_host.hpp"

#include <alsa/error.h>
#include <dlfcn.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "support/exception_guard.hpp"
#include "support/log.hpp"

namespace orvalquin::linux_desktop {
namespace {

constexpr std::string_view kLogTarget = "orvalquin_lib::platform::portaudio";
constexpr auto kRescanInterval = std::chrono::seconds(1);
constexpr int kMaxChannels = 2;
constexpr std::uint32_t kBuffersPerSecond = 50;

std::string pa_error_text(PaError error) {
  if (error == paUnanticipatedHostError) {
    if (const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo(); host && host->errorText && *host->errorText)
      return host->errorText;
  }
  const char* text = Pa_GetErrorText(error);
  return text ? text : fmt::format("PortAudio error {}", error);
}

// ALSA and JACK print their probing failures (cards that do not exist, a JACK
// server that is not running) straight to standard error while PortAudio starts.
// They are normal on most desktops, so they go to the debug log instead.
__attribute__((format(printf, 5, 6))) void on_alsa_message(const char* file, int line, const char* function, int err,
                                                           const char* format, ...) {
  if (!log::enabled(log::Level::Debug, kLogTarget)) return;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  log::debug(kLogTarget, "ALSA {}:{} {}: {}{}{}", file ? file : "?", line, function ? function : "?", text,
             err != 0 ? ": " : "", err != 0 ? std::strerror(err < 0 ? -err : err) : "");
}

void on_jack_message(const char* text) { log::debug(kLogTarget, "JACK: {}", text ? text : ""); }

void quiet_library_diagnostics() {
  static std::once_flag once;
  std::call_once(once, [] {
    snd_lib_error_set_handler(&on_alsa_message);
    // PortAudio's JACK host is present only when the library was built with it, so
    // its message hooks are looked up rather than linked.
    using SetMessageFunction = void (*)(void (*)(const char*));
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
      if (void* symbol = dlsym(RTLD_DEFAULT, name)) reinterpret_cast<SetMessageFunction>(symbol)(&on_jack_message);
    }
  });
}

const PaDeviceInfo* input_info(PaDeviceIndex index) {
  if (index < 0 || index >= Pa_GetDeviceCount()) return nullptr;
  const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
  return info && info->maxInputChannels > 0 ? info : nullptr;
}

platform::AudioDevice device_of(PaDeviceIndex index, const PaDeviceInfo& info) {
  std::optional<std::string> name;
  if (info.name) name = info.name;
  return {fmt::format("{}:{}", index, name.value_or("")), name};
}

// What PortAudio calls the sample formats it can deliver that the recorder takes.
std::optional<PaSampleFormat> pa_format(platform::SampleFormat format) {
  switch (format) {
    case platform::SampleFormat::I16:
      return paInt16;
    case platform::SampleFormat::F32:
      return paFloat32;
    default:
      return std::nullopt;
  }
}

// Lives at a fixed address for PortAudio's callbacks until the stream is closed.
struct StreamContext {
  platform::DataCallback on_data;
  platform::StreamErrorCallback on_error;
  platform::SampleFormat format;
  std::size_t channels;
  // Set before every stop and close, so only an end nobody asked for is an error.
  std::atomic<bool> stopping{false};
  std::atomic<std::uint64_t> overflows{0};
};

int on_pa_data(const void* input, void* /*output*/, unsigned long frames, const PaStreamCallbackTimeInfo* /*time*/,
               PaStreamCallbackFlags flags, void* user) noexcept {
  auto& ctx = *static_cast<StreamContext*>(user);
  if ((flags & paInputOverflow) != 0) ctx.overflows.fetch_add(1, std::memory_order_relaxed);
  if (input == nullptr || frames == 0) return paContinue;
  const std::size_t n = static_cast<std::size_t>(frames) * ctx.channels;
  // Nothing may unwind into PortAudio's thread; the guard costs nothing until a block's sink throws.
  (void)exception_guard::run_guarded("portaudio input callback", [&] {
    if (ctx.format == platform::SampleFormat::I16) {
      ctx.on_data(platform::SampleBlock(std::span<const std::int16_t>(static_cast<const std::int16_t*>(input), n)));
    } else {
      ctx.on_data(platform::SampleBlock(std::span<const float>(static_cast<const float*>(input), n)));
    }
  });
  return paContinue;
}

void on_pa_finished(void* user) noexcept {
  auto& ctx = *static_cast<StreamContext*>(user);
  if (ctx.stopping.load()) return;
  (void)exception_guard::run_guarded("portaudio stream finished callback", [&] {
    ctx.on_error(Error("the audio input stopped delivering: its device or sound server went away"));
  });
}

}  // namespace

struct PortAudioHost::Core {
  std::mutex mutex;
  bool initialised = false;
  int open_streams = 0;
  std::chrono::steady_clock::time_point scanned_at;

  ~Core() {
    if (initialised) Pa_Terminate();
  }

  // Starts PortAudio if needed; with `rescan`, starts it afresh so the device list
  // is current, unless a stream is open (stopping PortAudio would close it).
  Status ready_locked(bool rescan) {
    quiet_library_diagnostics();
    const auto now = std::chrono::steady_clock::now();
    if (initialised && rescan && open_streams == 0 && now - scanned_at >= kRescanInterval) {
      Pa_Terminate();
      initialised = false;
    }
    if (initialised) return ok();
    if (const PaError error = Pa_Initialize(); error != paNoError)
      return failf("cannot start PortAudio: {}", pa_error_text(error));
    initialised = true;
    scanned_at = now;
    log::debug(kLogTarget, "{}: {} devices", Pa_GetVersionText(), Pa_GetDeviceCount());
    return ok();
  }

  // The index a handle refers to now: the same index if it still holds a device of
  // that name, else the first input device of that name.
  Result<PaDeviceIndex> resolve_locked(const platform::AudioDevice& device) const {
    const auto colon = device.id.find(':');
    if (colon == std::string::npos) return failf("not an audio device handle: '{}'", device.id);
    const std::string_view name = std::string_view(device.id).substr(colon + 1);
    PaDeviceIndex index = paNoDevice;
    std::from_chars(device.id.data(), device.id.data() + colon, index);
    const auto named = [&](const PaDeviceInfo* info) { return info && name == (info->name ? info->name : ""); };
    if (named(input_info(index))) return index;
    for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
      if (named(input_info(i))) return i;
    }
    return failf("audio device '{}' is no longer available", name);
  }
};

namespace {

class PortAudioStream final : public platform::InputStream {
 public:
  PortAudioStream(std::shared_ptr<PortAudioHost::Core> core, PaStream* stream, std::unique_ptr<StreamContext> ctx,
                  std::string name)
      : core_(std::move(core)), stream_(stream), ctx_(std::move(ctx)), name_(std::move(name)) {}

  ~PortAudioStream() override {
    ctx_->stopping = true;
    std::lock_guard lock(core_->mutex);
    if (const PaError error = Pa_CloseStream(stream_); error != paNoError)
      log::warn(kLogTarget, "closing audio input '{}' failed: {}", name_, pa_error_text(error));
    --core_->open_streams;
  }
  PortAudioStream(const PortAudioStream&) = delete;
  PortAudioStream& operator=(const PortAudioStream&) = delete;

  Status play() override {
    ctx_->stopping = false;
    if (const PaError error = Pa_StartStream(stream_); error != paNoError)
      return failf("cannot start audio input '{}': {}", name_, pa_error_text(error));
    return ok();
  }

  Status pause() override {
    ctx_->stopping = true;
    if (const auto overflows = ctx_->overflows.exchange(0); overflows > 0)
      log::warn(kLogTarget, "audio input '{}' overflowed {} times; some audio was lost", name_, overflows);
    // A stream that already ended (its device went away) has nothing to stop.
    if (Pa_IsStreamStopped(stream_) == 1) return ok();
    if (const PaError error = Pa_StopStream(stream_); error != paNoError)
      return failf("cannot stop audio input '{}': {}", name_, pa_error_text(error));
    return ok();
  }

 private:
  std::shared_ptr<PortAudioHost::Core> core_;
  PaStream* stream_;
  std::unique_ptr<StreamContext> ctx_;
  std::string name_;
};

}  // namespace

PortAudioHost::PortAudioHost() : core_(std::make_shared<Core>()) {}
PortAudioHost::~PortAudioHost() = default;

Result<std::vector<platform::AudioDevice>> PortAudioHost::input_devices() {
  std::lock_guard lock(core_->mutex);
  OQ_TRY(core_->ready_locked(true));
  const PaDeviceIndex count = Pa_GetDeviceCount();
  if (count < 0) return failf("cannot list audio devices: {}", pa_error_text(count));
  std::vector<platform::AudioDevice> devices;
  for (PaDeviceIndex i = 0; i < count; ++i) {
    if (const PaDeviceInfo* info = input_info(i)) devices.push_back(device_of(i, *info));
  }
  return devices;
}

std::optional<platform::AudioDevice> PortAudioHost::default_input_device() {
  std::lock_guard lock(core_->mutex);
  if (auto ready = core_->ready_locked(false); !ready) {
    log::warn(kLogTarget, "no audio input: {}", ready.error());
    return std::nullopt;
  }
  const PaDeviceIndex index = Pa_GetDefaultInputDevice();
  const PaDeviceInfo* info = input_info(index);
  if (!info) return std::nullopt;
  return device_of(index, *info);
}

Result<platform::StreamConfig> PortAudioHost::default_input_config(const platform::AudioDevice& device) {
  std::lock_guard lock(core_->mutex);
  OQ_TRY(core_->ready_locked(false));
  OQ_TRY_ASSIGN(const PaDeviceIndex index, core_->resolve_locked(device));
  const PaDeviceInfo& info = *input_info(index);
  const double rate = std::round(info.defaultSampleRate);
  if (std::isnan(rate) || rate < 1.0 || rate > 1'000'000.0)
    return failf("audio device '{}' reports no usable sample rate ({})", info.name, info.defaultSampleRate);
  return platform::StreamConfig{static_cast<std::uint32_t>(rate),
                                static_cast<std::uint16_t>(std::min(info.maxInputChannels, kMaxChannels)),
                                platform::SampleFormat::F32};
}

Result<std::unique_ptr<platform::InputStream>> PortAudioHost::build_input_stream(
    const platform::AudioDevice& device, const platform::StreamConfig& config, platform::DataCallback on_data,
    platform::StreamErrorCallback on_error) {
  const auto format = pa_format(config.format);
  if (!format) return failf("PortAudio cannot deliver {} samples", platform::to_string(config.format));
  if (config.channels == 0 || config.sample_rate == 0)
    return failf("cannot record {} channels at {} Hz", config.channels, config.sample_rate);

  std::lock_guard lock(core_->mutex);
  OQ_TRY(core_->ready_locked(false));
  OQ_TRY_ASSIGN(const PaDeviceIndex index, core_->resolve_locked(device));
  const PaDeviceInfo& info = *input_info(index);
  std::string name = info.name ? info.name : "";
  // The high latency rides out scheduling hiccups; the level meter only needs 20 updates a second.
  const PaStreamParameters input{index, config.channels, *format, info.defaultHighInputLatency, nullptr};
  auto ctx = std::make_unique<StreamContext>();
  ctx->on_data = std::move(on_data);
  ctx->on_error = std::move(on_error);
  ctx->format = config.format;
  ctx->channels = config.channels;
  ctx->stopping = true;
  PaStream* stream = nullptr;
  // Left to itself PortAudio hands over whatever ALSA has, down to a few frames, and
  // the level of such a sliver makes the meter flicker; 20 ms blocks keep it steady.
  const unsigned long frames_per_buffer = std::max<std::uint32_t>(config.sample_rate / kBuffersPerSecond, 1);
  if (const PaError error = Pa_OpenStream(&stream, &input, nullptr, config.sample_rate, frames_per_buffer, paNoFlag,
                                          &on_pa_data, ctx.get());
      error != paNoError)
    return failf("cannot open audio input '{}': {}", name, pa_error_text(error));
  Pa_SetStreamFinishedCallback(stream, &on_pa_finished);
  ++core_->open_streams;
  return std::unique_ptr<platform::InputStream>(
      std::make_unique<PortAudioStream>(core_, stream, std::move(ctx), std::move(name)));
}

}  // namespace orvalquin::linux_desktop
