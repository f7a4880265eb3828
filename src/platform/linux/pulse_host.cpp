#include "platform/linux/pulse_host.hpp"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/log.hpp"

namespace orvalquin::linux_desktop {
namespace {

constexpr std::string_view kLogTarget = "orvalquin_lib::platform::pulse";
constexpr const char* kLoopThreadName = "oq-sound-server";
constexpr int kMaxChannels = 2;
// Device names a saved microphone may hold that mean the server's default source
// (the names PortAudio listed for it); never listed themselves.
constexpr std::string_view kDefaultNames[] = {"default", "pulse"};
constexpr std::string_view kSourcePrefix = "source:";
// The server's name for whichever source is its default.
constexpr std::string_view kDefaultSource = "@DEFAULT_SOURCE@";
constexpr const char* kGoneMessage = "the audio input stopped delivering: its device or sound server went away";

using Clock = std::chrono::steady_clock;

pa_usec_t usec(std::chrono::microseconds d) { return static_cast<pa_usec_t>(std::max<std::int64_t>(d.count(), 0)); }

// Holds the event loop's lock, which every libpulse call outside the loop needs.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

std::optional<pa_sample_format_t> pa_format(platform::SampleFormat format) {
  switch (format) {
    case platform::SampleFormat::I16:
      return PA_SAMPLE_S16NE;
    case platform::SampleFormat::F32:
      return PA_SAMPLE_FLOAT32NE;
    default:
      return std::nullopt;
  }
}

bool is_default_name(std::string_view name) {
  return std::find(std::begin(kDefaultNames), std::end(kDefaultNames), name) != std::end(kDefaultNames);
}

// The source a device handle records from; empty: the default one.
std::string source_of(const platform::AudioDevice& device) {
  if (device.id.starts_with(kSourcePrefix)) return device.id.substr(kSourcePrefix.size());
  return {};
}

struct SourceInfo {
  std::string name;
  std::string description;
  std::uint32_t rate = 0;
  std::uint8_t channels = 0;
  bool monitor = false;
};

SourceInfo source_info_of(const pa_source_info& info) {
  return {info.name ? info.name : "", info.description ? info.description : "", info.sample_spec.rate,
          info.sample_spec.channels, info.monitor_of_sink != PA_INVALID_INDEX};
}

struct SourceQuery {
  pa_threaded_mainloop* loop;
  std::vector<SourceInfo> sources;
};

void on_source_info(pa_context* /*context*/, const pa_source_info* info, int eol, void* user) {
  auto& query = *static_cast<SourceQuery*>(user);
  if (eol == 0 && info != nullptr) query.sources.push_back(source_info_of(*info));
  if (eol != 0) pa_threaded_mainloop_signal(query.loop, 0);
}

void on_operation_state(pa_operation* /*operation*/, void* user) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(user), 0);
}

void on_success(pa_stream* /*stream*/, int /*success*/, void* user) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(user), 0);
}

// Lives at a fixed address for the stream's callbacks until the stream is deleted.
struct StreamContext {
  pa_threaded_mainloop* loop = nullptr;
  platform::DataCallback on_data;
  platform::StreamErrorCallback on_error;
  platform::SampleFormat format = platform::SampleFormat::F32;
  // Set before every cork and delete, so only an end nobody asked for is an error.
  bool stopping = true;
  bool reported = false;
  std::atomic<std::uint64_t> overflows{0};
};

void deliver(StreamContext& ctx, const void* data, std::size_t bytes) noexcept {
  try {  // nothing may unwind into libpulse's loop
    if (ctx.format == platform::SampleFormat::I16) {
      ctx.on_data(platform::SampleBlock(
          std::span<const std::int16_t>(static_cast<const std::int16_t*>(data), bytes / sizeof(std::int16_t))));
    } else {
      ctx.on_data(
          platform::SampleBlock(std::span<const float>(static_cast<const float*>(data), bytes / sizeof(float))));
    }
  } catch (...) {
  }
}

