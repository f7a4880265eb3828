#include "platform/linux/ewmh_workspace.hpp"

#include <unistd.h>

#include <algorithm>

#include "platform/linux/x11_windows.hpp"
#include "support/log.hpp"

namespace orvalquin::linux_desktop {

std::optional<platform::RunningApp> EwmhWorkspace::frontmost_app() const {
  X11Display::Lock x(*display_);
  std::optional<Window> window = focused_client_window(x);
  if (loan_) window = loan_->judged_by(window);
  if (!window) return std::nullopt;
  const std::optional<pid_t> pid = window_pid(x, *window);
  if (!pid) {
    log::debug(kLogTarget, "workspace: the focused window {:#x} names no process", *window);
    return std::nullopt;
  }
  platform::RunningApp app;
  app.pid = *pid;
  if (auto klass = wm_class(x, *window)) app.bundle_id = klass->klass;
  return app;
}

bool EwmhWorkspace::activate(std::int32_t pid) {
  X11Display::Lock x(*display_);
  const bool managed = wm_check_window(x).has_value();
  // Top-most first: the window the user saw last of that application.
  std::vector<Window> windows;
  if (managed) {
    if (auto stacking = x.cardinals(x.root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW)) {
      windows.assign(stacking->rbegin(), stacking->rend());
    }
  }
  if (windows.empty()) windows = client_windows(x);
  auto it = std::find_if(windows.begin(), windows.end(), [&](Window w) { return window_pid(x, w) == pid; });
  if (it == windows.end()) return false;
  request_activation(x, *it);
  if (const int error = x.sync(); error != 0) {
    log::debug(kLogTarget, "workspace: activating pid {} failed (X error {})", pid, error);
  }
  return true;
}

std::int32_t EwmhWorkspace::own_pid() const { return static_cast<std::int32_t>(getpid()); }

}  // namespace orvalquin::linux_desktop
