#pragma once
// The tray port on a GTK desktop: one indicator for the life of the loop, made on
// the main thread and let go there when the loop ends.

#include <memory>

#include "platform/linux/gtk_event_loop.hpp"
#include "platform/linux/indicator_tray.hpp"
#include "platform/tray.hpp"

namespace orvalquin::linux_desktop {

class GtkTray final : public platform::Tray {
 public:
  explicit GtkTray(GtkEventLoop& loop) : loop_(loop) {}
  // Main thread; a second tray fails (two items of one id would clash on the bus).
  Status install(platform::TraySpec spec, platform::TrayIconHandler on_icon,
                 platform::TrayMenuHandler on_menu) override;

 private:
  GtkEventLoop& loop_;
  std::unique_ptr<IndicatorTray> tray_;
};

}  // namespace orvalquin::linux_desktop
