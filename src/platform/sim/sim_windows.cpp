/*
 * Keeps simulated windows in a map by label and applies the program's requests and the user's
 * actions to them. Requests change the state at once under mutex_, and many of them are noted in
 * the journal. Whatever must reach a handler goes through the loop's deliver instead: the closure
 * copies the handler out under mutex_ and calls it after letting go, so a handler may call back
 * into this class. Panel state lives in the same window records, while hover handlers have a map
 * of their own.
 */
#include "platform/sim/sim_windows.hpp"

#include <cmath>

namespace orvalquin::sim {

// The caller holds mutex_. A label already in use gets a fresh record, so its panel state,
// position and scale go back to the defaults.
void SimWindows::create_locked(const platform::WindowDef& def) {
  SimWindow w;
  w.def = def;
  w.visible = def.visible;
  w.always_on_top = def.always_on_top;
  w.size = {def.width, def.height};
  windows_.insert_or_assign(def.label, std::move(w));
}

void SimWindows::open(const platform::WindowDef& def) {
  {
    std::lock_guard lock(mutex_);
    create_locked(def);
  }
  journal_.note("window:" + def.label + (def.visible ? ":shown" : ":hidden"));
}

void SimWindows::add_window(const platform::WindowDef& def) {
  std::lock_guard lock(mutex_);
  create_locked(def);
}

std::optional<SimWindow> SimWindows::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

void SimWindows::set_event_handler(platform::WindowEventHandler handler) {
  journal_.note("window-event-handler");
  std::lock_guard lock(mutex_);
  event_handler_ = std::move(handler);
}

bool SimWindows::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

// The common path of the plain requests. An unknown label or ops_fail returns before the note and
// the change, so the journal lists just the requests that took effect, such as "show:main". The
// change runs under mutex_, which is not recursive, so it must touch nothing but the window it is
// given.
Status SimWindows::window_op(std::string_view label, const char* what, const std::function<void(SimWindow&)>& change) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return failf("no window '{}'", label);
  if (it->second.ops_fail) return failf("{} '{}' failed", what, label);
  journal_.note(fmt::format("{}:{}", what, label));
  change(it->second);
  return ok();
}

Status SimWindows::show(std::string_view label) {
  OQ_TRY(window_op(label, "show", [](SimWindow& w) { w.visible = true; }));
  // Must come after window_op has released mutex_: on the main thread the closure runs at once and
  // locks it again. The handler is told even if the window was already visible.
  shown_or_hidden(label);
  return ok();
}
Status SimWindows::hide(std::string_view label) {
  OQ_TRY(window_op(label, "hide", [](SimWindow& w) {
    w.visible = false;
    w.focused = false;
  }));
  shown_or_hidden(label);
  return ok();
}
Status SimWindows::unminimize(std::string_view label) {
  return window_op(label, "unminimize", [](SimWindow& w) { w.minimized = false; });
}
// Does not go through window_op, because the other windows have to lose the focus under the same
// lock. An unknown label or a failing window returns before the loop, leaving the focus where it
// was.
Status SimWindows::set_focus(std::string_view label) {
  // Focus goes to one window at a time.
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return failf("no window '{}'", label);
  if (it->second.ops_fail) return failf("focus '{}' failed", label);
  journal_.note(fmt::format("focus:{}", label));
  for (auto& [name, w] : windows_) w.focused = false;
  it->second.focused = true;
  return ok();
}
Status SimWindows::set_size(std::string_view label, LogicalSize size) {
  return window_op(label, "resize", [size](SimWindow& w) { w.size = size; });
}
Status SimWindows::set_position(std::string_view label, LogicalPosition position) {
  return window_op(label, "move", [position](SimWindow& w) { w.position = position; });
}
Status SimWindows::set_always_on_top(std::string_view label, bool on_top) {
  return window_op(label, "always-on-top", [on_top](SimWindow& w) { w.always_on_top = on_top; });
}

// Takes the same path as a user's close, so success means the request was made, not that the
// window is gone: the event handler may prevent it, and off the main thread it waits in the queue.
Status SimWindows::close(std::string_view label) {
  if (!has_window(label)) return failf("no window '{}'", label);
  request_close(label);
  return ok();
}

Status SimWindows::start_dragging(std::string_view label) {
  return window_op(label, "drag", [](SimWindow& /*w*/) {});
}

Result<bool> SimWindows::is_focused(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return failf("no window '{}'", label);
  return it->second.focused;
}

Result<bool> SimWindows::is_visible(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return failf("no window '{}'", label);
  return it->second.visible;
}

Result<platform::PhysicalSize> SimWindows::outer_size(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return failf("no window '{}'", label);
  const SimWindow& w = it->second;
  if (!w.size_readable) return failf("outer size of '{}' unavailable", label);
  // Logical size times scale, rounded to the nearest pixel: a width of 333 at scale 1.25 is 416.25
  // and gives 416.
  return platform::PhysicalSize{static_cast<std::uint32_t>(std::lround(w.size.width * w.scale)),
                                static_cast<std::uint32_t>(std::lround(w.size.height * w.scale))};
}

Result<double> SimWindows::scale_factor(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return failf("no window '{}'", label);
  if (!it->second.size_readable) return failf("scale factor of '{}' unavailable", label);
  return it->second.scale;
}

