#pragma once
// Screens and the mouse on an X desktop: monitors from XRandR, visible frames
// from the struts of docks and panels, the pointer from XQueryPointer, the scale
// from Xft.dpi. The queries are callable from any thread; the cursor belongs to
// this process's own windows and is set through GDK on the main thread.

#include <memory>
#include <vector>

#include "platform/linux/x11_display.hpp"
#include "platform/screens.hpp"

namespace orvalquin::linux_desktop {

class XrandrScreens final : public platform::Screens {
 public:
  explicit XrandrScreens(std::shared_ptr<X11Display> display) : display_(std::move(display)) {}

  [[nodiscard]] std::optional<platform::Point> mouse_location() const override;
  [[nodiscard]] std::vector<platform::ScreenInfo> screens() const override;
  [[nodiscard]] Result<std::optional<platform::Monitor>> primary_monitor() const override;
  bool push_cursor(platform::CursorShape shape) override;
  void pop_cursor() override;
  void set_cursor(platform::CursorShape shape) override;

 private:
  std::shared_ptr<X11Display> display_;
  std::vector<platform::CursorShape> cursor_stack_;  // main thread only
};

}  // namespace orvalquin::linux_desktop
