/*
 * Checks how an AppState is registered with a desktop's state and looked up again, what a new one
 * holds, and how its stop flag is handed over. Each test makes its own state, so their order does
 * not matter.
 */
#include "app/app_state.hpp"

#include <gtest/gtest.h>

#include "platform/sim/sim_desktop.hpp"

namespace orvalquin {
namespace {

// Three constructor arguments are null, so tests using this must stay away from whatever needs
// them.
std::shared_ptr<AppState> make_state(std::string url) {
  return std::make_shared<AppState>(std::move(url), nullptr, std::make_shared<SharedSettings>(), nullptr, nullptr);
}

TEST(AppState, LookupIsEmptyUntilRegisteredAndTheRecordIsNeverReplaced) {
  sim::SimDesktop desk;
  EXPECT_EQ(find_app_state(desk.state()), nullptr);

  auto first = make_state("https://first.example");
  ASSERT_TRUE(register_app_state(desk.state(), first));
  EXPECT_EQ(find_app_state(desk.state()), first);

  // The second registration has to fail and leave the first record in place, which the address
  // below confirms.
  auto again = register_app_state(desk.state(), make_state("https://second.example"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "AppState is already registered");
  EXPECT_EQ(find_app_state(desk.state())->backend_url, "https://first.example");
}

TEST(AppState, StartsSignedOutWithNothingCached) {
  auto state = make_state("https://x.example");
  EXPECT_FALSE(state->signed_in);
  EXPECT_FALSE(state->prompt_capture_armed);
  EXPECT_FALSE(state->auth_token.get());
  EXPECT_EQ(state->ptt_stop.get(), nullptr);
  EXPECT_FALSE(state->cached_selection.get());
  EXPECT_FALSE(state->last_target_app.get());
}

TEST(AppState, TakingThePollerStopFlagLeavesTheSlotEmpty) {
  auto state = make_state("https://x.example");
  auto flag = std::make_shared<std::atomic<bool>>(false);
  state->ptt_stop.replace(flag);
  auto taken = state->ptt_stop.take();
  ASSERT_EQ(taken, flag);
  // Both pointers share one flag, so a store through the taken one is seen by whoever kept the
  // other.
  taken->store(true);
  EXPECT_EQ(state->ptt_stop.get(), nullptr);
  EXPECT_TRUE(flag->load());
}

}  // namespace
}  // namespace orvalquin
