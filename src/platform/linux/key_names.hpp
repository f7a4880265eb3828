#pragma once
// The design's virtual key codes (the physical keys of an ANSI keyboard) and the
// X keys that are the same physical keys. X numbers keys by the keyboard driver,
// and layouts give the same key different symbols: on German or French layouts
// the right Alt key produces AltGr (ISO_Level3_Shift), so looking it up by the
// Alt_R symbol finds nothing. The XKB key names ("RALT", "AD08") name physical
// positions whatever the layout, so they are what the mapping goes by; key
// symbols only serve when the server offers no XKB names.

#include "platform/linux/x11_headers.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/key_state.hpp"

namespace orvalquin::linux_desktop {

using platform::KeyCode;

struct KeyBinding {
  KeyCode code;
  std::string_view xkb_name;  // empty: X cannot see the key
  KeySym keysym;              // the symbol of the key on a US layout, for servers without XKB names
};

// Every design key code this desktop knows, with its physical X key.
std::span<const KeyBinding> key_bindings();

// The keyboard's key names as XKB reports them.
struct XkbKeyNames {
  struct Key {
    unsigned keycode;
    std::string name;
  };
  struct Alias {
    std::string alias;
    std::string real;
  };
  std::vector<Key> keys;
  std::vector<Alias> aliases;
};

// X key code by design key code; 0 where the key has no X key.
using KeyMap = std::array<std::uint8_t, platform::KeySnapshot::kKeys>;

// Maps every design key code onto the X key with its XKB name (aliases followed).
KeyMap map_keys_by_name(const XkbKeyNames& names);

// Maps by key symbol, for servers without XKB names: `keycode_of(keysym)` is the
// server's key code for the symbol (0 when none).
template <class KeycodeOf>
KeyMap map_keys_by_symbol(KeycodeOf&& keycode_of) {
  KeyMap map{};
  for (const KeyBinding& binding : key_bindings()) {
    if (binding.xkb_name.empty() || binding.keysym == NoSymbol) continue;
    const unsigned keycode = keycode_of(binding.keysym);
    if (keycode > 0 && keycode < 256) map[binding.code] = static_cast<std::uint8_t>(keycode);
  }
  return map;
}

// Whether X key `keycode` is down in a 32-byte XQueryKeymap vector.
inline bool keymap_bit(const char (&keys)[32], unsigned keycode) {
  return keycode < 256 && ((static_cast<unsigned char>(keys[keycode / 8]) >> (keycode % 8)) & 1U) != 0;
}

// The snapshot of `map`'s keys from an XQueryKeymap vector and the Caps Lock
// state: keys by design code, the X keys outside `map` by their X key code, and
// the flags word's left/right modifier bits and Caps Lock bit.
platform::KeySnapshot snapshot_from_keymap(const KeyMap& map, const char (&keys)[32], bool caps_lock_on);

}  // namespace orvalquin::linux_desktop
