#include "platform/linux/tray_panel.hpp"

// Our headers first: Xlib's macros are undone by x11_headers.hpp, which must come
// after every header of ours and before GDK's X11 header (which includes Xlib).
#include "platform/linux/settings_launcher.hpp"
#include "platform/linux/x11_headers.hpp"
#include "support/unicode.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace orvalquin::linux_desktop {

namespace {

// Desktops whose panel takes the colours of the GTK or Qt theme, light by default.
constexpr std::string_view kThemedPanelDesktops[] = {"KDE", "MATE"};

double linear(unsigned channel16) {
  const double c = channel16 / 65535.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The foreground an XEmbed tray on the default screen asks icons to draw in.
std::optional<double> tray_foreground_luminance() {
  GdkDisplay* gdk_display = gdk_display_get_default();
  if (gdk_display == nullptr || !GDK_IS_X11_DISPLAY(gdk_display)) return std::nullopt;
  Display* display = gdk_x11_display_get_xdisplay(gdk_display);
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
  // The tray may go away between the two requests.
  gdk_x11_display_error_trap_push(gdk_display);
  std::optional<double> found;
  const Window tray = XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False));
  if (tray != kXNone) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    const int read = XGetWindowProperty(display, tray, XInternAtom(display, "_NET_SYSTEM_TRAY_COLORS", False), 0, 12,
                                        False, XA_CARDINAL, &type, &format, &count, &left, &data);
    if (read == Success && type == XA_CARDINAL && format == 32 && count >= 3 && data != nullptr) {
      // Format-32 properties come as longs.
      const auto* rgb = reinterpret_cast<const unsigned long*>(data);
      found = luminance16(static_cast<unsigned>(rgb[0] & 0xffff), static_cast<unsigned>(rgb[1] & 0xffff),
                          static_cast<unsigned>(rgb[2] & 0xffff));
    }
    if (data != nullptr) XFree(data);
  }
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
  return found;
}

bool gtk_theme_is_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
  const bool dark = prefer_dark != FALSE || (theme != nullptr && is_dark_theme_name(theme));
  g_free(theme);
  return dark;
}

}  // namespace

double luminance16(unsigned red, unsigned green, unsigned blue) {
  return 0.2126 * linear(red) + 0.7152 * linear(green) + 0.0722 * linear(blue);
}

bool is_dark_theme_name(std::string_view theme) { return unicode::to_lower(theme).find("dark") != std::string::npos; }

bool panel_is_dark(const PanelLook& look) {
  if (look.tray_foreground_luminance) return *look.tray_foreground_luminance > 0.5;
  if (look.dark_theme) return true;
  for (const auto desktop : kThemedPanelDesktops) {
    if (names_desktop(look.current_desktop, desktop)) return false;
  }
  return true;
}

PanelLook read_panel_look() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  return {.tray_foreground_luminance = tray_foreground_luminance(),
          .dark_theme = gtk_theme_is_dark(),
          .current_desktop = desktop != nullptr ? desktop : ""};
}

}  // namespace orvalquin::linux_desktop
