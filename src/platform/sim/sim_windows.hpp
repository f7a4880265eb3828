#pragma once
// The simulated windows: state by label, the overlay's panel state with them
// (panels are windows), and the user's actions on them (closing, hovering).

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/overlay_panel.hpp"
#include "platform/sim/sim_shell.hpp"
#include "platform/windows.hpp"

namespace orvalquin::sim {

using platform::LogicalPosition;
using platform::LogicalSize;

struct SimWindow {
  platform::WindowDef def;
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  bool always_on_top = false;
  LogicalPosition position;  // the top left corner, global logical points
  LogicalSize size;
  double scale = 1;
  bool size_readable = true;  // false: outer_size and scale_factor fail
  bool ops_fail = false;      // every show/hide/move/… request fails
  // Panel state.
  bool is_panel = false;
  platform::PanelStyle style;
  bool native_window = true;
  bool hover_installed = false;
  bool focus_guard = false;
  bool focus_allowed = false;
  bool panel_focused = false;
  std::optional<platform::PanelLevel> level;
};

class SimWindows final : public platform::Windows, public platform::OverlayPanel {
 public:
  SimWindows(SimJournal& journal, SimEventLoop& loop) : journal_(journal), loop_(loop) {}

  // --- Windows ---
  void set_event_handler(platform::WindowEventHandler handler) override;
  [[nodiscard]] bool has_window(std::string_view label) const override;
  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status unminimize(std::string_view label) override;
  Status set_focus(std::string_view label) override;
  Status close(std::string_view label) override;
  Status start_dragging(std::string_view label) override;
  Result<bool> is_visible(std::string_view label) const override;
  Result<bool> is_focused(std::string_view label) const override;
  Result<platform::PhysicalSize> outer_size(std::string_view label) const override;
  Result<double> scale_factor(std::string_view label) const override;
  Status set_size(std::string_view label, LogicalSize size) override;
  Status set_position(std::string_view label, LogicalPosition position) override;
  Status set_always_on_top(std::string_view label, bool on_top) override;

  // --- OverlayPanel ---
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

  // --- scripting ---
  // Creates a window as the loop does when it starts, noting "window:<label>:<shown|hidden>".
  void open(const platform::WindowDef& def);
  // Creates a window without a note (for tests that do not run the loop).
  void add_window(const platform::WindowDef& def);
  [[nodiscard]] std::optional<SimWindow> window(std::string_view label) const;
  template <class F>
  void with_window(std::string_view label, F&& fn) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it != windows_.end()) std::forward<F>(fn)(it->second);
  }
  void set_panel_conversion_fails(bool fails);

  // User actions, delivered on the main thread.
  void request_close(std::string_view label);
  void pointer_enters(std::string_view label);
  void pointer_leaves(std::string_view label);

 private:
  Status window_op(std::string_view label, const char* what, const std::function<void(SimWindow&)>& change);
  void create_locked(const platform::WindowDef& def);
  void pointer_crosses(std::string_view label, bool enters);
  // Runs the panel's show/hide handler on the loop, as the desktop reports it.
  void shown_or_hidden(std::string_view label);

  SimJournal& journal_;
  SimEventLoop& loop_;
  mutable std::mutex mutex_;
  std::map<std::string, SimWindow, std::less<>> windows_;
  platform::WindowEventHandler event_handler_;
  std::map<std::string, platform::HoverHandlers, std::less<>> hover_;
  bool panel_fails_ = false;
};

}  // namespace orvalquin::sim
