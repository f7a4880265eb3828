#pragma once
// The hardware key state, read by polling. Keys have our own ids, one per
// physical key of an ANSI keyboard (the numbering of the push-to-talk key table);
// the Linux backend maps them onto X11 key codes by their XKB names, so the right
// Alt key stays 61 whatever the layout.

#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace orvalquin::platform {

using KeyCode = std::uint16_t;

namespace keycode {
inline constexpr KeyCode F = 3;
inline constexpr KeyCode G = 5;
inline constexpr KeyCode V = 9;
inline constexpr KeyCode E = 14;
inline constexpr KeyCode R = 15;
inline constexpr KeyCode I = 34;
inline constexpr KeyCode Escape = 53;
inline constexpr KeyCode RightSuper = 54;
inline constexpr KeyCode LeftSuper = 55;
inline constexpr KeyCode LeftShift = 56;
inline constexpr KeyCode CapsLock = 57;
inline constexpr KeyCode LeftAlt = 58;
inline constexpr KeyCode LeftControl = 59;
inline constexpr KeyCode RightShift = 60;
inline constexpr KeyCode RightAlt = 61;
inline constexpr KeyCode RightControl = 62;
inline constexpr KeyCode Function = 63;
}  // namespace keycode

// Bits of the modifier flags word: the device-dependent left/right bits and the
// Caps Lock state.
namespace modifier_bit {
inline constexpr unsigned LeftControl = 0;
inline constexpr unsigned LeftShift = 1;
inline constexpr unsigned RightShift = 2;
inline constexpr unsigned LeftSuper = 3;
inline constexpr unsigned RightSuper = 4;
inline constexpr unsigned LeftAlt = 5;
inline constexpr unsigned RightAlt = 6;
inline constexpr unsigned RightControl = 13;
inline constexpr unsigned CapsLock = 16;
}  // namespace modifier_bit

// The flags-word bit that reports modifier key `code` (54…62); -1 for other keys.
constexpr int modifier_bit_for(KeyCode code) {
  switch (code) {
    case keycode::RightSuper:
      return modifier_bit::RightSuper;
    case keycode::LeftSuper:
      return modifier_bit::LeftSuper;
    case keycode::LeftShift:
      return modifier_bit::LeftShift;
    case keycode::CapsLock:
      return modifier_bit::CapsLock;
    case keycode::LeftAlt:
      return modifier_bit::LeftAlt;
    case keycode::LeftControl:
      return modifier_bit::LeftControl;
    case keycode::RightShift:
      return modifier_bit::RightShift;
    case keycode::RightAlt:
      return modifier_bit::RightAlt;
    case keycode::RightControl:
      return modifier_bit::RightControl;
    default:
      return -1;
  }
}

// The state of every key (by key id) and the flags word at one instant.
struct KeySnapshot {
  static constexpr KeyCode kKeys = 128;  // the key ids are all below this
  static constexpr std::size_t kUnnamedKeys = 256;
  std::bitset<kKeys> keys;
  // Keys down that have no key id (the keypad, media keys, keys beyond an ANSI
  // keyboard), by the desktop's own key numbers: enough to tell that some other
  // key went down, not which.
  std::bitset<kUnnamedKeys> unnamed;
  std::uint64_t flags = 0;
  [[nodiscard]] bool down(KeyCode code) const { return code < kKeys && keys.test(code); }
  [[nodiscard]] bool flag(unsigned bit) const { return (flags >> bit) & 1U; }

  // The keys down here that were up in `before`, named or not; no flags.
  [[nodiscard]] KeySnapshot pressed_since(const KeySnapshot& before) const {
    KeySnapshot pressed;
    pressed.keys = keys & ~before.keys;
    pressed.unnamed = unnamed & ~before.unnamed;
    return pressed;
  }
  // This snapshot without the named keys in `codes` ("any other key down" is
  // `snap.without(codes).any_down()`).
  [[nodiscard]] KeySnapshot without(std::span<const KeyCode> codes) const {
    KeySnapshot rest = *this;
    for (const KeyCode code : codes) {
      if (code < kKeys) rest.keys.reset(code);
    }
    return rest;
  }
  // Whether any key is down, named or not.
  [[nodiscard]] bool any_down() const { return keys.any() || unnamed.any(); }
};

class KeyState {
 public:
  virtual ~KeyState() = default;
  // Whether the key is physically down now. Callable from any thread.
  [[nodiscard]] virtual bool key_down(KeyCode code) const = 0;
  // The modifier flags word (bits above), Caps Lock as a state, not a key.
  [[nodiscard]] virtual std::uint64_t modifier_flags() const = 0;

  // Every key and the flags word read at one instant. A backend that pays a round
  // trip per read (X11) answers this in one or two, so a poller that watches
  // several keys should read a snapshot once per step instead of asking key by key.
  [[nodiscard]] virtual KeySnapshot snapshot() const {
    KeySnapshot snap;
    for (KeyCode code = 0; code < KeySnapshot::kKeys; ++code) {
      if (key_down(code)) snap.keys.set(code);
    }
    snap.flags = modifier_flags();
    return snap;
  }
  // Whether this desktop can see the key at all (X11 cannot see Fn, which the
  // keyboard handles itself). An unreadable key always reads as up.
  [[nodiscard]] virtual bool can_read(KeyCode /*code*/) const { return true; }

  // Waiting instead of polling. A backend that learns of every key change as it
  // happens (X11 with XInput 2) counts the changes; a reader that saw count n can
  // then sleep in wait_for_change until the count passes n. None when the backend
  // learns of changes only by reading: then the only way is to poll.
  [[nodiscard]] virtual std::optional<std::uint64_t> changes() const { return std::nullopt; }
  // Blocks until the count of changes passes `seen` or `timeout` runs out; true
  // when it passed. Returns false at once when changes() has no count.
  virtual bool wait_for_change(std::uint64_t /*seen*/, std::chrono::nanoseconds /*timeout*/) const { return false; }
};

}  // namespace orvalquin::platform
