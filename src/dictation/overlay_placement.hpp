#pragma once
// Where the overlay panel sits: centred at the bottom of the screen the user
// works on, a small gap above that screen's visible area (above the dock or a
// bottom panel), and how it is raised above ordinary windows at start-up.
//
// Placement goes through the window operations and may run on any
// thread. Every failure in placement is silent: the overlay stays where it was.

#include <string_view>

#include "dictation/context.hpp"
#include "platform/platform.hpp"

namespace orvalquin::overlay_placement {

inline constexpr std::string_view kLogTarget = "orvalquin_lib::dictation";
inline constexpr std::string_view kNoNativeWindowLine = "promote_overlay_window_level: native window unavailable";
// What the start-up steps log when there is no overlay window to place or raise.
inline constexpr std::string_view kNoOverlayToPlaceLine = "position_overlay_window: overlay not found";
inline constexpr std::string_view kNoOverlayToRaiseLine = "promote_overlay_window_level: overlay window not found";
inline constexpr std::string_view kLevelAppliedLine =
    "overlay window: level=keep-above, all workspaces, pointer motion=YES";

// The size assumed when the window's own cannot be read, in points.
inline constexpr double kFallbackWidth = 160;
inline constexpr double kFallbackHeight = 36;
// Between the overlay's bottom edge and the bottom of the visible area, in points.
inline constexpr double kBottomGap = 12;

// Places the window `label` bottom-centre on `screen`.
void position_overlay_on_screen(platform::Windows& windows, std::string_view label,
                                const context::CursorScreen& screen);

// Places the window `label` bottom-centre on the screen under the mouse, or on the
// primary monitor when that screen cannot be read.
void position_overlay(platform::Windows& windows, const platform::Screens& screens, std::string_view label);

// Start-up: places `overlay` and keeps it above other windows.
void position_overlay_window(platform::Platform& desktop);

// Start-up: keeps `overlay` above other windows, on every workspace, receiving
// pointer motion.
void promote_overlay_window_level(platform::Platform& desktop);

}  // namespace orvalquin::overlay_placement
