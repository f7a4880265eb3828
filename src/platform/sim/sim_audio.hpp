#pragma once
// The simulated audio host: scripted input devices with their default format, and
// streams that receive scripted buffers when they start and whenever the test feeds
// more. Callbacks run on the thread that starts the stream or feeds it, standing in
// for the audio library's callback thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/audio_host.hpp"
#include "platform/sim/sim_stall.hpp"

namespace orvalquin::sim {

using SimBuffer = std::variant<std::vector<std::int16_t>, std::vector<std::uint16_t>, std::vector<float>>;

struct SimAudioDevice {
  std::string id{};
  std::optional<std::string> name{};  // none: the name cannot be read
  platform::StreamConfig config{48000, 1, platform::SampleFormat::F32};
  bool config_fails = false;
  bool build_fails = false;
  bool play_fails = false;
  bool pause_fails = false;
  std::vector<SimBuffer> buffers_on_play{};  // delivered as soon as the stream plays
};

class SimAudioHost final : public platform::AudioHost {
 public:
  Result<std::vector<platform::AudioDevice>> input_devices() override;
  std::optional<platform::AudioDevice> default_input_device() override;
  Result<platform::StreamConfig> default_input_config(const platform::AudioDevice& device) override;
  Result<std::unique_ptr<platform::InputStream>> build_input_stream(const platform::AudioDevice& device,
                                                                    const platform::StreamConfig& config,
                                                                    platform::DataCallback on_data,
                                                                    platform::StreamErrorCallback on_error) override;

  void add_device(SimAudioDevice device);
  void remove_device(const std::string& id);
  // The default input device by id; none: there is no default device.
  void set_default(std::optional<std::string> id);
  void set_enumeration_fails(bool fails);
  // Holds up listing the devices, as a hanging sound server would.
  SimStall& listing_stall() { return listing_stall_; }
  // Delivers a buffer to every playing stream of the device; false when none plays.
  bool feed(const std::string& device_id, const SimBuffer& buffer);
  // Reports a stream error to every stream of the device.
  void fail_streams(const std::string& device_id, const Error& error);
  // Streams built and not yet destroyed, and of those, the ones playing.
  [[nodiscard]] int open_streams() const;
  [[nodiscard]] int playing_streams() const;

  struct StreamState;

 private:
  std::vector<std::shared_ptr<StreamState>> streams_of(const std::string& device_id);
  mutable std::mutex mutex_;
  std::vector<SimAudioDevice> devices_;
  std::optional<std::string> default_id_;
  bool enumeration_fails_ = false;
  SimStall listing_stall_;
  std::vector<std::weak_ptr<StreamState>> streams_;
};

}  // namespace orvalquin::sim