void on_stream_read(pa_stream* stream, std::size_t /*bytes*/, void* user) {
  auto& ctx = *static_cast<StreamContext*>(user);
  while (pa_stream_readable_size(stream) > 0) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
    // A hole (no data for these bytes) is what the server lost; nothing to keep.
    if (data != nullptr) deliver(ctx, data, bytes);
    pa_stream_drop(stream);
  }
}

void on_stream_overflow(pa_stream* /*stream*/, void* user) {
  static_cast<StreamContext*>(user)->overflows.fetch_add(1, std::memory_order_relaxed);
}

void on_stream_state(pa_stream* stream, void* user) {
  auto& ctx = *static_cast<StreamContext*>(user);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (!PA_STREAM_IS_GOOD(state) && !ctx.stopping && !ctx.reported) {
    ctx.reported = true;
    try {
      ctx.on_error(Error(kGoneMessage));
    } catch (...) {
    }
  }
  pa_threaded_mainloop_signal(ctx.loop, 0);
}

}  // namespace

struct PulseAudioHost::Core {
  Timings timings;
  pa_threaded_mainloop* loop = nullptr;
  bool loop_running = false;
  // The current connection; replaced only once it has failed.
  pa_context* context = nullptr;
  // Whether this connection reached the server, so that losing it is news.
  bool connected = false;
  bool ever_connected = false;
  bool lost = false;
  pa_time_event* retry = nullptr;
  std::chrono::milliseconds retry_delay{};

  // What the server last said about its sources, kept current by its change events,
  // so that a key press asks it nothing before opening the stream. None until the
  // first answer on this connection, and again from a change until the refreshed
  // answer is in.
  struct Known {
    std::vector<SourceInfo> sources;
    std::string default_source;  // empty: the server has no default source
  };
  std::optional<Known> known;
  // Source and server changes seen on this connection: an answer that was on its
  // way during a change may already be out of date, and is asked for again.
  std::uint64_t changes = 0;
  bool refreshing = false;
  std::uint64_t refresh_from = 0;
  Known refreshed;

  explicit Core(Timings t) : timings(t), retry_delay(t.retry_first) {
    loop = pa_threaded_mainloop_new();
    if (loop == nullptr) return;
    pa_threaded_mainloop_set_name(loop, kLoopThreadName);
    loop_running = pa_threaded_mainloop_start(loop) >= 0;
  }

