// The backend's X headers first: they take back the macros X defines that clash.
#include "platform/linux/x11_display.hpp"

#include "platform/linux/gtk_overlay_panel.hpp"

#include <gdk/gdkx.h>

#include "platform/linux/panel_focus_loan.hpp"
#include "support/exception_guard.hpp"

namespace orvalquin::linux_desktop {

namespace {

// The callers are C callbacks invoked by GTK, so an exception must not unwind out of here: the
// handler goes through the exception guard, and `noexcept` would end the process if one still got
// past it. An unset handler is skipped, so a caller may fill in just some of the `HoverHandlers`.
void run_handler(const std::function<void()>& handler, std::string_view what) noexcept {
  if (handler) (void)exception_guard::run_guarded(what, handler);
}

// The X window of a shown GTK window; none before it is realized.
std::optional<Window> x_window(GtkWindow* window) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  // On a Wayland display the GDK window exists but is no X11 window, and asking it for an XID
  // would be invalid. The result is then none, and the focus callers skip the loan.
  if (native == nullptr || !GDK_IS_X11_WINDOW(native)) return std::nullopt;
  return GDK_WINDOW_XID(native);
}

gboolean on_enter(GtkWidget* /*widget*/, GdkEventCrossing* event, gpointer data) {
  // Crossings between the panel and its own child windows are no enter or leave.
  if (event->detail != GDK_NOTIFY_INFERIOR)
    run_handler(static_cast<platform::HoverHandlers*>(data)->on_enter, "overlay: pointer-enter handler");
  // FALSE lets GTK pass the event on to the other handlers; TRUE would stop it here.
  return FALSE;
}

gboolean on_leave(GtkWidget* /*widget*/, GdkEventCrossing* event, gpointer data) {
  if (event->detail != GDK_NOTIFY_INFERIOR)
    run_handler(static_cast<platform::HoverHandlers*>(data)->on_exit, "overlay: pointer-exit handler");
  return FALSE;
}

// Serves both the "show" and the "hide" signal. The handler gets no argument telling which one
// fired, so it has to look up the state itself.
void on_shown_or_hidden(GtkWidget* /*widget*/, gpointer data) {
  run_handler(static_cast<platform::HoverHandlers*>(data)->on_shown_or_hidden, "overlay: show/hide handler");
}

}  // namespace

void make_floating_panel(GtkWindow* window, const platform::PanelStyle& style) {
  // The type hint only counts before the window is first shown.
  if (!gtk_widget_get_realized(GTK_WIDGET(window))) {
    // A realized window keeps the hint it has, while the remaining settings below apply to it as
    // well.
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  }
  gtk_window_set_keep_above(window, style.keep_above);
  // False leaves the window as it was rather than unsticking it; `set_level` is the call that also
  // takes a window off the other workspaces.
  if (style.all_workspaces) gtk_window_stick(window);
  gtk_window_set_skip_taskbar_hint(window, style.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, style.skip_taskbar);
  gtk_window_set_focus_on_map(window, style.takes_focus);
  gtk_window_set_accept_focus(window, style.takes_focus);
}

void set_panel_focusable(GtkWindow* window, bool allowed) { gtk_window_set_accept_focus(window, allowed); }

std::optional<platform::Rect> panel_frame(GtkWindow* window) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  // GDK makes the native window when the widget is realized, so before that there is nothing to
  // measure.
  if (native == nullptr) return std::nullopt;
  GdkRectangle frame{};
  gdk_window_get_frame_extents(native, &frame);
  // GDK's root coordinates are logical (already divided by the scale): points.
  return platform::Rect{static_cast<double>(frame.x), static_cast<double>(frame.y), static_cast<double>(frame.width),
                        static_cast<double>(frame.height)};
}

Result<GtkWindow*> GtkOverlayPanel::window(std::string_view what, std::string_view label) const {
  // A default-constructed panel object has an empty lookup. Calling an empty `std::function` would
  // throw, so it counts as "no such window".
  GtkWindow* found = window_of_ ? window_of_(label) : nullptr;
  if (found == nullptr)
    return failf("{} \"{}\": no such window (windows are not available on this desktop yet)", what, label);
  return found;
}

Status GtkOverlayPanel::convert_to_panel(std::string_view label, const platform::PanelStyle& style) {
  OQ_TRY_ASSIGN(GtkWindow * w, window("convert to panel", label));
  make_floating_panel(w, style);
  // `try_emplace` leaves an existing entry alone, so hover handlers or a focus guard installed
  // before the conversion survive it, and converting twice does no harm to them.
  panels_.try_emplace(std::string(label));
  return ok();
}

// Answers from the recorded entries alone, without asking the shell for the window. Converting,
// tracking hover and guarding the focus each add an entry.
bool GtkOverlayPanel::panel_exists(std::string_view label) const { return panels_.contains(label); }

