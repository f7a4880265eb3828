#pragma once
// Audio input: the devices that capture, their default format, and input streams
// that deliver interleaved sample buffers to a callback on the audio library's own
// thread. Linux: the sound server's client library (libpulse).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/error.hpp"

namespace orvalquin::platform {

enum class SampleFormat : std::uint8_t { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };
std::string_view to_string(SampleFormat format);  // "I16", "F32", …

struct StreamConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
  friend bool operator==(const StreamConfig&, const StreamConfig&) = default;
};

struct AudioDevice {
  std::string id;                   // the backend's handle for the device
  std::optional<std::string> name;  // none when the name cannot be read
  friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

// One callback buffer: interleaved samples in the stream's format.
using SampleBlock = std::variant<std::span<const std::int16_t>, std::span<const std::uint16_t>, std::span<const float>>;
using DataCallback = std::function<void(const SampleBlock& block)>;
using StreamErrorCallback = std::function<void(const Error& error)>;

// A built input stream; destroying it closes it.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual Status play() = 0;
  virtual Status pause() = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // The devices that support input, in the host's order.
  virtual Result<std::vector<AudioDevice>> input_devices() = 0;
  // The device a microphone saved by name opens: the input device of that name,
  // or none. A host may keep names of its own that stand for its default input
  // without listing them.
  virtual Result<std::optional<AudioDevice>> input_device_named(std::string_view name);
  virtual std::optional<AudioDevice> default_input_device() = 0;
  virtual Result<StreamConfig> default_input_config(const AudioDevice& device) = 0;
  // Builds a stream for `config`. Only I16, U16 and F32 streams can be built.
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(const AudioDevice& device, const StreamConfig& config,
                                                                  DataCallback on_data,
                                                                  StreamErrorCallback on_error) = 0;
};

}  // namespace orvalquin::platform
