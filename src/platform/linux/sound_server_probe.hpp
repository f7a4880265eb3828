#pragma once
// Whether the sound server lets this process record: one short connection to the
// PulseAudio server (or PipeWire's PulseAudio service) that the desktop names,
// without starting a server that is not running.

#include <chrono>
#include <cstdint>
#include <string_view>

namespace orvalquin::linux_desktop {

enum class CaptureAccess : std::uint8_t {
  Available,  // the server answered and offers at least one capture source
  NoSource,   // the server answered but offers nothing to record from
  Refused,    // the server refused this process (a sandbox or an access rule)
  NoServer,   // no sound server answered in time
};
std::string_view to_string(CaptureAccess access);

CaptureAccess probe_capture_access(std::chrono::milliseconds timeout = std::chrono::milliseconds{1000});

}  // namespace orvalquin::linux_desktop
