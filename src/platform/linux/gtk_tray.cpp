#include "platform/linux/gtk_tray.hpp"

namespace orvalquin::linux_desktop {

Status GtkTray::install(platform::TraySpec spec, platform::TrayIconHandler on_icon, platform::TrayMenuHandler on_menu) {
  if (tray_) return fail("the tray is installed already");
  OQ_TRY_ASSIGN(tray_, IndicatorTray::create(std::move(spec), std::move(on_icon), std::move(on_menu)));
  // The indicator is a GTK object: it goes on the thread that made it.
  loop_.at_loop_end([this] { tray_.reset(); });
  return ok();
}

}  // namespace orvalquin::linux_desktop
