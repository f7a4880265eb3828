#pragma once
// The tray icon's artwork, built into the program.

#include <cstdint>
#include <span>

namespace orvalquin::tray {

// A 44 x 44 pixel PNG, 8-bit RGBA, black on a transparent background.
std::span<const std::uint8_t> icon_png();

}  // namespace orvalquin::tray
