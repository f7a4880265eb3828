#pragma once
// The indicator the tray is made of: an Ayatana AppIndicator whose icon for a
// desktop without a StatusNotifierWatcher (an XEmbed system tray: trayer,
// stalonetray, older panels) is made here instead of by the library.
//
// The library names the GtkStatusIcon it falls back to after creating it, and
// GTK names a status icon by building its tray window afresh. The new window
// inherits the resize its predecessor had asked for, and the reply to that
// resize thaws a window that was never frozen: every start on such a desktop
// printed "Gdk-CRITICAL … gdk_window_thaw_toplevel_updates". The icon made here
// keeps its first window. It behaves as the library's does: any click but the
// middle one opens the menu, the middle one activates the secondary target, and
// it shows while the indicator is not passive.

using AppIndicator = struct _AppIndicator;

namespace orvalquin::linux_desktop {

// Like app_indicator_new_with_path (category "ApplicationStatus"). Main thread.
AppIndicator* new_tray_indicator(const char* id, const char* icon_name, const char* icon_theme_path);

}  // namespace orvalquin::linux_desktop
