#pragma once
// The overlay page drives its own window: its size (placed bottom-centre on the
// screen under the pointer), its visibility, the key window while the transform
// menu takes typing, and the pointing-hand cursor over the pill. All on the main
// thread; none fails, and a missing window or panel leaves things as they are.

#include <optional>

#include "platform/platform.hpp"

namespace orvalquin::commands {

// The bounds the page's measurements are held to, in points.
inline constexpr double kOverlayMinWidth = 40;
inline constexpr double kOverlayMinHeight = 16;
inline constexpr double kOverlayMaxSide = 900;
inline constexpr double kOverlayMaxShadow = 120;

// Clamps the size and the shadow margins below and above the content (absent:
// 0), sizes `overlay`, then puts it bottom-centre on the screen under the pointer
// (or the first screen); the margins move it down by their sum, so the visible
// pill keeps its place above the bottom edge. Without a readable screen only the
// size changes.
void resize_overlay(platform::Platform& app, double width, double height, std::optional<double> shadow_down,
                    std::optional<double> shadow_up);

// Shows or hides `overlay`; neither moves it nor changes the key permission.
void set_overlay_visible(platform::Platform& app, bool visible);

// Allows the panel to become key, then makes it key (when there is a panel).
void panel_become_key(platform::Platform& app);
// The panel resigns key (when there is one), then key is refused again.
void panel_resign_key(platform::Platform& app);

// Pushes the pointing hand (true) or pops it (false). Pushes and pops stay paired
// across calls: a repeated request is a no-op, and nothing is popped that this
// command did not push.
void set_overlay_cursor(platform::Platform& app, bool pointer);

}  // namespace orvalquin::commands
