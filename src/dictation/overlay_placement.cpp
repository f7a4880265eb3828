/*
 * Computes a bottom-centre position for a window in points and raises the overlay above other
 * windows. Sizes read from the desktop are divided by a scale factor first, and each unreadable
 * value has a substitute, so placement gives up only when neither the cursor's screen nor a
 * primary monitor is found.
 */
#include "dictation/overlay_placement.hpp"

#include <cmath>
#include <optional>

#include "app/context.hpp"
#include "support/log.hpp"

namespace orvalquin::overlay_placement {
namespace {

using app_context::kOverlayWindow;

// A scale that can divide: a desktop that reports 0 or garbage gets none.
std::optional<double> usable_scale(double scale) {
  // The finite test is needed as well as the sign test: NaN compares false with everything, so
  // `scale <= 0` alone would let it through.
  if (!std::isfinite(scale) || scale <= 0) return std::nullopt;
  return scale;
}

std::optional<double> window_scale(const platform::Windows& windows, std::string_view label) {
  const auto scale = windows.scale_factor(label);
  if (!scale) return std::nullopt;
  return usable_scale(*scale);
}

// The window's outer size in points, or the fallback size when it cannot be read.
platform::LogicalSize overlay_size(const platform::Windows& windows, std::string_view label, double scale) {
  const auto size = windows.outer_size(label);
  if (!size) return {kFallbackWidth, kFallbackHeight};
  // An outer width of 320 at scale 2 becomes 160 points. The scale must be non-zero, which the
  // callers ensure through usable_scale or a fallback.
  return {size->width / scale, size->height / scale};
}

}  // namespace

void position_overlay_on_screen(platform::Windows& windows, std::string_view label,
                                const context::CursorScreen& screen) {
  const double scale = window_scale(windows, label).value_or(1.0);
  const platform::LogicalSize size = overlay_size(windows, label, scale);
  // Half of the spare width goes on each side: on a screen at x 0 that is 1440 wide, a window of
  // 160 starts at 640.
  const double x = screen.x + (screen.width - size.width) * 0.5;
  // The position is the window's top edge, counted downwards. With y 0, height 900, window height
  // 36 and bottom inset 70 it is 900 - 36 - (70 + 12) = 782, which puts the lower edge at 818.
  const double y = screen.y + screen.height - size.height - (screen.bottom_inset + kBottomGap);
  (void)windows.set_position(label, {x, y});
}

void position_overlay(platform::Windows& windows, const platform::Screens& screens, std::string_view label) {
  if (const auto screen = context::cursor_screen(screens)) {
    position_overlay_on_screen(windows, label, *screen);
    return;
  }
  // Only the primary monitor's size is known here, not its place: it is taken to
  // be at the desktop's top left.
  const auto monitor = screens.primary_monitor();
  if (!monitor || !*monitor) return;
  const double monitor_scale = usable_scale((*monitor)->scale_factor).value_or(1.0);
  const double monitor_width = (*monitor)->size.width / monitor_scale;
  const double monitor_height = (*monitor)->size.height / monitor_scale;

  // The monitor's scale is a closer guess than 1.0 when the window's own cannot be read.
  const double scale = window_scale(windows, label).value_or(monitor_scale);
  const platform::LogicalSize size = overlay_size(windows, label, scale);
  double bottom_margin = kBottomGap;
  // The screens may have become readable meanwhile.
  if (const auto now = context::cursor_screen(screens)) bottom_margin += now->bottom_inset;

  const double x = (monitor_width - size.width) * 0.5;
  const double y = monitor_height - (size.height + bottom_margin);
  (void)windows.set_position(label, {x, y});
}

void position_overlay_window(platform::Platform& desktop) {
  if (!desktop.windows.has_window(kOverlayWindow)) {
    log::warn(kLogTarget, "{}", kNoOverlayToPlaceLine);
    return;
  }
  position_overlay(desktop.windows, desktop.screens, kOverlayWindow);
  (void)desktop.windows.set_always_on_top(kOverlayWindow, true);
}

void promote_overlay_window_level(platform::Platform& desktop) {
  if (!desktop.windows.has_window(kOverlayWindow)) {
    log::warn(kLogTarget, "{}", kNoOverlayToRaiseLine);
    return;
  }
  const auto native = desktop.overlay.has_native_window(kOverlayWindow);
  // Having a window is not enough: the level is set on the native one, which may be unreadable or
  // absent.
  if (!native || !*native) {
    log::warn(kLogTarget, "{}", kNoNativeWindowLine);
    return;
  }
  if (auto raised = desktop.overlay.set_level(kOverlayWindow, platform::PanelLevel{}); !raised) {
    log::warn(kLogTarget, "promote_overlay_window_level: window level not applied: {}", raised.error());
    return;
  }
  log::info(kLogTarget, "{}", kLevelAppliedLine);
}

}  // namespace orvalquin::overlay_placement
