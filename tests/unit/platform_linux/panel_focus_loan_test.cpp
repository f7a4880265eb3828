// The bookkeeping of a panel's borrowed focus: which window counts as frontmost
// as the focus goes to the panel and back, including the moments in between when
// the window manager reports no active window at all.

#include "platform/linux/panel_focus_loan.hpp"

#include <gtest/gtest.h>

namespace orvalquin::linux_desktop {
namespace {

constexpr Window kTarget = 0x100;
constexpr Window kPanel = 0x200;
constexpr Window kOther = 0x300;

TEST(FocusLoanLedger, TheLenderStaysFrontmostThroughTheWholeLoan) {
  FocusLoanLedger ledger;
  EXPECT_EQ(ledger.judged_by(kTarget), kTarget);
  EXPECT_EQ(ledger.judged_by(std::nullopt), std::nullopt);  // no loan: nothing is active

  ledger.lent(kPanel, kTarget);
  EXPECT_EQ(ledger.judged_by(kTarget), kTarget);       // the window manager has not moved yet
  EXPECT_EQ(ledger.judged_by(std::nullopt), kTarget);  // taken from the target, not yet given
  EXPECT_EQ(ledger.judged_by(kPanel), kTarget);        // the panel has it
  EXPECT_EQ(ledger.giving_back(kPanel, kPanel), kTarget);
  EXPECT_EQ(ledger.judged_by(kPanel), kTarget);        // not handed on yet
  EXPECT_EQ(ledger.judged_by(std::nullopt), kTarget);  // taken from the panel, not yet given
  EXPECT_EQ(ledger.judged_by(kTarget), kTarget);
  // The focus has arrived: no active window now means none.
  EXPECT_EQ(ledger.judged_by(std::nullopt), std::nullopt);
}

TEST(FocusLoanLedger, OnlyTheBorrowingPanelThatStillHasTheFocusGivesItBack) {
  FocusLoanLedger ledger;
  EXPECT_EQ(ledger.giving_back(kPanel, kPanel), std::nullopt);  // never lent

  ledger.lent(kPanel, kTarget);
  ledger.lent(kPanel, kPanel);  // asked again while it has the focus: the lender stays
  EXPECT_EQ(ledger.judged_by(kPanel), kTarget);
  EXPECT_EQ(ledger.giving_back(kOther, kPanel), std::nullopt);
  // The user went elsewhere meanwhile: that window keeps the focus and counts.
  EXPECT_EQ(ledger.judged_by(kOther), kOther);
  EXPECT_EQ(ledger.giving_back(kPanel, kOther), std::nullopt);

  // Let go before the window manager moved the focus to the panel: it is handed
  // back all the same, since it is still on its way.
  FocusLoanLedger quick;
  quick.lent(kPanel, kTarget);
  EXPECT_EQ(quick.giving_back(kPanel, kTarget), kTarget);
  FocusLoanLedger quicker;
  quicker.lent(kPanel, kTarget);
  EXPECT_EQ(quicker.giving_back(kPanel, std::nullopt), kTarget);

  FocusLoanLedger from_nothing;
  from_nothing.lent(kPanel, std::nullopt);  // no lender: the panel is what it is
  EXPECT_EQ(from_nothing.judged_by(kPanel), kPanel);
  EXPECT_EQ(from_nothing.giving_back(kPanel, kPanel), std::nullopt);
}

}  // namespace
}  // namespace orvalquin::linux_desktop
