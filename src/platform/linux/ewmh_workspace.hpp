#pragma once
// Running applications on an X desktop: the frontmost one is the owner of the
// active window (EWMH), its process id comes from _NET_WM_PID and its bundle id is
// the class of its WM_CLASS. While a floating panel of ours holds the focus it
// borrowed, the frontmost one is the application it borrowed it from. Callable
// from any thread.

#include <memory>

#include "platform/linux/panel_focus_loan.hpp"
#include "platform/linux/x11_display.hpp"
#include "platform/workspace.hpp"

namespace orvalquin::linux_desktop {

class EwmhWorkspace final : public platform::Workspace {
 public:
  explicit EwmhWorkspace(std::shared_ptr<X11Display> display, std::shared_ptr<PanelFocusLoan> loan = {})
      : display_(std::move(display)), loan_(std::move(loan)) {}

  [[nodiscard]] std::optional<platform::RunningApp> frontmost_app() const override;
  // Asks the window manager to activate the top-most window of `pid` (as a pager
  // does, so focus-stealing prevention lets it through); without a window manager
  // raises and focuses it directly.
  bool activate(std::int32_t pid) override;
  [[nodiscard]] std::int32_t own_pid() const override;

 private:
  std::shared_ptr<X11Display> display_;
  std::shared_ptr<PanelFocusLoan> loan_;
};

}  // namespace orvalquin::linux_desktop
