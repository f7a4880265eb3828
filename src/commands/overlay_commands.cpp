/*
 * Applies the overlay page's requests to its native window: size and position, visibility, key
 * status and cursor. Window changes first check that the overlay exists, and key changes are
 * passed on to overlay_key. Only the cursor keeps state here, in one process-wide flag that pairs
 * pushes with pops.
 */
#include "commands/overlay_commands.hpp"

#include <algorithm>
#include <atomic>

#include "app/context.hpp"
#include "dictation/context.hpp"
#include "dictation/overlay_key.hpp"
#include "dictation/overlay_placement.hpp"
#include "support/log.hpp"

namespace orvalquin::commands {
namespace {

constexpr std::string_view kTarget = "orvalquin_lib::commands";
using app_context::kOverlayWindow;

// Whether this command has the pointing hand pushed. Written on the main thread only.
std::atomic<bool> PUSHED{false};

// The lower bound first, then the upper one.
double bounded(double value, double low, double high) { return std::min(std::max(value, low), high); }

}  // namespace

void resize_overlay(platform::Platform& app, double width, double height, std::optional<double> shadow_down,
                    std::optional<double> shadow_up) {
  platform::Windows& windows = app.windows;
  if (!windows.has_window(kOverlayWindow)) return;
  const double w = bounded(width, kOverlayMinWidth, kOverlayMaxSide);
  const double h = bounded(height, kOverlayMinHeight, kOverlayMaxSide);
  const double down = bounded(shadow_down.value_or(0), 0, kOverlayMaxShadow);
  const double up = bounded(shadow_up.value_or(0), 0, kOverlayMaxShadow);
  (void)windows.set_size(kOverlayWindow, {w, h});

  const auto screen = context::cursor_screen(app.screens);
  if (!screen) return;
  // Centring uses the clamped width: on a screen 1440 wide starting at x = 0, a width of 400 gives
  // left = 520.
  const double left = screen->x + (screen->width - w) / 2;
  // With y = 0, height 900, no inset, h = 100, down = 20 and up = 10, the top is 830 less the gap.
  const double top = screen->y + screen->height - screen->bottom_inset - overlay_placement::kBottomGap - h + down + up;
  (void)windows.set_position(kOverlayWindow, {left, top});
}

void set_overlay_visible(platform::Platform& app, bool visible) {
  if (!app.windows.has_window(kOverlayWindow)) return;
  (void)(visible ? app.windows.show(kOverlayWindow) : app.windows.hide(kOverlayWindow));
}

void panel_become_key(platform::Platform& app) { overlay_key::become_key(app.overlay); }

void panel_resign_key(platform::Platform& app) { overlay_key::resign_key(app.overlay); }

void set_overlay_cursor(platform::Platform& app, bool pointer) {
  // The flag holds the last request that took effect, so true, true, false makes one push and one
  // pop.
  if (pointer == PUSHED.load()) return;
  if (pointer) {
    // A desktop without the shape changes nothing, and nothing is owed a pop.
    if (!app.screens.push_cursor(platform::CursorShape::PointingHand)) return;
    // Set only after a successful push; set earlier, a refused push would later lead to a pop of
    // another owner's cursor.
    PUSHED = true;
    log::debug(kTarget, "overlay cursor → pointer");
    return;
  }
  app.screens.pop_cursor();
  PUSHED = false;
  log::debug(kTarget, "overlay cursor → arrow (pop)");
}

}  // namespace orvalquin::commands
