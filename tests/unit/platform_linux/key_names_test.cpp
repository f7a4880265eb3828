#include "platform/linux/key_names.hpp"

#include <gtest/gtest.h>

#include <array>

namespace orvalquin::linux_desktop {
namespace {

namespace keycode = platform::keycode;
namespace bit = platform::modifier_bit;

// A few keys of an evdev keyboard, as XKB names them, with the aliases it defines.
XkbKeyNames evdev_names() {
  XkbKeyNames names;
  names.keys = {{9, "ESC"},    {37, "LCTL"}, {50, "LFSH"},  {55, "AB04"},  {62, "RTSH"},
                {64, "LALT"},  {66, "CAPS"}, {105, "RCTL"}, {108, "RALT"}, {133, "LWIN"},
                {134, "RWIN"}, {31, "AD08"}, {67, "FK01"},  {191, "FK13"}, {200, ""}};
  names.aliases = {{"LMTA", "LWIN"}, {"RMTA", "RWIN"}, {"ALGR", "RALT"}};
  return names;
}

TEST(KeyNames, DesignKeysMapOntoThePhysicalKeysByName) {
  const KeyMap map = map_keys_by_name(evdev_names());
  struct Case {
    platform::KeyCode code;
    unsigned x_key;
  };
  for (const Case c :
       {Case{keycode::RightAlt, 108}, Case{keycode::LeftAlt, 64}, Case{keycode::Escape, 9}, Case{keycode::I, 31},
        Case{keycode::V, 55}, Case{keycode::LeftSuper, 133}, Case{keycode::RightControl, 105},
        Case{keycode::CapsLock, 66}, Case{122, 67} /* F1 */, Case{105, 191} /* F13 */}) {
    EXPECT_EQ(map[c.code], c.x_key) << "design key " << c.code;
  }
  // Keys the keyboard does not name, and Fn, which never reaches X.
  EXPECT_EQ(map[keycode::Function], 0);
  EXPECT_EQ(map[keycode::E], 0);
}

TEST(KeyNames, AliasesLeadToTheRealKey) {
  XkbKeyNames names;
  names.keys = {{133, "LWIN"}, {108, "RALT"}};
  names.aliases = {{"RWIN", "LWIN"}};  // a keyboard with one Super key named under both
  EXPECT_EQ(map_keys_by_name(names)[keycode::RightSuper], 133);
  // A real name is not overridden by an alias of the same name.
  names.keys.push_back({134, "RWIN"});
  EXPECT_EQ(map_keys_by_name(names)[keycode::RightSuper], 134);
}

// Where a layout turns right Alt into AltGr, no key carries the Alt_R symbol:
// mapping by symbol loses the push-to-talk key, mapping by name keeps it.
TEST(KeyNames, ByNameSurvivesALayoutWithoutAltR) {
  auto german_symbols = [](KeySym sym) -> unsigned {
    if (sym == XK_Alt_R) return 0;
    if (sym == XK_Alt_L) return 64;
    return 0;
  };
  EXPECT_EQ(map_keys_by_symbol(german_symbols)[keycode::RightAlt], 0);
  EXPECT_EQ(map_keys_by_name(evdev_names())[keycode::RightAlt], 108);
}

TEST(KeyNames, SnapshotSetsKeysAndTheirModifierBits) {
  const KeyMap map = map_keys_by_name(evdev_names());
  auto snap = [&](std::initializer_list<unsigned> down, bool caps) {
    char keys[32] = {};
    for (unsigned k : down) keys[k / 8] = static_cast<char>(keys[k / 8] | (1 << (k % 8)));
    return snapshot_from_keymap(map, keys, caps);
  };

  const auto ralt_and_i = snap({108, 31}, false);
  EXPECT_TRUE(ralt_and_i.down(keycode::RightAlt));
  EXPECT_TRUE(ralt_and_i.down(keycode::I));
  EXPECT_EQ(ralt_and_i.flags, std::uint64_t{1} << bit::RightAlt);

  const auto shifts = snap({50, 62}, false);
  EXPECT_EQ(shifts.flags, (std::uint64_t{1} << bit::LeftShift) | (std::uint64_t{1} << bit::RightShift));

  // The Caps Lock key held is a key; the flag is the lock, on or off.
  const auto caps_key = snap({66}, false);
  EXPECT_TRUE(caps_key.down(keycode::CapsLock));
  EXPECT_FALSE(caps_key.flag(bit::CapsLock));
  const auto caps_on = snap({}, true);
  EXPECT_FALSE(caps_on.down(keycode::CapsLock));
  EXPECT_EQ(caps_on.flags, std::uint64_t{1} << bit::CapsLock);

  // A key the map has no id for (87, the keypad's 1; 200, a nameless key) is
  // still a key down, under its X number; a mapped key never shows there.
  const auto keypad = snap({87, 200, 108}, false);
  EXPECT_TRUE(keypad.unnamed.test(87));
  EXPECT_TRUE(keypad.unnamed.test(200));
  EXPECT_EQ(keypad.unnamed.count(), 2u);
  EXPECT_TRUE(keypad.without(std::array{keycode::RightAlt}).any_down());
  EXPECT_FALSE(snap({108}, false).without(std::array{keycode::RightAlt}).any_down());
}

}  // namespace
}  // namespace orvalquin::linux_desktop
