#include "platform/linux/panel_focus_loan.hpp"

#include <algorithm>

#include "platform/linux/x11_windows.hpp"
#include "support/log.hpp"

namespace orvalquin::linux_desktop {

void FocusLoanLedger::lent(Window panel, std::optional<Window> active) {
  if (active && *active == panel) return;
  panel_ = panel;
  lender_ = active.value_or(0);
  passing_from_ = lender_;
}

std::optional<Window> FocusLoanLedger::giving_back(Window panel, std::optional<Window> active) {
  // The loan stays on record: the window manager hands the focus on a moment
  // later, and until then the lender is still the frontmost application.
  if (panel != panel_ || lender_ == 0) return std::nullopt;
  // The panel has the focus, or it is still on its way there (the window manager
  // has not yet moved it, or has taken it from the lender only).
  const bool on_its_way = passing_from_ == lender_ && (!active || *active == lender_);
  if (active != panel && !on_its_way) return std::nullopt;
  passing_from_ = panel;
  return lender_;
}

std::optional<Window> FocusLoanLedger::judged_by(std::optional<Window> active) {
  if (lender_ == 0) return active;
  if (!active) return passing_from_ != 0 ? std::optional(lender_) : std::nullopt;
  if (*active != passing_from_) passing_from_ = 0;  // the focus has arrived
  return *active == panel_ ? lender_ : *active;
}

void PanelFocusLoan::lend_to(Window panel) {
  X11Display::Lock x(*display_);
  const std::optional<Window> active = focused_client_window(x);
  std::lock_guard lock(mutex_);
  ledger_.lent(panel, active);
}

std::optional<Window> PanelFocusLoan::judged_by(std::optional<Window> active) {
  std::lock_guard lock(mutex_);
  return ledger_.judged_by(active);
}

void PanelFocusLoan::give_back(Window panel) {
  X11Display::Lock x(*display_);
  const std::optional<Window> active = focused_client_window(x);
  std::optional<Window> lender;
  {
    std::lock_guard lock(mutex_);
    lender = ledger_.giving_back(panel, active);
  }
  if (!lender) return;
  const std::vector<Window> clients = client_windows(x);
  if (std::ranges::find(clients, *lender) == clients.end()) {
    log::debug(kLogTarget, "panel focus: the window {:#x} it came from is gone", *lender);
    return;
  }
  request_activation(x, *lender);
  if (const int error = x.sync(); error != 0)
    log::debug(kLogTarget, "panel focus: handing the focus back to {:#x} failed (X error {})", *lender, error);
}

}  // namespace orvalquin::linux_desktop
