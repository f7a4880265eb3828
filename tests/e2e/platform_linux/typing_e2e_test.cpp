// Typing text the keyboard layout does not have: characters outside the layout
// go through a spare key code that is given their symbol for a moment.

#include <gtest/gtest.h>

#include "e2e/support/e2e_desktop.hpp"

namespace orvalquin::e2e {
namespace {

Status type(const std::string& text) {
  return on_main([text]() -> Status {
    auto& input = desktop().backend->input();
    OQ_TRY(input.prepare_typing());
    return input.type_text(text);
  });
}

TEST(TypingE2e, TypesAnyUnicodeTextIntoATextView) {
  REQUIRE_DESKTOP();
  auto started = TargetApp::start();
  ASSERT_TRUE(started) << started.error().to_string();
  TargetApp& target = **started;
  target.focus("textview");
  // Letters with Shift, Latin-1 and far-away characters, a line break.
  const std::string text = "Hello, World!\nzwölf €5 ✓ 日本語 🙂 ½";
  ASSERT_TRUE(type(text));
  EXPECT_TRUE(target.wait_for_text("textview", text)) << target.state().dump();
}

TEST(TypingE2e, CapsLockDoesNotChangeTheLettersTyped) {
  REQUIRE_DESKTOP();
  auto started = TargetApp::start();
  ASSERT_TRUE(started) << started.error().to_string();
  TargetApp& target = **started;
  const unsigned caps = desktop().backend->keys().x_keycode(platform::keycode::CapsLock);
  target.xtest_key(caps, true);
  target.xtest_key(caps, false);
  const auto caps_on = [] {
    return (desktop().backend->keys().modifier_flags() & (std::uint64_t{1} << platform::modifier_bit::CapsLock)) != 0;
  };
  ASSERT_TRUE(caps_on());

  ASSERT_TRUE(type("abc XYZ é"));
  EXPECT_TRUE(target.wait_for_text("entry", "abc XYZ é")) << target.state().dump();
  EXPECT_TRUE(caps_on()) << "Caps Lock is back on";
  target.xtest_key(caps, true);
  target.xtest_key(caps, false);
}

TEST(TypingE2e, SpareKeysAreGivenBackAfterTyping) {
  REQUIRE_DESKTOP();
  auto started = TargetApp::start();
  ASSERT_TRUE(started) << started.error().to_string();
  TargetApp& target = **started;
  ASSERT_TRUE(type("✓"));
  ASSERT_TRUE(target.wait_for_text("entry", "✓"));
  // The symbol was on a spare key only while it was typed.
  EXPECT_EQ(target.keycode_of("checkmark"), 0U);
  EXPECT_EQ(target.keycode_of("U2713"), 0U);
}

}  // namespace
}  // namespace orvalquin::e2e
