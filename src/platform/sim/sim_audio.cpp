/*
 * Keeps a table of scripted input devices and builds streams over it that receive sample buffers
 * through their data callbacks on the caller's own thread. A stream and the host meet in one
 * shared state: the stream owns it, the host holds a weak pointer, so a destroyed stream drops out
 * of feeding and counting by itself. Feeding and error reports first collect the matching states
 * under the host's mutex and run the callbacks after it is released, so a callback may call back
 * into the host.
 */
#include "platform/sim/sim_audio.hpp"

#include <algorithm>
#include <atomic>

namespace orvalquin::sim {

// Starting and pausing set `playing` without the host's mutex while feed() and playing_streams()
// read it, hence the atomic.
struct SimAudioHost::StreamState {
  std::string device_id;
  platform::DataCallback on_data;
  platform::StreamErrorCallback on_error;
  std::atomic<bool> playing{false};
};

namespace {

// The span points into the buffer's own storage and no samples are copied here, so it is good just
// for the length of the callback.
void deliver(const SimAudioHost::StreamState& s, const SimBuffer& buffer) {
  std::visit(
      [&](const auto& samples) {
        using T = typename std::decay_t<decltype(samples)>::value_type;
        s.on_data(platform::SampleBlock(std::span<const T>(samples.data(), samples.size())));
      },
      buffer);
}

// Holds a copy of the device made when the stream was built: removing the device from the host
// later changes nothing for this stream, which can still start and be fed under its old id.
class SimStream final : public platform::InputStream {
 public:
  SimStream(std::shared_ptr<SimAudioHost::StreamState> state, SimAudioDevice device)
      : state_(std::move(state)), device_(std::move(device)) {}
  Status play() override {
    if (device_.play_fails) return fail("stream could not be started");
    state_->playing = true;
    // The flag is already up here, so a callback that asks the host sees this stream as playing.
    // Each further play() delivers these buffers again.
    for (const auto& buffer : device_.buffers_on_play) deliver(*state_, buffer);
    return ok();
  }
  Status pause() override {
    // The flag drops before the scripted failure is reported, so feed() skips the stream even when
    // pausing "failed".
    state_->playing = false;
    if (device_.pause_fails) return fail("stream could not be paused");
    return ok();
  }

 private:
  std::shared_ptr<SimAudioHost::StreamState> state_;
  SimAudioDevice device_;
};

}  // namespace

Result<std::vector<platform::AudioDevice>> SimAudioHost::input_devices() {
  // Passed before taking the mutex, so a held-up listing does not block the host's other calls.
  listing_stall_.pass();
  std::lock_guard lock(mutex_);
  if (enumeration_fails_) return fail("device enumeration failed");
  std::vector<platform::AudioDevice> out;
  out.reserve(devices_.size());
  for (const auto& d : devices_) out.push_back({d.id, d.name});
  return out;
}

std::optional<platform::AudioDevice> SimAudioHost::default_input_device() {
  std::lock_guard lock(mutex_);
  if (!default_id_) return std::nullopt;
  auto it = std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d.id == *default_id_; });
  // The default id may name a device that has been removed or was not added; that counts as no
  // default.
  if (it == devices_.end()) return std::nullopt;
  return platform::AudioDevice{it->id, it->name};
}

Result<platform::StreamConfig> SimAudioHost::default_input_config(const platform::AudioDevice& device) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d.id == device.id; });
  if (it == devices_.end()) return fail("device is no longer available");
  if (it->config_fails) return fail("the device reports no default input configuration");
  return it->config;
}

Result<std::unique_ptr<platform::InputStream>> SimAudioHost::build_input_stream(
    const platform::AudioDevice& device, const platform::StreamConfig& config, platform::DataCallback on_data,
    platform::StreamErrorCallback on_error) {
  using platform::SampleFormat;
  if (config.format != SampleFormat::I16 && config.format != SampleFormat::U16 && config.format != SampleFormat::F32)
    return failf("unsupported stream format {}", platform::to_string(config.format));
  std::lock_guard lock(mutex_);
  auto it = std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d.id == device.id; });
  if (it == devices_.end()) return fail("device is no longer available");
  if (it->build_fails) return fail("stream could not be built");
  auto state = std::make_shared<StreamState>();
  state->device_id = device.id;
  state->on_data = std::move(on_data);
  state->on_error = std::move(on_error);
  // Dead entries are swept when a stream is built, so between builds the list may hold expired
  // pointers, which the readers below skip.
  std::erase_if(streams_, [](const auto& w) { return w.expired(); });
  streams_.push_back(state);
  return std::unique_ptr<platform::InputStream>(std::make_unique<SimStream>(state, *it));
}

void SimAudioHost::add_device(SimAudioDevice device) {
  std::lock_guard lock(mutex_);
  // Adding "a" and then "b" leaves "a" as the default. Removing "a" keeps its id here, so there is
  // no default device until "a" returns or another is set.
  if (!default_id_ && devices_.empty()) default_id_ = device.id;
  devices_.push_back(std::move(device));
}

void SimAudioHost::remove_device(const std::string& id) {
  std::lock_guard lock(mutex_);
  std::erase_if(devices_, [&](const auto& d) { return d.id == id; });
}

void SimAudioHost::set_default(std::optional<std::string> id) {
  std::lock_guard lock(mutex_);
  default_id_ = std::move(id);
}

void SimAudioHost::set_enumeration_fails(bool fails) {
  std::lock_guard lock(mutex_);
  enumeration_fails_ = fails;
}

// Returns owning pointers, so a state outlives its stream if that is destroyed while the callbacks
// run.
std::vector<std::shared_ptr<SimAudioHost::StreamState>> SimAudioHost::streams_of(const std::string& device_id) {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<StreamState>> out;
  for (const auto& weak : streams_) {
    if (auto s = weak.lock(); s && s->device_id == device_id) out.push_back(std::move(s));
  }
  return out;
}

bool SimAudioHost::feed(const std::string& device_id, const SimBuffer& buffer) {
  bool delivered = false;
  for (const auto& s : streams_of(device_id)) {
    if (!s->playing) continue;
    deliver(*s, buffer);
    delivered = true;
  }
  return delivered;
}

void SimAudioHost::fail_streams(const std::string& device_id, const Error& error) {
  for (const auto& s : streams_of(device_id)) {
    if (s->on_error) s->on_error(error);
  }
}

int SimAudioHost::open_streams() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(streams_.begin(), streams_.end(), [](const auto& w) { return !w.expired(); }));
}

int SimAudioHost::playing_streams() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(streams_.begin(), streams_.end(), [](const auto& w) {
    auto s = w.lock();
    return s && s->playing;
  }));
}

}  // namespace orvalquin::sim
