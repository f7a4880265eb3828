#pragma once
// Screens, the mouse and the cursor, in global points with the origin at the top
// left of the desktop (y grows downward). The first screen is the primary one.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.hpp"
#include "support/error.hpp"

namespace orvalquin::platform {

struct ScreenInfo {
  Rect frame{};
  Rect visible_frame{};  // the frame without dock/panels (struts on Linux)
  double backing_scale = 1;
  friend bool operator==(const ScreenInfo&, const ScreenInfo&) = default;
};

// The primary monitor as windows are sized on it: device pixels and the scale.
struct Monitor {
  std::string name;
  PhysicalSize size;
  double scale_factor = 1;
};

enum class CursorShape : std::uint8_t { Arrow, PointingHand };

class Screens {
 public:
  virtual ~Screens() = default;
  // The mouse location; none when it cannot be read.
  [[nodiscard]] virtual std::optional<Point> mouse_location() const = 0;
  // Every screen, primary first; empty when none can be read.
  [[nodiscard]] virtual std::vector<ScreenInfo> screens() const = 0;
  // The primary monitor in device pixels; none when the desktop reports none.
  [[nodiscard]] virtual Result<std::optional<Monitor>> primary_monitor() const = 0;
  // Cursor work runs on the main thread.
  // Pushes `shape` on the cursor stack and shows it; false when the shape is not available.
  virtual bool push_cursor(CursorShape shape) = 0;
  // Restores the cursor from before the last push.
  virtual void pop_cursor() = 0;
  virtual void set_cursor(CursorShape shape) = 0;
};

}  // namespace orvalquin::platform
