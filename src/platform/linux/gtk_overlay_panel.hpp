#pragma once
// The overlay as a floating panel on a GTK desktop: window-manager hints that keep
// it above other windows on every workspace, out of the taskbar and pager, and
// away from the keyboard focus unless the focus permission allows it; the pointer
// entering and leaving it; its frame in screen points.
//
// Panels are windows of the shell, found by label through `WindowLookup`; a call
// on a label the shell has no window for fails and says so.

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/overlay_panel.hpp"

namespace orvalquin::linux_desktop {

class PanelFocusLoan;

// The GTK window of a label; null when there is none.
using WindowLookup = std::function<GtkWindow*(std::string_view label)>;

// Makes `window` a panel as `style` says: kept above, on every workspace, skipped
// by taskbars and pagers, a notification window (which window managers neither
// focus nor decorate), not focused when shown and not focusable until allowed.
void make_floating_panel(GtkWindow* window, const platform::PanelStyle& style = {});

// Whether the panel may take the keyboard focus.
void set_panel_focusable(GtkWindow* window, bool allowed);

// The window's frame (decorations included) in global points from the top left of
// the desktop; none before it is realized.
std::optional<platform::Rect> panel_frame(GtkWindow* window);

class GtkOverlayPanel final : public platform::OverlayPanel {
 public:
  explicit GtkOverlayPanel(WindowLookup window_of = {}) : window_of_(std::move(window_of)) {}

  // Where a panel that takes the focus notes whom it took it from, so that the
  // focus goes back there when the panel lets it go (none: it stays).
  void lend_focus_through(std::shared_ptr<PanelFocusLoan> loan) { loan_ = std::move(loan); }

  Status convert_to_panel(std::string_view label, const platform::PanelStyle& style) override;
  [[nodiscard]] bool panel_exists(std::string_view label) const override;
  Result<bool> has_native_window(std::string_view label) const override;
  Status install_hover_tracking(std::string_view label, platform::HoverHandlers handlers) override;
  Status install_focus_guard(std::string_view label) override;
  void set_focus_allowed(std::string_view label, bool allowed) override;
  void take_focus(std::string_view label) override;
  void release_focus(std::string_view label) override;
  [[nodiscard]] bool has_focus(std::string_view label) const override;
  Status set_level(std::string_view label, const platform::PanelLevel& level) override;
  [[nodiscard]] std::optional<platform::Rect> frame(std::string_view label) const override;

 private:
  struct Panel {
    bool focus_guard = false;
    bool focus_allowed = false;
    std::unique_ptr<platform::HoverHandlers> hover;  // the signal handlers' data
  };
  Result<GtkWindow*> window(std::string_view what, std::string_view label) const;

  WindowLookup window_of_;
  std::shared_ptr<PanelFocusLoan> loan_;
  std::map<std::string, Panel, std::less<>> panels_;  // main thread only
};

}  // namespace orvalquin::linux_desktop
