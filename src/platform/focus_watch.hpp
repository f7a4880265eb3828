#pragma once
// Announcements that what the trackers read from other applications may have
// changed: another window came to the front, the keyboard focus moved, a text
// selection changed. A reader that remembers the count it last asked at reads
// the desktop again only when the count has moved, instead of on every tick.

#include <cstdint>
#include <optional>

namespace orvalquin::platform {

class FocusWatch {
 public:
  virtual ~FocusWatch() = default;
  // A count that grows with every announced change; none while this desktop
  // cannot announce them all (then read on every tick). Callable from any thread.
  [[nodiscard]] virtual std::optional<std::uint64_t> changes() const = 0;
};

}  // namespace orvalquin::platform
