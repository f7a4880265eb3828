#include "platform/linux/typing_plan.hpp"

#include <gtest/gtest.h>

namespace orvalquin::linux_desktop {
namespace {

TEST(TypingPlan, TextBecomesKeySymbols) {
  struct Case {
    std::string text;
    std::vector<KeySym> syms;
  };
  const Case cases[] = {
      {"aZ!", {'a', 'Z', '!'}},
      {"é½", {0xE9, 0xBD}},                 // Latin-1 is its own symbol
      {"✓🙂", {0x1002713, 0x101F642}},  // the rest is Unicode + 0x01000000
      {"a\r\nb\rc\nd\te", {'a', XK_Return, 'b', XK_Return, 'c', XK_Return, 'd', XK_Tab, 'e'}},
      {"x\x07y\x7F\u0085z", {'x', 'y', 'z'}},  // control characters are not typed
      {"a\xFF"
       "b",
       {'a', 0x100FFFD, 'b'}},  // ill-formed UTF-8 types a replacement character
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(keysyms_for_text(c.text), c.syms) << c.text;
}

// A keyboard with a, b (b needs Shift) and nothing else.
std::optional<KeyStroke> small_keyboard(KeySym sym) {
  if (sym == 'a') return KeyStroke{38, false};
  if (sym == 'B') return KeyStroke{56, true};
  return std::nullopt;
}

TEST(TypingPlan, KnownSymbolsUseTheirKeysAndOthersSpareOnes) {
  const std::vector<KeySym> syms{'a', 0x1002713, 'B', 0x1002713, 0xE9};
  const std::vector<unsigned> spares{200, 201};
  auto plan = plan_typing(syms, small_keyboard, spares);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->size(), 1U);
  EXPECT_EQ((*plan)[0].remaps, (std::vector<Remap>{{200, 0x1002713}, {201, 0xE9}}));
  EXPECT_EQ((*plan)[0].strokes,
            (std::vector<KeyStroke>{{38, false}, {200, false}, {56, true}, {200, false}, {201, false}}));
}

TEST(TypingPlan, MoreUnusualSymbolsThanSpareKeysGoInBatches) {
  const std::vector<KeySym> syms{0x1000001, 0x1000002, 'a', 0x1000003, 0x1000001};
  const std::vector<unsigned> spares{200, 201};
  auto plan = plan_typing(syms, small_keyboard, spares);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->size(), 2U);
  EXPECT_EQ((*plan)[0].remaps, (std::vector<Remap>{{200, 0x1000001}, {201, 0x1000002}}));
  EXPECT_EQ((*plan)[0].strokes, (std::vector<KeyStroke>{{200, false}, {201, false}, {38, false}}));
  // A symbol of an earlier batch needs its spare key again in the new one.
  EXPECT_EQ((*plan)[1].remaps, (std::vector<Remap>{{200, 0x1000003}, {201, 0x1000001}}));
  EXPECT_EQ((*plan)[1].strokes, (std::vector<KeyStroke>{{200, false}, {201, false}}));
}

TEST(TypingPlan, NoSpareKeyForAMissingSymbolIsNoPlan) {
  const std::vector<KeySym> syms{'a', 0x1002713};
  EXPECT_FALSE(plan_typing(syms, small_keyboard, {}));
  // Without a missing symbol no spare key is needed.
  const std::vector<KeySym> known{'a', 'B'};
  EXPECT_TRUE(plan_typing(known, small_keyboard, {}));
  EXPECT_TRUE(plan_typing({}, small_keyboard, {})->empty());
}

}  // namespace
}  // namespace orvalquin::linux_desktop
