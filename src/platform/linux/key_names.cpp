/*
 * Translates between X key codes, which vary by keyboard driver, and the design's fixed key codes.
 * A mapping pass turns the server's key names into a table indexed by design code, and a snapshot
 * pass then reads that table against a 32-byte key vector to tell which keys are down. The table
 * must be built before the first snapshot, and a 0 in it means the key cannot be seen through X.
 */
#include "platform/linux/key_names.hpp"

#include <algorithm>
#include <bitset>
#include <unordered_map>

namespace orvalquin::linux_desktop {

namespace {

// Rows run by design code, not by place on the keyboard, so neighbours can look swapped: 22 is
// AE06 and 23 is AE05. Each code is used as an unchecked index into a KeyMap, so it must stay
// below kKeys.
constexpr KeyBinding kBindings[] = {
    {0, "AC01", XK_a},
    {1, "AC02", XK_s},
    {2, "AC03", XK_d},
    {3, "AC04", XK_f},
    {4, "AC06", XK_h},
    {5, "AC05", XK_g},
    {6, "AB01", XK_z},
    {7, "AB02", XK_x},
    {8, "AB03", XK_c},
    {9, "AB04", XK_v},
    {10, "LSGT", XK_less},
    {11, "AB05", XK_b},
    {12, "AD01", XK_q},
    {13, "AD02", XK_w},
    {14, "AD03", XK_e},
    {15, "AD04", XK_r},
    {16, "AD06", XK_y},
    {17, "AD05", XK_t},
    {18, "AE01", XK_1},
    {19, "AE02", XK_2},
    {20, "AE03", XK_3},
    {21, "AE04", XK_4},
    {22, "AE06", XK_6},
    {23, "AE05", XK_5},
    {24, "AE12", XK_equal},
    {25, "AE09", XK_9},
    {26, "AE07", XK_7},
    {27, "AE11", XK_minus},
    {28, "AE08", XK_8},
    {29, "AE10", XK_0},
    {30, "AD12", XK_bracketright},
    {31, "AD09", XK_o},
    {32, "AD07", XK_u},
    {33, "AD11", XK_bracketleft},
    {34, "AD08", XK_i},
    {35, "AD10", XK_p},
    {36, "RTRN", XK_Return},
    {37, "AC09", XK_l},
    {38, "AC07", XK_j},
    {39, "AC11", XK_apostrophe},
    {40, "AC08", XK_k},
    {41, "AC10", XK_semicolon},
    {42, "BKSL", XK_backslash},
    {43, "AB08", XK_comma},
    {44, "AB10", XK_slash},
    {45, "AB06", XK_n},
    {46, "AB07", XK_m},
    {47, "AB09", XK_period},
    {48, "TAB", XK_Tab},
    {49, "SPCE", XK_space},
    {50, "TLDE", XK_grave},
    {51, "BKSP", XK_BackSpace},
    {53, "ESC", XK_Escape},
    {54, "RWIN", XK_Super_R},
    {55, "LWIN", XK_Super_L},
    {56, "LFSH", XK_Shift_L},
    {57, "CAPS", XK_Caps_Lock},
    {58, "LALT", XK_Alt_L},
    {59, "LCTL", XK_Control_L},
    {60, "RTSH", XK_Shift_R},
    {61, "RALT", XK_Alt_R},
    {62, "RCTL", XK_Control_R},
    // Fn never reaches X: the keyboard consumes it.
    {63, "", NoSymbol},
    {64, "FK17", XK_F17},
    {79, "FK18", XK_F18},
    {80, "FK19", XK_F19},
    {90, "FK20", XK_F20},
    {96, "FK05", XK_F5},
    {97, "FK06", XK_F6},
    {98, "FK07", XK_F7},
    {99, "FK03", XK_F3},
    {100, "FK08", XK_F8},
    {101, "FK09", XK_F9},
    {103, "FK11", XK_F11},
    {105, "FK13", XK_F13},
    {106, "FK16", XK_F16},
    {107, "FK14", XK_F14},
    {109, "FK10", XK_F10},
    {111, "FK12", XK_F12},
    {113, "FK15", XK_F15},
    {115, "HOME", XK_Home},
    {116, "PGUP", XK_Prior},
    {117, "DELE", XK_Delete},
    {118, "FK04", XK_F4},
    {119, "END", XK_End},
    {120, "FK02", XK_F2},
    {121, "PGDN", XK_Next},
    {122, "FK01", XK_F1},
    {123, "LEFT", XK_Left},
    {124, "RGHT", XK_Right},
    {125, "DOWN", XK_Down},
    {126, "UP", XK_Up},
};

}  // namespace

std::span<const KeyBinding> key_bindings() { return kBindings; }

KeyMap map_keys_by_name(const XkbKeyNames& names) {
  // The views point into `names`, which outlives this local map; the returned table holds only
  // numbers.
  std::unordered_map<std::string_view, unsigned> by_name;
  for (const auto& key : names.keys) {
    // A name given to two keys keeps its first (lowest) key code.
    if (!key.name.empty()) by_name.try_emplace(key.name, key.keycode);
  }
  for (const auto& alias : names.aliases) {
    // A real key name wins over an alias spelled the same. An alias of another alias resolves only
    // when that other one came earlier in the list, since each success is added to the same map.
    if (by_name.contains(alias.alias)) continue;
    if (auto it = by_name.find(alias.real); it != by_name.end()) by_name.emplace(alias.alias, it->second);
  }
  KeyMap map{};
  for (const KeyBinding& binding : kBindings) {
    if (binding.xkb_name.empty()) continue;
    // The table stores one byte per key, so a larger code is dropped rather than cut down: 300
    // would otherwise become 44, a different key.
    if (auto it = by_name.find(binding.xkb_name); it != by_name.end() && it->second < 256) {
      map[binding.code] = static_cast<std::uint8_t>(it->second);
    }
  }
  return map;
}

platform::KeySnapshot snapshot_from_keymap(const KeyMap& map, const char (&keys)[32], bool caps_lock_on) {
  platform::KeySnapshot snap;
  std::bitset<platform::KeySnapshot::kUnnamedKeys> named;
  for (KeyCode code = 0; code < platform::KeySnapshot::kKeys; ++code) {
    const unsigned keycode = map[code];
    if (keycode == 0) continue;
    named.set(keycode);
    // Bit test by X key code: if AC01 is X key 38, design code 0 is down when bit 6 of byte 4 is
    // set.
    if (!keymap_bit(keys, keycode)) continue;
    snap.keys.set(code);
    // Caps Lock's flag is the lock state, not the key.
    if (const int bit = platform::modifier_bit_for(code); bit >= 0 && code != platform::keycode::CapsLock) {
      // A negative bit means the code is no modifier. The 64-bit one keeps the shift valid for
      // bits beyond an int's width.
      snap.flags |= std::uint64_t{1} << bit;
    }
  }
  if (caps_lock_on) snap.flags |= std::uint64_t{1} << platform::modifier_bit::CapsLock;
  // X key codes start at 8; the keys without an id keep their X numbers.
  for (unsigned keycode = 8; keycode < platform::KeySnapshot::kUnnamedKeys; ++keycode) {
    // Indexed by X key code, unlike `keys`, so a held key the table lacks still shows up in the
    // snapshot.
    if (!named.test(keycode) && keymap_bit(keys, keycode)) snap.unnamed.set(keycode);
  }
  return snap;
}

}  // namespace orvalquin::linux_desktop