  ~Core() {
    if (loop == nullptr) return;
    if (loop_running) {
      {
        LoopLock lock(loop);
        cancel_retry_locked();
        drop_context_locked();
      }
      pa_threaded_mainloop_stop(loop);
    }
    drop_context_locked();
    pa_threaded_mainloop_free(loop);
  }
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(loop); }

  [[nodiscard]] Status usable() const {
    if (loop == nullptr || !loop_running) return fail("cannot start the sound server client's event loop");
    return ok();
  }

  std::string context_error() const {
    return context != nullptr ? pa_strerror(pa_context_errno(context)) : "no connection";
  }

  // A one-shot timer on the loop's monotonic clock; the callback frees it.
  pa_time_event* timer_locked(pa_usec_t after, pa_time_event_cb_t callback, void* user) const {
    return pa_context_rttime_new(context, pa_rtclock_now() + after, callback, user);
  }

  // Waits on the loop (its lock released meanwhile) until `done` or the deadline.
  template <class Done>
  bool wait_locked(Clock::time_point deadline, Done done) {
    struct Timer {
      pa_threaded_mainloop* loop;
      bool fired = false;
    } timer{loop};
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    pa_time_event* event = timer_locked(
        usec(left),
        [](pa_mainloop_api* a, pa_time_event* e, const timeval*, void* user) {
          auto& t = *static_cast<Timer*>(user);
          t.fired = true;
          a->time_free(e);
          pa_threaded_mainloop_signal(t.loop, 0);
        },
        &timer);
    if (event == nullptr) return done();  // no connection to time it by: nothing to wait for
    while (!done() && !timer.fired) pa_threaded_mainloop_wait(loop);
    if (!timer.fired) api()->time_free(event);
    return done();
  }

  // Waits for an operation to finish; one that outlives the deadline is cancelled.
  Status finish_locked(pa_operation* operation, Clock::time_point deadline, std::string_view what) {
    if (operation == nullptr) return failf("{}: {}", what, context_error());
    pa_operation_set_state_callback(operation, &on_operation_state, loop);
    const bool done = wait_locked(deadline, [&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    const bool succeeded = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    if (!done) pa_operation_cancel(operation);
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    pa_operation_unref(operation);
    if (!done) return failf("{}: the sound server did not answer within {} ms", what, timings.answer_timeout.count());
    if (!succeeded) return failf("{}: {}", what, context_error());
    return ok();
  }

  void drop_context_locked() {
    if (context == nullptr) return;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
    connected = false;
    known.reset();
    refreshing = false;
  }

  void cancel_retry_locked() {
    if (retry != nullptr) api()->time_free(retry);
    retry = nullptr;
  }

  // After a lost connection the loop keeps trying, each pause longer than the last.
  void schedule_retry_locked() {
    if (retry != nullptr || !ever_connected || context == nullptr) return;
    const pa_usec_t after = usec(retry_delay);
    retry_delay = std::min(retry_delay * 2, timings.retry_longest);
    retry = timer_locked(
        after,
        [](pa_mainloop_api* a, pa_time_event* e, const timeval*, void* user) {
          auto& core = *static_cast<Core*>(user);
          a->time_free(e);
          core.retry = nullptr;
          core.connect_locked();
        },
        this);
  }

  static void on_context_state(pa_context* c, void* user) {
    auto& core = *static_cast<Core*>(user);
    const pa_context_state_t state = pa_context_get_state(c);
    if (state == PA_CONTEXT_READY) {
      if (core.lost) log::info(kLogTarget, "{}", kSoundServerBackLine);
      core.connected = core.ever_connected = true;
      core.lost = false;
      core.retry_delay = core.timings.retry_first;
      core.follow_changes_locked();
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
      if (core.connected) {
        log::warn(kLogTarget, kSoundServerLostLine, pa_strerror(pa_context_errno(c)));
        core.lost = true;
      }
      core.connected = false;
      core.schedule_retry_locked();
    }
    pa_threaded_mainloop_signal(core.loop, 0);
  }

  // Hears of every change to the sources and the default source, and learns them.
  void follow_changes_locked() {
    pa_context_set_subscribe_callback(
        context,
        [](pa_context* /*c*/, pa_subscription_event_type_t /*event*/, std::uint32_t /*index*/, void* user) {
          auto& core = *static_cast<Core*>(user);
          ++core.changes;
          core.known.reset();
          core.refresh_locked();
        },
        this);
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
    if (pa_operation* op = pa_context_subscribe(context, mask, nullptr, nullptr)) pa_operation_unref(op);
    refresh_locked();
  }

  // Asks for the default source and the sources in the background; one question at
  // a time, asked again when a change came in while it was on its way.
  void refresh_locked() {
    if (refreshing || !ready()) return;
    refreshing = true;
    refresh_from = changes;
    refreshed = {};
    pa_operation* op = pa_context_get_server_info(context, &Core::on_server_info, this);
    if (op == nullptr) {
      refreshing = false;
      return;
    }
    pa_operation_unref(op);
  }

  static void on_server_info(pa_context* c, const pa_server_info* info, void* user) {
    auto& core = *static_cast<Core*>(user);
    if (info == nullptr) return core.refreshed_locked(false);
    if (info->default_source_name != nullptr) core.refreshed.default_source = info->default_source_name;
    pa_operation* op = pa_context_get_source_info_list(c, &Core::on_refreshed_source, user);
    if (op == nullptr) return core.refreshed_locked(false);
    pa_operation_unref(op);
  }

  static void on_refreshed_source(pa_context* /*c*/, const pa_source_info* source, int eol, void* user) {
    auto& core = *static_cast<Core*>(user);
    if (eol == 0 && source != nullptr) core.refreshed.sources.push_back(source_info_of(*source));
    if (eol != 0) core.refreshed_locked(eol > 0);
  }

  void refreshed_locked(bool answered) {
    refreshing = false;
    if (!answered) return;  // the connection is failing; the next one asks again
    if (changes != refresh_from) return refresh_locked();
    known = std::move(refreshed);
    pa_threaded_mainloop_signal(loop, 0);
  }

  // Starts a fresh connection in place of a failed one (or the first).
  void connect_locked() {
    drop_context_locked();
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Orvalquin");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "orvalquin");
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "production");
    context = pa_context_new_with_proplist(api(), "Orvalquin", props);
    pa_proplist_free(props);
    if (context == nullptr) return;
    pa_context_set_state_callback(context, &Core::on_context_state, this);
    // A server that is not running is not started by a key press; the desktop starts it.
    (void)pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
  }

  // A connection that answers, made now if the last one failed.
  Status ready_locked(Clock::time_point deadline) {
    OQ_TRY(usable());
    const auto state = [&] { return context != nullptr ? pa_context_get_state(context) : PA_CONTEXT_FAILED; };
    if (state() == PA_CONTEXT_READY) return ok();
    if (!PA_CONTEXT_IS_GOOD(state())) {
      cancel_retry_locked();
      connect_locked();
      if (context == nullptr) return fail("cannot reach the sound server: cannot create a connection");
    }
    const bool settled =
        wait_locked(deadline, [&] { return state() == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state()); });
    if (state() == PA_CONTEXT_READY) return ok();
    if (!settled) return failf("cannot reach the sound server: no answer within {} ms", timings.answer_timeout.count());
    return failf("cannot reach the sound server: {}", context_error());
  }

  Clock::time_point deadline() const { return Clock::now() + timings.answer_timeout; }

  std::optional<SourceInfo> known_source(const std::string& name) const {
    const std::string& wanted = name == kDefaultSource ? known->default_source : name;
    const auto found = std::find_if(known->sources.begin(), known->sources.end(),
                                    [&](const SourceInfo& source) { return source.name == wanted; });
    if (wanted.empty() || found == known->sources.end()) return std::nullopt;
    return *found;
  }

  [[nodiscard]] bool ready() const { return context != nullptr && pa_context_get_state(context) == PA_CONTEXT_READY; }

  // Runs `attempt(deadline)` on a connection that answers. A connection can die
  // between the check and the call (the server just went away; its hang-up is
  // still on the way), so an attempt that failed on a dead connection is made once
  // more on a fresh one, which then says why the server cannot be reached.
  template <class Attempt>
  auto with_server_locked(Attempt attempt) -> decltype(attempt(Clock::time_point{})) {
    const auto until = deadline();
    OQ_TRY(ready_locked(until));
    auto result = attempt(until);
    if (result || ready()) return result;
    OQ_TRY(ready_locked(until));
    return attempt(until);
  }

  Result<std::vector<SourceInfo>> sources_locked(Clock::time_point until) {
    if (known) return known->sources;
    SourceQuery query{loop, {}};
    OQ_TRY(finish_locked(pa_context_get_source_info_list(context, &on_source_info, &query), until,
                         "cannot list the sound server's sources"));
    return std::move(query.sources);
  }

  // The source by name (or "@DEFAULT_SOURCE@"); none when the server has no such source.
  Result<std::optional<SourceInfo>> source_locked(const std::string& name, Clock::time_point until) {
    if (known) return known_source(name);
    SourceQuery query{loop, {}};
    pa_operation* op = pa_context_get_source_info_by_name(context, name.c_str(), &on_source_info, &query);
    if (auto done = finish_locked(op, until, "cannot ask the sound server about a source"); !done) {
      if (pa_context_errno(context) == PA_ERR_NOENTITY) return std::optional<SourceInfo>();
      return std::unexpected(std::move(done).error());
    }
    if (query.sources.empty()) return std::optional<SourceInfo>();
    return std::optional<SourceInfo>(std::move(query.sources.front()));
  }
};

