#pragma once
// When the overlay panel may take the keyboard focus ("become key"). By default it
// never does, so showing it or clicking near it never takes the focus from the
// application the user dictates into; it may while the pointer is over it (the
// hover handlers) or while the user interface asks (panel_become_key), so that
// its transform menu can take typed input.
//
// ALLOW_KEY is one process-wide flag, written on the main thread only; the panel
// port's focus guard enforces it.

#include <string_view>

#include "platform/overlay_panel.hpp"

namespace orvalquin::overlay_key {

inline constexpr std::string_view kLogTarget = "orvalquin_lib::overlay_key";
inline constexpr std::string_view kGuardInstalledLine = "overlay_key: focus guard installed (default = refuse focus)";
inline constexpr std::string_view kNotAPanelLine = "overlay_key: overlay is not a panel — focus override skipped";

// Installs the focus guard after which the overlay panel takes the focus only
// while allowed. A missing panel leaves the default behaviour, with a warning.
void install(platform::OverlayPanel& panel);

// Whether the overlay panel may take the keyboard focus now (ALLOW_KEY).
bool can_become_key();

// Sets ALLOW_KEY and hands it to the panel.
void set_allow_key(platform::OverlayPanel& panel, bool allowed);

// The user interface asks for the keyboard: allow, then focus the panel.
void become_key(platform::OverlayPanel& panel);
// ... and gives it back: the panel lets the focus go, then it is refused again.
void resign_key(platform::OverlayPanel& panel);

}  // namespace orvalquin::overlay_key
