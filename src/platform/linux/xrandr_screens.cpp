#include "platform/linux/xrandr_screens.hpp"

#include <gtk/gtk.h>

#include "platform/linux/screen_geometry.hpp"
#include "platform/linux/x11_windows.hpp"
#include "support/log.hpp"

namespace orvalquin::linux_desktop {

namespace {

struct Layout {
  std::vector<Monitor> monitors;
  long width = 0;
  long height = 0;
  double scale = 1;
};

Layout read_layout(X11Display::Lock& x) {
  Layout layout;
  Screen* screen = DefaultScreenOfDisplay(x.dpy());
  layout.width = WidthOfScreen(screen);
  layout.height = HeightOfScreen(screen);
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(x.dpy(), x.root(), True, &count);
  if (x.take_error() == 0 && monitors != nullptr) {
    for (int i = 0; i < count; ++i) {
      const XRRMonitorInfo& m = monitors[i];
      layout.monitors.push_back({{m.x, m.y, m.width, m.height}, m.primary != 0});
    }
  }
  if (monitors != nullptr) XRRFreeMonitors(monitors);
  // A server without RandR 1.5 monitors still has its one screen.
  if (layout.monitors.empty()) layout.monitors.push_back({{0, 0, layout.width, layout.height}, true});
  // The resources on the root, not the copy Xlib took when the connection opened:
  // a changed Xft.dpi shows at once.
  if (auto resources = x.bytes(x.root(), "RESOURCE_MANAGER")) layout.scale = scale_from_resources(*resources);
  return layout;
}

std::vector<Strut> read_struts(X11Display::Lock& x, long width, long height) {
  std::vector<Strut> struts;
  for (Window window : client_windows(x)) {
    auto values = x.cardinals(window, "_NET_WM_STRUT_PARTIAL", XA_CARDINAL);
    if (!values) values = x.cardinals(window, "_NET_WM_STRUT", XA_CARDINAL);
    if (!values) continue;
    if (auto strut = strut_from_property(*values, width, height)) struts.push_back(*strut);
  }
  return struts;
}

// Main thread only: GDK's cursors on every window of ours.
bool apply_cursor(std::optional<platform::CursorShape> shape) {
  if (!g_main_context_is_owner(g_main_context_default())) return false;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return false;
  GdkCursor* cursor = nullptr;
  if (shape) {
    cursor = gdk_cursor_new_from_name(display, *shape == platform::CursorShape::PointingHand ? "pointer" : "default");
    if (cursor == nullptr) return false;
  }
  GList* windows = gdk_screen_get_toplevel_windows(gdk_display_get_default_screen(display));
  for (GList* it = windows; it != nullptr; it = it->next) gdk_window_set_cursor(GDK_WINDOW(it->data), cursor);
  g_list_free(windows);
  if (cursor != nullptr) g_object_unref(cursor);
  return true;
}

}  // namespace

std::optional<platform::Point> XrandrScreens::mouse_location() const {
  X11Display::Lock x(*display_);
  Window root = 0;
  Window child = 0;
  int root_x = 0;
  int root_y = 0;
  int win_x = 0;
  int win_y = 0;
  unsigned mask = 0;
  if (!XQueryPointer(x.dpy(), x.root(), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask) ||
      x.take_error() != 0) {
    return std::nullopt;  // the pointer is on another X screen
  }
  return point_in_points(root_x, root_y, read_layout(x).scale);
}

std::vector<platform::ScreenInfo> XrandrScreens::screens() const {
  X11Display::Lock x(*display_);
  const Layout layout = read_layout(x);
  const std::vector<Strut> struts = read_struts(x, layout.width, layout.height);
  return screens_in_points(layout.monitors, struts, layout.width, layout.height, layout.scale);
}

Result<std::optional<platform::Monitor>> XrandrScreens::primary_monitor() const {
  X11Display::Lock x(*display_);
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(x.dpy(), x.root(), True, &count);
  if (x.take_error() != 0 || monitors == nullptr || count == 0) {
    if (monitors != nullptr) XRRFreeMonitors(monitors);
    Screen* screen = DefaultScreenOfDisplay(x.dpy());
    return std::optional<platform::Monitor>(platform::Monitor{
        display_->name(),
        {static_cast<std::uint32_t>(WidthOfScreen(screen)), static_cast<std::uint32_t>(HeightOfScreen(screen))},
        1});
  }
  int chosen = 0;
  for (int i = 0; i < count; ++i) {
    if (monitors[i].primary) chosen = i;
  }
  platform::Monitor monitor;
  if (char* name = XGetAtomName(x.dpy(), monitors[chosen].name)) {
    monitor.name = name;
    XFree(name);
  }
  monitor.size = {static_cast<std::uint32_t>(monitors[chosen].width),
                  static_cast<std::uint32_t>(monitors[chosen].height)};
  XRRFreeMonitors(monitors);
  if (auto resources = x.bytes(x.root(), "RESOURCE_MANAGER")) monitor.scale_factor = scale_from_resources(*resources);
  return std::optional<platform::Monitor>(std::move(monitor));
}

bool XrandrScreens::push_cursor(platform::CursorShape shape) {
  if (!apply_cursor(shape)) return false;
  cursor_stack_.push_back(shape);
  return true;
}

void XrandrScreens::pop_cursor() {
  if (!cursor_stack_.empty()) cursor_stack_.pop_back();
  apply_cursor(cursor_stack_.empty() ? std::nullopt : std::optional(cursor_stack_.back()));
}

void XrandrScreens::set_cursor(platform::CursorShape shape) {
  if (!apply_cursor(shape)) log::debug(kLogTarget, "screens: cursor not set (not on the main thread or no display)");
}

}  // namespace orvalquin::linux_desktop
