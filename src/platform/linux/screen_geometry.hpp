#pragma once
// X's screen geometry in points: X measures in pixels from the top left of the
// whole desktop, and so do the screens here, only divided by the scale. Docks and
// panels reserve strips at the desktop's edges (their struts); what a monitor
// keeps is its visible frame.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/screens.hpp"

namespace orvalquin::linux_desktop {

struct PixelRect {
  long x = 0;  // left, from the desktop's left edge
  long y = 0;  // top, from the desktop's top edge
  long width = 0;
  long height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

struct Monitor {
  PixelRect rect;
  bool primary = false;
};

// A reserved strip, as _NET_WM_STRUT_PARTIAL gives it: widths from each edge of
// the desktop and the range (inclusive) along that edge they cover.
struct Strut {
  long left = 0, right = 0, top = 0, bottom = 0;
  long left_start_y = 0, left_end_y = 0;
  long right_start_y = 0, right_end_y = 0;
  long top_start_x = 0, top_end_x = 0;
  long bottom_start_x = 0, bottom_end_x = 0;
};

// A strut from a _NET_WM_STRUT_PARTIAL value (12 numbers) or a legacy _NET_WM_STRUT
// (4 numbers, covering the whole edge); none for any other length.
std::optional<Strut> strut_from_property(std::span<const long> values, long desktop_width, long desktop_height);

// What is left of `monitor` once the strips the struts reserve are taken away.
PixelRect visible_area(const PixelRect& monitor, std::span<const Strut> struts, long desktop_width,
                       long desktop_height);

// The screens, primary first (the first monitor when none is marked), frames and
// visible frames in points.
std::vector<platform::ScreenInfo> screens_in_points(std::span<const Monitor> monitors, std::span<const Strut> struts,
                                                    long desktop_width, long desktop_height, double scale);

// A desktop pixel position in points.
platform::Point point_in_points(long x, long y, double scale);

// The scale from the X resources (Xft.dpi / 96); 1 without a usable value.
double scale_from_resources(std::string_view resources);

}  // namespace orvalquin::linux_desktop
