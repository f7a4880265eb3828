#pragma once
// The keyboard focus a floating panel borrows. X has no panel that takes the
// keyboard without activating its program: a panel that takes the focus becomes
// the active window, and this program would then be the frontmost application.
// The loan keeps what the user sees true. While the panel holds the focus, the
// application it took the focus from stays the frontmost one (the selection read,
// the transform and the paste go to it), and when the panel lets the focus go,
// that application gets it back. Callable from any thread.

#include <memory>
#include <mutex>
#include <optional>

#include "platform/linux/x11_display.hpp"

namespace orvalquin::linux_desktop {

// The loan's bookkeeping, apart from the X calls.
class FocusLoanLedger {
 public:
  // `panel` takes the focus from `active`. A panel that is active already keeps
  // the lender it has.
  void lent(Window panel, std::optional<Window> active);
  // `panel` lets the focus go while `active` is active: the window to hand it back
  // to, when the panel borrowed it from one and has it or is still getting it.
  std::optional<Window> giving_back(Window panel, std::optional<Window> active);
  // The window whose program counts as frontmost while `active` is the active
  // window: the lender while the borrowing panel is active, and while no window is
  // active as the focus passes between the panel and the lender; else `active`.
  std::optional<Window> judged_by(std::optional<Window> active);

 private:
  Window panel_ = 0;
  Window lender_ = 0;
  // While the focus is on its way to the panel or back, the window it leaves (0:
  // none). The window manager takes it from one window before it gives it to the
  // other, and in between no window is active.
  Window passing_from_ = 0;
};

class PanelFocusLoan {
 public:
  explicit PanelFocusLoan(std::shared_ptr<X11Display> display) : display_(std::move(display)) {}

  // Before `panel` takes the focus: notes the active window it takes it from.
  void lend_to(Window panel);
  // See FocusLoanLedger::judged_by.
  [[nodiscard]] std::optional<Window> judged_by(std::optional<Window> active);
  // `panel` no longer takes the focus: if it still has it, the lender gets it back.
  void give_back(Window panel);

 private:
  std::shared_ptr<X11Display> display_;
  std::mutex mutex_;  // taken after the display's lock, never before
  FocusLoanLedger ledger_;
};

}  // namespace orvalquin::linux_desktop
