#pragma once
// Every X11 header the backend uses, included once and in one place: Xlib defines
// `Status` and `Bool` as macros, which would rewrite our own `Status` type in any
// file that includes it, X.h's `CursorShape` would rewrite the port's cursor
// enum, and its `None` breaks GoogleTest. They are undefined here, after the last
// X header that needs them; Xlib calls that return them are read into `int`, and
// `None` is kXNone.

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#undef Status
#undef Bool
#undef CursorShape

inline constexpr unsigned long kXNone = None;
#undef None