namespace {

// The source a default device records from: the one PULSE_SOURCE names (libpulse
// itself honours it for a stream without a device), else the server's default.
std::string default_source_name() {
  const char* chosen = std::getenv("PULSE_SOURCE");
  return chosen != nullptr && *chosen != '\0' ? chosen : std::string(kDefaultSource);
}

class PulseStream final : public platform::InputStream {
 public:
  PulseStream(std::shared_ptr<PulseAudioHost::Core> core, pa_stream* stream, std::unique_ptr<StreamContext> ctx,
              std::string name)
      : core_(std::move(core)), stream_(stream), ctx_(std::move(ctx)), name_(std::move(name)) {}

  ~PulseStream() override {
    LoopLock lock(core_->loop);
    ctx_->stopping = true;
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }
  PulseStream(const PulseStream&) = delete;
  PulseStream& operator=(const PulseStream&) = delete;

  Status play() override {
    LoopLock lock(core_->loop);
    ctx_->stopping = false;
    if (auto done = cork_locked(false); !done) return failf("cannot start audio input '{}': {}", name_, done.error());
    return ok();
  }

  Status pause() override {
    LoopLock lock(core_->loop);
    ctx_->stopping = true;
    if (const auto overflows = ctx_->overflows.exchange(0); overflows > 0)
      log::warn(kLogTarget, "audio input '{}' overflowed {} times; some audio was lost", name_, overflows);
    // A stream the server already ended (its source or the server went away) has nothing to stop.
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return ok();
    if (auto done = cork_locked(true); !done) return failf("cannot stop audio input '{}': {}", name_, done.error());
    return ok();
  }

