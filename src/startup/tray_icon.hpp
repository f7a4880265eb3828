#pragma once
// The tray icon's artwork, built into the program.

#include <cstdint>
#include <span>

namespace orvalquin::tray {

// A 44 x 44 pixel PNG, 8-bit RGBA, black on a transparent background.
std::span<const std::uint8_t> icon_png();
// The same drawing in white, for a dark tray panel.
std::span<const std::uint8_t> icon_png_for_dark_panel();

}  // namespace orvalquin::tray