Result<bool> GtkOverlayPanel::has_native_window(std::string_view label) const {
  OQ_TRY_ASSIGN(GtkWindow * w, window("native window of", label));
  // An unknown label is an error here, while false means that the window exists but has not been
  // realized yet.
  return gtk_widget_get_realized(GTK_WIDGET(w)) != FALSE;
}

Status GtkOverlayPanel::install_hover_tracking(std::string_view label, platform::HoverHandlers handlers) {
  OQ_TRY_ASSIGN(GtkWindow * w, window("hover tracking on", label));
  auto it = panels_.find(label);
  if (it == panels_.end()) it = panels_.try_emplace(std::string(label)).first;
  // A second installation is refused before anything is connected. Otherwise the old handlers
  // would be freed while the earlier signal connections still point at them.
  if (it->second.hover) return fail("hover tracking is installed already");
  it->second.hover = std::make_unique<platform::HoverHandlers>(std::move(handlers));
  // Crossing events reach a window whether or not its application is active.
  gtk_widget_add_events(GTK_WIDGET(w), GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_POINTER_MOTION_MASK);
  // The four connections hold a raw pointer to the handlers. The heap allocation keeps that
  // address steady, so neither the entry nor its `hover` may be replaced or erased while the
  // window can still emit these signals.
  g_signal_connect(w, "enter-notify-event", G_CALLBACK(on_enter), it->second.hover.get());
  g_signal_connect(w, "leave-notify-event", G_CALLBACK(on_leave), it->second.hover.get());
  g_signal_connect(w, "show", G_CALLBACK(on_shown_or_hidden), it->second.hover.get());
  g_signal_connect(w, "hide", G_CALLBACK(on_shown_or_hidden), it->second.hover.get());
  return ok();
}

Status GtkOverlayPanel::install_focus_guard(std::string_view label) {
  OQ_TRY_ASSIGN(GtkWindow * w, window("focus guard on", label));
  auto it = panels_.find(label);
  if (it == panels_.end()) it = panels_.try_emplace(std::string(label)).first;
  it->second.focus_guard = true;
  // Applies the permission recorded so far. It starts as false, so guarding a fresh panel takes it
  // out of the focus order; if `set_focus_allowed` set it to true earlier, the panel stays
  // focusable.
  set_panel_focusable(w, it->second.focus_allowed);
  return ok();
}

void GtkOverlayPanel::set_focus_allowed(std::string_view label, bool allowed) {
  auto it = panels_.find(label);
  if (it == panels_.end()) return;
  // The permission is recorded even when no guard is installed or the window is missing. Only a
  // guarded panel has it applied to the window at once; otherwise `install_focus_guard` picks it
  // up later.
  it->second.focus_allowed = allowed;
  if (auto w = window("focus permission of", label); w && it->second.focus_guard) set_panel_focusable(*w, allowed);
}

void GtkOverlayPanel::take_focus(std::string_view label) {
  auto it = panels_.find(label);
  // Only a guarded panel without permission is turned away. A label with no entry, or a panel
  // without a guard, goes on to the window lookup.
  if (it != panels_.end() && it->second.focus_guard && !it->second.focus_allowed) return;
  auto w = window("take focus", label);
  if (!w) return;
  // The loan is told before the window is presented, while the focus is still where it should
  // later return. Without an X window or a loan the panel is presented all the same.
  if (const auto xid = x_window(*w); xid && loan_) loan_->lend_to(*xid);
  gtk_window_present(*w);
  // Sent now, so that the window manager sees it before a hand-back that follows
  // on the loan's own connection.
  gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(*w)));
}

void GtkOverlayPanel::release_focus(std::string_view label) {
  // X has no "resign the focus": the panel stops taking it, and the loan hands it
  // back to the window it came from.
  auto w = window("release focus", label);
  if (!w) return;
  set_panel_focusable(*w, false);
  if (const auto xid = x_window(*w); xid && loan_) loan_->give_back(*xid);
}

bool GtkOverlayPanel::has_focus(std::string_view label) const {
  auto w = window("has focus", label);
  // A missing window reads as not focused.
  return w && gtk_window_is_active(*w);
}

Status GtkOverlayPanel::set_level(std::string_view label, const platform::PanelLevel& level) {
  OQ_TRY_ASSIGN(GtkWindow * w, window("window level of", label));
  gtk_window_set_keep_above(w, level.keep_above);
  if (level.all_workspaces) {
    gtk_window_stick(w);
  } else {
    gtk_window_unstick(w);
  }
  // Event masks are only ever added to: false does not take motion events away from a window that
  // already gets them.
  if (level.pointer_motion) gtk_widget_add_events(GTK_WIDGET(w), GDK_POINTER_MOTION_MASK);
  return ok();
}

std::optional<platform::Rect> GtkOverlayPanel::frame(std::string_view label) const {
  auto w = window("frame of", label);
  if (!w) return std::nullopt;
  return panel_frame(*w);
}

}  // namespace orvalquin::linux_desktop
