// The key state backend on a real X server: keys pressed through XTest, as a
// keyboard would press them, seen by the poller's reads.

#include <gtest/gtest.h>

#include <functional>

#include "e2e/support/e2e_desktop.hpp"

namespace orvalquin::e2e {
namespace {

namespace keycode = platform::keycode;

// Right Alt's physical key under the server's evdev key codes.
constexpr unsigned kRaltKey = 108;

// The poller's snapshot follows the server's events, so it catches up with a
// synthetic key shortly after the server handled it.
bool snapshot_shows(const std::function<bool(const platform::KeySnapshot&)>& holds) {
  auto& keys = desktop().backend->keys();
  return testing::wait_until([&] { return holds(keys.snapshot()); }, 2s);
}

TEST(KeysE2e, RightAltPressAndReleaseAreSeenByKeyAndSnapshot) {
  REQUIRE_DESKTOP();
  auto target = TargetApp::start();
  ASSERT_TRUE(target) << target.error().to_string();
  auto& keys = desktop().backend->keys();
  ASSERT_EQ(keys.x_keycode(keycode::RightOption), kRaltKey);

  EXPECT_FALSE(keys.key_down(keycode::RightOption));
  (*target)->xtest_key(kRaltKey, true);
  EXPECT_TRUE(keys.follows_events());
  EXPECT_TRUE(keys.key_down(keycode::RightOption));
  EXPECT_TRUE(snapshot_shows([](const auto& held) {
    return held.down(keycode::RightOption) && held.flag(platform::modifier_bit::RightOption) &&
           !held.flag(platform::modifier_bit::LeftOption);
  }));

  (*target)->xtest_key(kRaltKey, false);
  EXPECT_FALSE(keys.key_down(keycode::RightOption));
  EXPECT_TRUE(snapshot_shows([](const auto& k) { return !k.flag(platform::modifier_bit::RightOption); }));
}

// On German and French layouts the right Alt key is AltGr: no key carries the
// Alt_R symbol, and a lookup by symbol finds nothing. The key is still RALT.
TEST(KeysE2e, RightAltIsFoundByItsKeyNameOnAGermanLayout) {
  REQUIRE_DESKTOP();
  auto target = TargetApp::start();
  ASSERT_TRUE(target) << target.error().to_string();
  auto& session = *desktop().session;
  auto& keys = desktop().backend->keys();
  auto layout = [&](const char* name) {
    auto status = session.run("setxkbmap", {"-layout", name});
    ASSERT_TRUE(status && status->success()) << "setxkbmap " << name;
  };
  layout("de");
  ASSERT_EQ((*target)->keycode_of("Alt_R"), 0U) << "the layout should have no Alt_R key";

  (*target)->xtest_key(kRaltKey, true);
  EXPECT_TRUE(keys.key_down(keycode::RightOption));
  EXPECT_TRUE(snapshot_shows([](const auto& k) { return k.flag(platform::modifier_bit::RightOption); }));
  (*target)->xtest_key(kRaltKey, false);
  EXPECT_FALSE(keys.key_down(keycode::RightOption));
  layout("us");
}

TEST(KeysE2e, CapsLockKeyIsAKeyAndItsLockIsAFlag) {
  REQUIRE_DESKTOP();
  auto target = TargetApp::start();
  ASSERT_TRUE(target) << target.error().to_string();
  auto& keys = desktop().backend->keys();
  const unsigned caps = keys.x_keycode(keycode::CapsLock);
  ASSERT_NE(caps, 0U);

  (*target)->xtest_key(caps, true);
  EXPECT_TRUE(keys.key_down(keycode::CapsLock));
  (*target)->xtest_key(caps, false);
  // Let go, the key is up but the lock stays on until the next press.
  EXPECT_FALSE(keys.key_down(keycode::CapsLock));
  EXPECT_TRUE(snapshot_shows([](const auto& k) { return k.flag(platform::modifier_bit::CapsLock); }));
  (*target)->xtest_key(caps, true);
  (*target)->xtest_key(caps, false);
  EXPECT_TRUE(snapshot_shows([](const auto& k) { return !k.flag(platform::modifier_bit::CapsLock); }));
}

TEST(KeysE2e, FnIsReportedUnreadable) {
  REQUIRE_DESKTOP();
  auto& keys = desktop().backend->keys();
  EXPECT_FALSE(keys.can_read(keycode::Function));
  EXPECT_FALSE(keys.key_down(keycode::Function));
  EXPECT_TRUE(keys.can_read(keycode::RightOption));
}

}  // namespace
}  // namespace orvalquin::e2e
