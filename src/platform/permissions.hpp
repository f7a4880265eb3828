#pragma once
// The privacy permissions dictation needs, and the desktop's own settings where
// the user changes them. Linux: Accessibility trust means the AT-SPI bus answers
// and XTest is present; the microphone is granted while the sound server offers
// a capture source, undetermined while no sound server answers, and denied only
// when the sound server refuses this process.

#include <cstdint>
#include <optional>
#include <string_view>

#include "support/error.hpp"

namespace orvalquin::platform {

// Raw microphone authorisation codes, as the capture-device status reports them.
namespace mic_status {
inline constexpr std::int64_t NotDetermined = 0;
inline constexpr std::int64_t Restricted = 1;
inline constexpr std::int64_t Denied = 2;
inline constexpr std::int64_t Authorized = 3;
}  // namespace mic_status

// The settings page that governs one permission.
enum class PermissionPane : std::uint8_t { Accessibility, Microphone };
std::string_view to_string(PermissionPane pane);  // "accessibility", "microphone"

class Permissions {
 public:
  virtual ~Permissions() = default;
  [[nodiscard]] virtual bool accessibility_trusted() const = 0;
  // Asks the system to prompt for trust when it is missing; the trust right now.
  virtual bool request_accessibility_trust() = 0;
  // The microphone authorisation code; none when the system offers no such status.
  [[nodiscard]] virtual std::optional<std::int64_t> microphone_status() const = 0;
  // Starts the system's microphone prompt (if undecided) and returns at once.
  virtual void request_microphone_access() = 0;
  // Starts the desktop's settings program at the page for `pane` and returns at
  // once, without waiting for it (it is reaped when it ends). Fails when the
  // desktop has no such program or it cannot be started.
  virtual Status open_settings(PermissionPane pane) = 0;
};

}  // namespace orvalquin::platform