 private:
  Status cork_locked(bool cork) {
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return fail(kGoneMessage);
    return core_->finish_locked(pa_stream_cork(stream_, cork ? 1 : 0, &on_success, core_->loop), core_->deadline(),
                                cork ? "pause" : "start");
  }

  std::shared_ptr<PulseAudioHost::Core> core_;
  pa_stream* stream_;
  std::unique_ptr<StreamContext> ctx_;
  std::string name_;
};

// Creates the record stream and waits until the server has it ready (corked).
Result<std::unique_ptr<platform::InputStream>> open_stream_locked(
    const std::shared_ptr<PulseAudioHost::Core>& core, const std::string& source, const std::string& name,
    pa_sample_format_t format, const platform::StreamConfig& config, const platform::DataCallback& on_data,
    const platform::StreamErrorCallback& on_error, Clock::time_point until) {
  const pa_sample_spec spec{format, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
  pa_channel_map map;
  pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
  pa_stream* stream = pa_stream_new(core->context, "Dictation", &spec, &map);
  if (stream == nullptr) return failf("cannot open audio input '{}': {}", name, core->context_error());

  auto ctx = std::make_unique<StreamContext>();
  ctx->loop = core->loop;
  ctx->on_data = on_data;
  ctx->on_error = on_error;
  ctx->format = config.format;
  pa_stream_set_state_callback(stream, &on_stream_state, ctx.get());
  pa_stream_set_read_callback(stream, &on_stream_read, ctx.get());
  pa_stream_set_overflow_callback(stream, &on_stream_overflow, ctx.get());
  const auto abandon = [&](std::string why) -> Result<std::unique_ptr<platform::InputStream>> {
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_overflow_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    return failf("cannot open audio input '{}': {}", name, why);
  };

  // Small fragments: the first samples arrive one fragment after the stream starts,
  // and the level meter gets a fresh value as often.
  const pa_buffer_attr attr{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                            static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                            static_cast<std::uint32_t>(pa_usec_to_bytes(usec(core->timings.fragment), &spec))};
  auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
  // A microphone the user chose is never swapped for another behind their back.
  if (!source.empty()) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(stream, source.empty() ? nullptr : source.c_str(), &attr, flags) < 0)
    return abandon(core->context_error());
  const auto state = [&] { return pa_stream_get_state(stream); };
  if (!core->wait_locked(until, [&] { return state() != PA_STREAM_CREATING; }))
    return abandon(fmt::format("the sound server did not answer within {} ms", core->timings.answer_timeout.count()));
  if (state() != PA_STREAM_READY) return abandon(core->context_error());
  return std::unique_ptr<platform::InputStream>(std::make_unique<PulseStream>(core, stream, std::move(ctx), name));
}

}  // namespace

PulseAudioHost::PulseAudioHost(Timings timings) : core_(std::make_shared<Core>(timings)) {}
PulseAudioHost::~PulseAudioHost() = default;

