#pragma once
// The overlay as a floating panel: it floats above other windows on every
// workspace, does not take the keyboard focus from the user's application unless
// allowed, and reports the pointer entering and leaving it. Main thread only.
// Linux: GTK window hints (keep-above, sticky, skip taskbar/pager, notification
// type hint) with `accept-focus` switched by the focus permission.

#include <functional>
#include <optional>
#include <string_view>

#include "platform/geometry.hpp"
#include "support/error.hpp"

namespace orvalquin::platform {

// What a window becomes when it is made a panel.
struct PanelStyle {
  bool keep_above = true;      // above ordinary windows
  bool all_workspaces = true;  // on every workspace
  bool skip_taskbar = true;    // in no taskbar, pager or window cycle
  bool takes_focus = false;    // takes the keyboard focus when shown or clicked
};

// How high the panel floats once the application is up.
struct PanelLevel {
  bool keep_above = true;
  bool all_workspaces = true;
  bool pointer_motion = true;  // the page keeps receiving pointer motion
};

struct HoverHandlers {
  std::function<void()> on_enter;  // the pointer entered the panel
  std::function<void()> on_exit;   // the pointer left it
  // The panel was shown or hidden (may be empty). Together with the crossings,
  // which the desktop also sends when the panel appears, moves or grows under a
  // pointer that stays still, these are every change of whether the pointer is
  // over the visible panel.
  std::function<void()> on_shown_or_hidden{};
};

class OverlayPanel {
 public:
  virtual ~OverlayPanel() = default;
  // Turns the window `label` into a panel with `style`.
  virtual Status convert_to_panel(std::string_view label, const PanelStyle& style) = 0;
  // Whether the window was turned into a panel.
  [[nodiscard]] virtual bool panel_exists(std::string_view label) const = 0;
  // Whether the window has a native window behind it yet; an error when it cannot be asked.
  virtual Result<bool> has_native_window(std::string_view label) const = 0;
  // Reports the pointer entering and leaving the panel, also while this application
  // is inactive; pointer motion keeps reaching the web page meanwhile.
  virtual Status install_hover_tracking(std::string_view label, HoverHandlers handlers) = 0;
  // From now on the panel takes the keyboard focus only while allowed (initially not).
  virtual Status install_focus_guard(std::string_view label) = 0;
  virtual void set_focus_allowed(std::string_view label, bool allowed) = 0;
  // Gives the panel the keyboard focus (unless the guard refuses it) / lets it go.
  virtual void take_focus(std::string_view label) = 0;
  virtual void release_focus(std::string_view label) = 0;
  [[nodiscard]] virtual bool has_focus(std::string_view label) const = 0;
  virtual Status set_level(std::string_view label, const PanelLevel& level) = 0;
  // The window's frame in global points; none without a native window.
  [[nodiscard]] virtual std::optional<Rect> frame(std::string_view label) const = 0;
};

}  // namespace orvalquin::platform
