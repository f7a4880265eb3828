#pragma once
// Struts as the tests of screen geometry and overlay placement lay out their docks.

#include "platform/linux/screen_geometry.hpp"

namespace orvalquin::linux_desktop {

// A dock's strut: reserved from the bottom of the whole desktop, over the columns from_x…to_x.
inline Strut bottom_strut(long height, long from_x, long to_x) {
  Strut s;
  s.bottom = height;
  s.bottom_start_x = from_x;
  s.bottom_end_x = to_x;
  return s;
}

}  // namespace orvalquin::linux_desktop