bool PulseAudioHost::connect() {
  if (auto usable = core_->usable(); !usable) {
    log::warn(kLogTarget, "no audio input: {}", usable.error());
    return false;
  }
  LoopLock lock(core_->loop);
  const auto until = core_->deadline();
  if (auto ready = core_->ready_locked(until); !ready) {
    log::warn(kLogTarget, "no audio input yet: {}", ready.error());
    return false;
  }
  // The sources are learned in the background; a server slow to tell them is no failure.
  (void)core_->wait_locked(until, [&] { return core_->known.has_value() || !core_->ready(); });
  return true;
}

Result<std::vector<platform::AudioDevice>> PulseAudioHost::input_devices() {
  OQ_TRY(core_->usable());
  LoopLock lock(core_->loop);
  OQ_TRY_ASSIGN(const auto sources,
                core_->with_server_locked([&](Clock::time_point until) { return core_->sources_locked(until); }));
  std::vector<platform::AudioDevice> devices;
  for (const auto& source : sources) {
    // A monitor records what the speakers play, which nobody dictates into.
    if (source.monitor) continue;
    devices.push_back(
        {std::string(kSourcePrefix) + source.name, source.description.empty() ? source.name : source.description});
  }
  return devices;
}

Result<std::optional<platform::AudioDevice>> PulseAudioHost::input_device_named(std::string_view name) {
  if (is_default_name(name)) return platform::AudioDevice{std::string(name), std::string(name)};
  return AudioHost::input_device_named(name);
}

std::optional<platform::AudioDevice> PulseAudioHost::default_input_device() {
  const platform::AudioDevice fallback{std::string(kDefaultNames[0]), std::string(kDefaultNames[0])};
  if (!core_->usable()) return fallback;  // the next call says why
  LoopLock lock(core_->loop);
  const auto source = core_->with_server_locked(
      [&](Clock::time_point until) { return core_->source_locked(default_source_name(), until); });
  if (source && !source->has_value()) return std::nullopt;
  return fallback;
}

Result<platform::StreamConfig> PulseAudioHost::default_input_config(const platform::AudioDevice& device) {
  std::string source = source_of(device);
  if (source.empty()) {
    if (!is_default_name(device.id)) return failf("not an audio device handle: '{}'", device.id);
    source = default_source_name();
  }
  OQ_TRY(core_->usable());
  LoopLock lock(core_->loop);
  OQ_TRY_ASSIGN(const auto info, core_->with_server_locked(
                                     [&](Clock::time_point until) { return core_->source_locked(source, until); }));
  if (!info) return failf("audio device '{}' is no longer available", device.name.value_or(device.id));
  if (info->rate == 0 || info->channels == 0)
    return failf("audio device '{}' reports no usable format", device.name.value_or(device.id));
  return platform::StreamConfig{info->rate, static_cast<std::uint16_t>(std::min<int>(info->channels, kMaxChannels)),
                                platform::SampleFormat::F32};
}

Result<std::unique_ptr<platform::InputStream>> PulseAudioHost::build_input_stream(
    const platform::AudioDevice& device, const platform::StreamConfig& config, platform::DataCallback on_data,
    platform::StreamErrorCallback on_error) {
  const auto format = pa_format(config.format);
  if (!format) return failf("the sound server cannot deliver {} samples", platform::to_string(config.format));
  if (config.channels == 0 || config.channels > PA_CHANNELS_MAX || config.sample_rate == 0 ||
      config.sample_rate > PA_RATE_MAX)
    return failf("cannot record {} channels at {} Hz", config.channels, config.sample_rate);
  const std::string source = source_of(device);
  if (source.empty() && !is_default_name(device.id)) return failf("not an audio device handle: '{}'", device.id);
  std::string name = device.name.value_or(device.id);

  OQ_TRY(core_->usable());
  LoopLock lock(core_->loop);
  return core_->with_server_locked([&](Clock::time_point until) {
    return open_stream_locked(core_, source, name, *format, config, on_data, on_error, until);
  });
}

}  // namespace orvalquin::linux_desktop
