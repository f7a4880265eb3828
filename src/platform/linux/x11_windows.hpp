#pragma once
// Top-level client windows: which one has the keyboard focus, and what a window
// says about its program (WM_CLASS, _NET_WM_PID).

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/x11_display.hpp"

namespace orvalquin::linux_desktop {

struct WmClass {
  std::string instance;  // first string: the program's instance name
  std::string klass;     // second string: the application class (our bundle id)
};

// Parses a WM_CLASS value: two NUL-terminated strings. A value with only one
// string is taken as both; none when it is empty.
std::optional<WmClass> parse_wm_class(std::string_view raw);

std::optional<WmClass> wm_class(X11Display::Lock& x, Window window);
std::optional<pid_t> window_pid(X11Display::Lock& x, Window window);

// The client window that has the keyboard focus: with an EWMH window manager its
// _NET_ACTIVE_WINDOW (none while it reports none); without one, the input focus
// walked up to the first window that carries a WM_CLASS.
std::optional<Window> focused_client_window(X11Display::Lock& x);

// The top-level client windows: the window manager's _NET_CLIENT_LIST, or without
// one the mapped children of the root that carry a WM_CLASS.
std::vector<Window> client_windows(X11Display::Lock& x);

// Asks the window manager to activate `window` (as a pager does, so focus-stealing
// prevention lets it through); without a window manager raises and focuses it
// directly.
void request_activation(X11Display::Lock& x, Window window);

}  // namespace orvalquin::linux_desktop
