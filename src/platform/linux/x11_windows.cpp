/*
 * Finds client windows and their identity through window properties, and asks for one to be
 * activated. Listing, focus lookup and activation each check for an EWMH window manager first and
 * otherwise work on the window tree directly. Callers pass in the display lock they hold, and
 * windows belong to other programs, so one may vanish between two requests.
 */
#include "platform/linux/x11_windows.hpp"

namespace orvalquin::linux_desktop {

std::optional<WmClass> parse_wm_class(std::string_view raw) {
  if (raw.empty()) return std::nullopt;
  const std::size_t nul = raw.find('\0');
  WmClass out;
  out.instance = std::string(raw.substr(0, nul));
  // For "xterm\0XTerm\0" the first NUL is at 5 and the class is XTerm; "xterm\0" has nothing after
  // it, so xterm serves as both. npos is tested first because npos + 1 would wrap to 0.
  if (nul == std::string_view::npos || nul + 1 >= raw.size()) {
    out.klass = out.instance;
    return out;
  }
  std::string_view rest = raw.substr(nul + 1);
  out.klass = std::string(rest.substr(0, rest.find('\0')));
  return out;
}

std::optional<WmClass> wm_class(X11Display::Lock& x, Window window) {
  auto raw = x.bytes(window, "WM_CLASS");
  if (!raw) return std::nullopt;
  return parse_wm_class(*raw);
}

std::optional<pid_t> window_pid(X11Display::Lock& x, Window window) {
  auto items = x.cardinals(window, "_NET_WM_PID", XA_CARDINAL);
  if (!items || items->empty() || (*items)[0] <= 0) return std::nullopt;
  return static_cast<pid_t>((*items)[0]);
}

namespace {

std::optional<Window> parent_of(X11Display::Lock& x, Window window) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  const int ok = XQueryTree(x.dpy(), window, &root, &parent, &children, &count);
  if (children != nullptr) XFree(children);
  // Stopping at the root keeps the upward walk among client and frame windows and makes it end.
  if (x.take_error() != 0 || ok == 0 || parent == 0 || parent == root) return std::nullopt;
  return parent;
}

}  // namespace

std::optional<Window> focused_client_window(X11Display::Lock& x) {
  if (wm_check_window(x)) return x.window_property(x.root(), "_NET_ACTIVE_WINDOW");
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(x.dpy(), &focus, &revert);
  // None and PointerRoot are special focus values, not windows whose properties could be read.
  if (x.take_error() != 0 || focus == kXNone || focus == PointerRoot) return std::nullopt;
  // Toolkits often focus a child of their top-level window.
  for (std::optional<Window> w = focus; w; w = parent_of(x, *w)) {
    if (x.bytes(*w, "WM_CLASS")) return w;
  }
  return std::nullopt;
}

std::vector<Window> client_windows(X11Display::Lock& x) {
  if (wm_check_window(x)) {
    // If the list cannot be read, the search falls through to the tree walk even with a window
    // manager present.
    if (auto list = x.cardinals(x.root(), "_NET_CLIENT_LIST", XA_WINDOW)) {
      return {list->begin(), list->end()};
    }
  }
  std::vector<Window> out;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(x.dpy(), x.root(), &root, &parent, &children, &count) != 0 && children != nullptr) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attrs{};
      // A child may be destroyed after XQueryTree listed it; it is skipped and the others are
      // still examined.
      if (XGetWindowAttributes(x.dpy(), children[i], &attrs) == 0 || x.take_error() != 0) continue;
      if (attrs.map_state == IsViewable && x.bytes(children[i], "WM_CLASS")) out.push_back(children[i]);
    }
  }
  if (children != nullptr) XFree(children);
  x.take_error();
  return out;
}

void request_activation(X11Display::Lock& x, Window window) {
  if (wm_check_window(x)) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = x.atom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source: a pager, acting for the user
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = 0;
    // Sent to the root with the substructure masks because that is where a window manager listens
    // for such requests; the target window is named inside the message.
    XSendEvent(x.dpy(), x.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  } else {
    XRaiseWindow(x.dpy(), window);
    XSetInputFocus(x.dpy(), window, RevertToParent, CurrentTime);
  }
}

}  // namespace orvalquin::linux_desktop
