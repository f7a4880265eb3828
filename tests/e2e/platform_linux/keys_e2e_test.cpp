// The key state backend on a real X server: keys pressed through XTest, as a
// keyboard would press them, seen by the poller's reads.

#include <gtest/gtest.h>

#include <functional>

#include "dictation/raw_hotkey.hpp"
#include "e2e/support/e2e_desktop.hpp"
#include "integration/dictation/dictation_rig.hpp"
#include "support/log.hpp"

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
  ASSERT_EQ(keys.x_keycode(keycode::RightAlt), kRaltKey);

  EXPECT_FALSE(keys.key_down(keycode::RightAlt));
  (*target)->xtest_key(kRaltKey, true);
  EXPECT_TRUE(keys.follows_events());
  EXPECT_TRUE(keys.key_down(keycode::RightAlt));
  EXPECT_TRUE(snapshot_shows([](const auto& held) {
    return held.down(keycode::RightAlt) && held.flag(platform::modifier_bit::RightAlt) &&
           !held.flag(platform::modifier_bit::LeftAlt);
  }));

  (*target)->xtest_key(kRaltKey, false);
  EXPECT_FALSE(keys.key_down(keycode::RightAlt));
  EXPECT_TRUE(snapshot_shows([](const auto& k) { return !k.flag(platform::modifier_bit::RightAlt); }));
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
  EXPECT_TRUE(keys.key_down(keycode::RightAlt));
  EXPECT_TRUE(snapshot_shows([](const auto& k) { return k.flag(platform::modifier_bit::RightAlt); }));
  (*target)->xtest_key(kRaltKey, false);
  EXPECT_FALSE(keys.key_down(keycode::RightAlt));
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

// Idle, the push-to-talk poller sleeps until the X server reports a key event:
// a real press through XTest wakes it, where its heartbeat (an hour apart here)
// could not. The rest of the desktop is simulated.
TEST(KeysE2e, ARealPressWakesTheIdlePoller) {
  REQUIRE_DESKTOP();
  auto target = TargetApp::start();
  ASSERT_TRUE(target) << target.error().to_string();
  auto& keys = desktop().backend->keys();
  ASSERT_TRUE(keys.changes().has_value()) << "the key state should announce its changes";

  testing::RigOptions options;
  options.engine = TranscribeEngine::Local;
  testing::DictationRig rig(options);
  platform::Platform app = rig.desk.platform_with({.keys = &keys});
  log::Capture logs;
  raw_hotkey::Timings timings;
  timings.log_every = 1h;
  auto stop = raw_hotkey::start({keycode::RightAlt}, rig.engine, app, timings);
  ASSERT_TRUE(stop) << stop.error().to_string();
  ASSERT_TRUE(testing::wait_until([&] { return logs.contains(raw_hotkey::kWaitingLine); }, 5s));

  (*target)->xtest_key(kRaltKey, true);
  EXPECT_TRUE(testing::wait_until([&] { return rig.engine->recording(); }, 5s)) << "the press did not wake the poller";
  (*stop)->store(true);  // polling again while the key is down: it ends at once
  EXPECT_TRUE(testing::wait_until([&] { return logs.contains(raw_hotkey::kShutdownLine); }, 5s));
  (*target)->xtest_key(kRaltKey, false);
  rig.engine->cancel();
}

TEST(KeysE2e, FnIsReportedUnreadable) {
  REQUIRE_DESKTOP();
  auto& keys = desktop().backend->keys();
  EXPECT_FALSE(keys.can_read(keycode::Function));
  EXPECT_FALSE(keys.key_down(keycode::Function));
  EXPECT_TRUE(keys.can_read(keycode::RightAlt));
}

}  // namespace
}  // namespace orvalquin::e2e
