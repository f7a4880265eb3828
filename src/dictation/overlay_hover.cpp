/*
 * Makes the overlay take the keyboard focus and change the cursor while the pointer is over it,
 * and lets other threads sleep until that may have changed. One HoverChanges object is shared by
 * the three hover handlers and the state registry; each handler announces to it after doing its
 * panel work, so a waiter that wakes finds the focus and cursor already switched. A separate
 * function compares the mouse position with the overlay's frame at the moment it is asked and
 * keeps nothing between calls.
 */
#include "dictation/overlay_hover.hpp"

#include <memory>

#include "app/context.hpp"
#include "dictation/overlay_key.hpp"
#include "support/log.hpp"

namespace orvalquin::overlay_hover {
namespace {
using app_context::kOverlayWindow;
}  // namespace

void on_pointer_enter(platform::OverlayPanel& panel, platform::Screens& screens) {
  // Permission comes before the request: the panel takes the focus only while allowed, so asking
  // first would meet a refusal.
  overlay_key::set_allow_key(panel, true);
  panel.take_focus(kOverlayWindow);
  screens.set_cursor(platform::CursorShape::PointingHand);
}

void on_pointer_exit(platform::OverlayPanel& panel, platform::Screens& screens) {
  // The reverse order of entering: the focus is let go while the panel may still hold it, then
  // refused again.
  panel.release_focus(kOverlayWindow);
  overlay_key::set_allow_key(panel, false);
  screens.set_cursor(platform::CursorShape::Arrow);
}

void HoverChanges::announce() {
  {
    // The count moves under the mutex that waiters hold while testing it, so a change cannot slip
    // in between their test and their sleep.
    std::lock_guard lock(mutex_);
    ++count_;
  }
  changed_.notify_all();
}

std::uint64_t HoverChanges::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

bool HoverChanges::wait_for_change(std::uint64_t seen, std::chrono::nanoseconds timeout, std::stop_token stop) const {
  std::unique_lock lock(mutex_);
  // A change made before the call counts too: if the caller read 4 and a crossing has since made
  // it 5, this returns true without sleeping.
  return changed_.wait_for(lock, stop, timeout, [&] { return count_ != seen; });
}

void install(platform::Platform& desktop) {
  const auto native = desktop.overlay.has_native_window(kOverlayWindow);
  // A failed query and a plain "no" are handled alike.
  if (!native || !*native) {
    log::warn(kLogTarget, "{}", kNoNativeWindowLine);
    return;
  }
  platform::OverlayPanel& panel = desktop.overlay;
  platform::Screens& screens = desktop.screens;
  auto changes = std::make_shared<HoverChanges>();
  platform::HoverHandlers handlers{
      .on_enter =
          [&panel, &screens, changes] {
            on_pointer_enter(panel, screens);
            changes->announce();
          },
      .on_exit =
          [&panel, &screens, changes] {
            on_pointer_exit(panel, screens);
            changes->announce();
          },
      .on_shown_or_hidden = [changes] { changes->announce(); },
  };
  if (auto installed = panel.install_hover_tracking(kOverlayWindow, std::move(handlers)); !installed) {
    log::warn(kLogTarget, "overlay_hover: hover tracking not installed: {}", installed.error());
    return;
  }
  // Registered only now: without the handlers nothing would be announced.
  (void)desktop.state.manage(std::move(changes));
  log::info(kLogTarget, "{}", kTrackingInstalledLine);
}

std::optional<bool> cursor_is_over_overlay_main(platform::Platform& desktop) {
  const auto visible = desktop.windows.is_visible(kOverlayWindow);
  if (!visible || !*visible) return std::nullopt;
  const std::optional<platform::Rect> frame = desktop.overlay.frame(kOverlayWindow);
  if (!frame) return std::nullopt;
  const std::optional<platform::Point> mouse = desktop.screens.mouse_location();
  if (!mouse) return std::nullopt;
  // With x 100 and width 160, a mouse at 100 or at 260 is still inside.
  return frame->x <= mouse->x && mouse->x <= frame->x + frame->width && frame->y <= mouse->y &&
         mouse->y <= frame->y + frame->height;
}

}  // namespace orvalquin::overlay_hover
