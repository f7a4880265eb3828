#pragma once
// The tray icon and its menu as a StatusNotifierItem, through Ayatana
// AppIndicator. The desktop's tray host draws the icon and the menu from what the
// item publishes on the session bus; without a host on the bus AppIndicator falls
// back to an XEmbed icon by itself (made as xembed_tray_icon.hpp says), which is
// no failure here.
//
// The image goes to a private icon folder and reaches the host as an icon theme
// path plus an icon name, since an item can only name its icon. Of a light and a
// dark drawing, the one that stands out from the panel is written (tray_panel.hpp
// says how the panel's colour is told). The host decides
// what the buttons do: left and right clicks open the menu, and the middle click
// activates the first menu item. The protocol never tells the item about a left
// click, so the icon handler is never called by this backend; it is kept so the
// port's contract stays whole.
//
// Main thread only: creation, the menu handler's calls and destruction all happen
// on the GTK main loop's thread. The tray port keeps the object for the life of the
// process.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/tray.hpp"
#include "support/error.hpp"

using AppIndicator = struct _AppIndicator;
using GtkWidget = struct _GtkWidget;

namespace orvalquin::linux_desktop {

// The menu and identity a tray can be built from: an id, menu items with unique
// non-empty ids. Checked before anything is written or shown.
Status check_tray_spec(const platform::TraySpec& spec);

// The icon name the image is published under: "orvalquin-" and the tray id with
// every character outside [A-Za-z0-9_-] turned into '-', and "-symbolic" for a
// template image (the host may tint it).
std::string tray_icon_name(std::string_view tray_id, bool template_image);

// Where tray images are written: $XDG_RUNTIME_DIR/orvalquin/tray when that is
// set, else the user cache folder's orvalquin/tray.
std::filesystem::path tray_icon_dir();

class IndicatorTray {
 public:
  // Writes the image, builds the menu and publishes the item. Fails with a
  // readable error off the main thread, without a display, for a TraySpec that
  // check_tray_spec rejects, an image that is not a decodable PNG, an icon folder
  // that cannot be written, or an indicator that cannot be created.
  static Result<std::unique_ptr<IndicatorTray>> create(platform::TraySpec spec, platform::TrayIconHandler on_icon,
                                                       platform::TrayMenuHandler on_menu);
  ~IndicatorTray();
  IndicatorTray(const IndicatorTray&) = delete;
  IndicatorTray& operator=(const IndicatorTray&) = delete;

  [[nodiscard]] const std::filesystem::path& icon_theme_path() const { return icon_dir_; }
  [[nodiscard]] const std::string& icon_name() const { return icon_name_; }

 private:
  IndicatorTray() = default;

  std::filesystem::path icon_dir_;
  std::string icon_name_;
  platform::TrayIconHandler on_icon_;  // see the note at the top
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;  // our own reference
};

}  // namespace orvalquin::linux_desktop
