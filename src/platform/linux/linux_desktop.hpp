#pragma once
// The X11/GTK desktop behind every port, built once at start-up on the main
// thread. Keys, synthetic input and the other queries each keep their own X
// connection, so the 8 ms key poll never waits behind a slower request.

#include <memory>

#include "platform/absent.hpp"
#include "platform/linux/atspi_accessibility.hpp"
#include "platform/linux/cue_player.hpp"
#include "platform/linux/desktop_permissions.hpp"
#include "platform/linux/ewmh_workspace.hpp"
#include "platform/linux/focus_watch.hpp"
#include "platform/linux/gio_url_opener.hpp"
#include "platform/linux/gtk_clipboard.hpp"
#include "platform/linux/gtk_event_loop.hpp"
#include "platform/linux/gtk_overlay_panel.hpp"
#include "platform/linux/gtk_tray.hpp"
#include "platform/linux/gtk_web_windows.hpp"
#include "platform/linux/x11_keys.hpp"
#include "platform/linux/xdg_app_paths.hpp"
#include "platform/linux/xdg_autostart.hpp"
#include "platform/linux/xdg_scheme_handler.hpp"
#include "platform/linux/xrandr_screens.hpp"
#include "platform/linux/xtest_input.hpp"
#include "platform/platform.hpp"

namespace orvalquin::linux_desktop {

struct DesktopOptions {
  XTestTimings input{};
  ClipboardTimings clipboard{};
  AtspiTimings accessibility{};
  CueConfig cue{};
};

class LinuxDesktop {
 public:
  // Connects to $DISPLAY. Fails without an X server, or when it lacks XKB or XTest.
  static Result<std::unique_ptr<LinuxDesktop>> open(const DesktopOptions& options = {});

  // The ports as one bundle; the audio host is made apart (the sound server's).
  platform::Platform platform(platform::AudioHost& audio);

  GtkEventLoop& loop() { return loop_; }
  GtkTray& tray() { return tray_; }
  XdgLoginItem& login_item() { return login_item_; }
  XdgAppPaths& paths() { return paths_; }
  X11Keys& keys() { return *keys_; }
  XTestInput& input() { return *input_; }
  GtkClipboard& clipboard() { return clipboard_; }
  EwmhWorkspace& workspace() { return *workspace_; }
  AtspiAccessibility& accessibility() { return accessibility_; }
  DesktopFocusWatch& focus() { return *focus_; }
  XrandrScreens& screens() { return *screens_; }
  GtkOverlayPanel& overlay() { return overlay_; }
  // Shared by the overlay panel and the workspace (see PanelFocusLoan).
  const std::shared_ptr<PanelFocusLoan>& focus_loan() { return focus_loan_; }
  GtkWebWindows& windows() { return windows_; }
  DesktopPermissions& permissions() { return *permissions_; }
  CuePlayer& sound() { return sound_; }

 private:
  explicit LinuxDesktop(const DesktopOptions& options)
      : clipboard_(options.clipboard),
        accessibility_(options.accessibility),
        overlay_([this](std::string_view label) { return windows_.gtk_window(label); }),
        sound_(options.cue) {}

  GtkEventLoop loop_;
  GtkTray tray_{loop_};
  XdgAppPaths paths_;
  XdgLoginItem login_item_{paths_};
  XdgSchemeHandler schemes_{paths_};
  platform::StateRegistry state_;
  // Not on this desktop yet: the windows and their web views come with the
  // web-view shell, and nothing opens URLs until the pages can ask for it.
  GioUrlOpener urls_;
  GtkWebWindows windows_{loop_, urls_};
  std::unique_ptr<X11Keys> keys_;
  std::unique_ptr<XTestInput> input_;
  GtkClipboard clipboard_;
  std::shared_ptr<PanelFocusLoan> focus_loan_;
  std::unique_ptr<EwmhWorkspace> workspace_;
  AtspiAccessibility accessibility_;
  std::unique_ptr<DesktopFocusWatch> focus_;
  std::unique_ptr<XrandrScreens> screens_;
  GtkOverlayPanel overlay_;
  std::unique_ptr<DesktopPermissions> permissions_;
  CuePlayer sound_;
};

}  // namespace orvalquin::linux_desktop
