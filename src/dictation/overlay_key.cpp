/*
 * Keeps one process-wide flag for whether the overlay may take the keyboard focus and passes each
 * change on to the panel. Taking the focus sets the flag first; giving it up clears the flag last,
 * so the panel is never asked to focus while refused.
 */
#include "dictation/overlay_key.hpp"

#include <atomic>

#include "app/context.hpp"
#include "support/log.hpp"

namespace orvalquin::overlay_key {
namespace {

using app_context::kOverlayWindow;

// Main thread writes it; the atomic only keeps a read from another thread defined.
std::atomic<bool> ALLOW_KEY{false};

}  // namespace

void install(platform::OverlayPanel& panel) {
  if (!panel.panel_exists(kOverlayWindow)) {
    log::warn(kLogTarget, "{}", kNotAPanelLine);
    return;
  }
  if (auto installed = panel.install_focus_guard(kOverlayWindow); !installed) {
    log::warn(kLogTarget, "overlay_key: focus guard not installed on the panel — override skipped: {}",
              installed.error());
    return;
  }
  // The guard starts from the flag's present value, so a permission given before installation is
  // not lost.
  panel.set_focus_allowed(kOverlayWindow, ALLOW_KEY.load());
  log::info(kLogTarget, "{}", kGuardInstalledLine);
}

bool can_become_key() { return ALLOW_KEY.load(); }

void set_allow_key(platform::OverlayPanel& panel, bool allowed) {
  ALLOW_KEY.store(allowed);
  panel.set_focus_allowed(kOverlayWindow, allowed);
}

void become_key(platform::OverlayPanel& panel) {
  set_allow_key(panel, true);
  if (panel.panel_exists(kOverlayWindow)) panel.take_focus(kOverlayWindow);
}

void resign_key(platform::OverlayPanel& panel) {
  // A missing panel skips only the focus call; the flag is still cleared below.
  if (panel.panel_exists(kOverlayWindow)) panel.release_focus(kOverlayWindow);
  set_allow_key(panel, false);
}

}  // namespace orvalquin::overlay_key
