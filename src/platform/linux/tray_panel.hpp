#pragma once
// Whether the panel the tray icon sits on is dark, so the icon is drawn light on
// it, or light, so it is drawn dark. A StatusNotifierItem is never told the
// colour of the host that draws it, so the choice goes by what the desktop does
// say:
//
// 1. An XEmbed system tray may name the colour it wants icons drawn in
//    (_NET_SYSTEM_TRAY_COLORS): a light foreground means a dark panel.
// 2. A dark GTK theme (gtk-application-prefer-dark-theme, or a theme named
//    "…dark…") has dark panels.
// 3. KDE Plasma and MATE draw their panels in the colours of a light theme.
// 4. Everywhere else tray panels are dark whatever the theme: GNOME's top bar,
//    Cinnamon, Budgie, Xfce's and LXQt's default panels, tint2, polybar, trayer.

#include <optional>
#include <string>
#include <string_view>

namespace orvalquin::linux_desktop {

struct PanelLook {
  // Relative luminance (0 black … 1 white) of the colour an XEmbed tray asks
  // icons to draw in; none when there is no such tray or it does not say.
  std::optional<double> tray_foreground_luminance;
  bool dark_theme = false;
  std::string current_desktop;  // XDG_CURRENT_DESKTOP, a colon-separated list
};

bool panel_is_dark(const PanelLook& look);

// Relative luminance of an sRGB colour with 16-bit channels, as X gives them.
double luminance16(unsigned red, unsigned green, unsigned blue);

// Whether a GTK theme of that name is a dark one.
bool is_dark_theme_name(std::string_view theme);

// Reads the look from the running desktop. Main thread, GTK initialised.
PanelLook read_panel_look();

}  // namespace orvalquin::linux_desktop