void SimWindows::request_close(std::string_view label) {
  // The label is copied into a string because the closure may run after the caller's view has
  // expired.
  loop_.deliver([this, label = std::string(label)] {
    platform::WindowEventHandler handler;
    {
      std::lock_guard lock(mutex_);
      // The window may have gone while the closure was queued. Of two queued closes, the second
      // ends here if the first went through, so the handler hears of one destruction.
      if (!windows_.contains(label)) return;
      handler = event_handler_;
    }
    platform::WindowEvent event{platform::WindowEventKind::CloseRequested};
    if (handler) handler(label, event);
    // The handler keeps the window open by setting this flag on the event; without a handler the
    // close goes ahead.
    if (event.close_prevented) return;
    {
      std::lock_guard lock(mutex_);
      windows_.erase(label);
    }
    journal_.note("destroyed:" + label);
    platform::WindowEvent destroyed{platform::WindowEventKind::Destroyed};
    // Sent after the erase, so a handler that asks has_window for this label gets false.
    if (handler) handler(label, destroyed);
  });
}

// ---------------------------------------------------------------------------
// Overlay panel

Status SimWindows::convert_to_panel(std::string_view label, const platform::PanelStyle& style) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return failf("no window '{}'", label);
  // Comes before the note and the changes, so a refused conversion leaves the window and the
  // journal as they were.
  if (panel_fails_) return fail("panel conversion refused");
  journal_.note(fmt::format("panel:{}", label));
  it->second.is_panel = true;
  it->second.style = style;
  return ok();
}

bool SimWindows::panel_exists(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.is_panel;
}

Result<bool> SimWindows::has_native_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return failf("no window '{}'", label);
  return it->second.native_window;
}

// Needs a native window but not a panel. Installing again for the same label replaces the earlier
// handlers.
Status SimWindows::install_hover_tracking(std::string_view label, platform::HoverHandlers handlers) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end() || !it->second.native_window) return failf("no native window for '{}'", label);
  it->second.hover_installed = true;
  hover_.insert_or_assign(std::string(label), std::move(handlers));
  return ok();
}

// The window must have been through convert_to_panel first. The guard affects later take_focus
// calls and does not remove a focus already held.
Status SimWindows::install_focus_guard(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end() || !it->second.is_panel) return failf("'{}' is not a panel", label);
  it->second.focus_guard = true;
  return ok();
}

// Changes the permission alone: a panel that has the focus keeps it until release_focus.
void SimWindows::set_focus_allowed(std::string_view label, bool allowed) {
  with_window(label, [allowed](SimWindow& w) { w.focus_allowed = allowed; });
}

// A refusal, an unknown label and a plain window all pass silently, so the caller has to ask
// has_focus for the outcome. This is panel_focused, kept apart from the focus that set_focus
// gives.
void SimWindows::take_focus(std::string_view label) {
  with_window(label, [](SimWindow& w) {
    // With the guard installed the panel refuses the focus unless allowed.
    if (w.is_panel && (!w.focus_guard || w.focus_allowed)) w.panel_focused = true;
  });
}

void SimWindows::release_focus(std::string_view label) {
  with_window(label, [](SimWindow& w) { w.panel_focused = false; });
}

bool SimWindows::has_focus(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.panel_focused;
}

Status SimWindows::set_level(std::string_view label, const platform::PanelLevel& level) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end() || !it->second.native_window) return failf("no native window for '{}'", label);
  it->second.level = level;
  return ok();
}

// In logical points, unlike outer_size: a 400 by 300 window at scale 2 has a frame of 400 by 300
// and an outer size of 800 by 600.
std::optional<platform::Rect> SimWindows::frame(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end() || !it->second.native_window) return std::nullopt;
  const SimWindow& w = it->second;
  return platform::Rect{w.position.x, w.position.y, w.size.width, w.size.height};
}

void SimWindows::pointer_enters(std::string_view label) { pointer_crosses(label, true); }

void SimWindows::pointer_leaves(std::string_view label) { pointer_crosses(label, false); }

void SimWindows::shown_or_hidden(std::string_view label) {
  loop_.deliver([this, label = std::string(label)] {
    std::function<void()> handler;
    {
      std::lock_guard lock(mutex_);
      // Looked up on delivery, so handlers installed while the closure was queued are used.
      // Showing and hiding call the same one, without saying which happened.
      if (auto it = hover_.find(label); it != hover_.end()) handler = it->second.on_shown_or_hidden;
    }
    if (handler) handler();
  });
}

void SimWindows::pointer_crosses(std::string_view label, bool enters) {
  loop_.deliver([this, label = std::string(label), enters] {
    std::function<void()> handler;
    {
      std::lock_guard lock(mutex_);
      // Without hover tracking for the label the handler stays empty and the crossing has no
      // effect.
      if (auto it = hover_.find(label); it != hover_.end()) handler = enters ? it->second.on_enter : it->second.on_exit;
    }
    if (handler) handler();
  });
}

// Applies to conversions from now on; windows that are already panels stay so.
void SimWindows::set_panel_conversion_fails(bool fails) {
  std::lock_guard lock(mutex_);
  panel_fails_ = fails;
}

}  // namespace orvalquin::sim
