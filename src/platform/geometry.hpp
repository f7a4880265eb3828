#pragma once
// Points, sizes and rectangles. Everything placed on the desktop — screens and their
// visible frames, the pointer, window frames and the positions windows are moved
// to — is in one convention, X's own: global logical points with the origin at the
// top left of the whole desktop (the root window), y growing downward.

#include <cstdint>

namespace orvalquin::platform {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
  double x = 0;  // left edge
  double y = 0;  // top edge
  double width = 0;
  double height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Window sizes and positions as the shell takes them: logical points; a position is
// the window's top left corner.
struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};
struct LogicalPosition {
  double x = 0;
  double y = 0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};
// What the shell reports of a window or monitor: device pixels.
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

}  // namespace orvalquin::platform
