// How often a window's page is loaded again after its web process ended: a few
// times within the limit's span, per window, then not until the oldest reload is
// old enough.

#include "platform/page_reloads.hpp"

#include <gtest/gtest.h>

namespace orvalquin::platform {
namespace {

using namespace std::chrono_literals;
using Clock = PageReloads::Clock;

TEST(PageReloads, AFewReloadsAMinutePerWindowThenNoneUntilTheOldestIsAMinuteOld) {
  PageReloads reloads;  // the defaults: 3 within a minute
  const Clock::time_point t0{};
  EXPECT_TRUE(reloads.allow("main", t0));
  EXPECT_TRUE(reloads.allow("main", t0 + 10s));
  EXPECT_TRUE(reloads.allow("main", t0 + 20s));
  EXPECT_FALSE(reloads.allow("main", t0 + 30s));
  EXPECT_FALSE(reloads.allow("main", t0 + 59s));
  // Another window has its own count.
  EXPECT_TRUE(reloads.allow("overlay", t0 + 30s));
  // A refusal is no reload: the first reload's minute ends at 60 s.
  EXPECT_TRUE(reloads.allow("main", t0 + 60s));
  EXPECT_FALSE(reloads.allow("main", t0 + 61s));
  EXPECT_TRUE(reloads.allow("main", t0 + 70s));
}

TEST(PageReloads, TheLimitsAreTheGivenOnes) {
  PageReloads reloads({.reloads = 1, .within = 5s});
  const Clock::time_point t0{};
  EXPECT_TRUE(reloads.allow("main", t0));
  EXPECT_FALSE(reloads.allow("main", t0 + 4s));
  EXPECT_TRUE(reloads.allow("main", t0 + 5s));

  PageReloads never({.reloads = 0});
  EXPECT_FALSE(never.allow("main", t0));
}

}  // namespace
}  // namespace orvalquin::platform
