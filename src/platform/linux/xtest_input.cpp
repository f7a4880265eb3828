#include "platform/linux/xtest_input.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <thread>
#include <unordered_map>

#include "platform/linux/key_names.hpp"
#include "platform/linux/typing_plan.hpp"
#include "platform/linux/x11_keys.hpp"
#include "support/log.hpp"

namespace orvalquin::linux_desktop {

namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

constexpr std::string_view kTerminals[] = {
    "xterm",
    "uxterm",
    "urxvt",
    "rxvt",
    "gnome-terminal",
    "gnome-terminal-server",
    "org.gnome.terminal",
    "konsole",
    "org.kde.konsole",
    "yakuake",
    "xfce4-terminal",
    "terminator",
    "tilix",
    "com.gexperts.tilix",
    "alacritty",
    "kitty",
    "st",
    "st-256color",
    "stterm",
    "lxterminal",
    "mate-terminal",
    "qterminal",
    "terminology",
    "sakura",
    "guake",
    "tilda",
    "wezterm",
    "org.wezfurlong.wezterm",
    "foot",
    "footclient",
    "cool-retro-term",
    "eterm",
    "kgx",
    "org.gnome.console",
    "ptyxis",
    "org.gnome.ptyxis",
    "blackbox",
    "com.raggesilver.blackbox",
    "hyper",
    "tabby",
    "contour",
    "rio",
    "termite",
    "roxterm",
    "deepin-terminal",
    "io.elementary.terminal",
    "ghostty",
    "com.mitchellh.ghostty",
};

// Every key code bound to a modifier that a held key turns on (Shift, Control,
// Mod1…Mod5), without the lock keys, whose modifier is a state.
std::vector<unsigned> modifier_keycodes(X11Display::Lock& x) {
  std::vector<unsigned> out;
  XModifierKeymap* map = XGetModifierMapping(x.dpy());
  if (map == nullptr) return out;
  for (int mod = 0; mod < 8; ++mod) {
    if (mod == LockMapIndex) continue;
    for (int i = 0; i < map->max_keypermod; ++i) {
      const unsigned code = map->modifiermap[mod * map->max_keypermod + i];
      if (code == 0) continue;
      const KeySym sym = XkbKeycodeToKeysym(x.dpy(), static_cast<::KeyCode>(code), 0, 0);
      if (sym == XK_Num_Lock || sym == XK_Scroll_Lock || sym == XK_Caps_Lock || sym == XK_Shift_Lock) continue;
      if (std::find(out.begin(), out.end(), code) == out.end()) out.push_back(code);
    }
  }
  XFreeModifiermap(map);
  return out;
}

std::array<char, 32> query_keymap(X11Display::Lock& x) {
  std::array<char, 32> keys{};
  XQueryKeymap(x.dpy(), keys.data());
  return keys;
}

bool is_down(const std::array<char, 32>& keys, unsigned code) {
  return code < 256 && ((static_cast<unsigned char>(keys[code / 8]) >> (code % 8)) & 1U) != 0;
}

struct HeldModifiers {
  std::vector<unsigned> released;  // held through XTest: let go, to be pressed again
  std::vector<unsigned> stuck;     // held on the keyboard: X keeps them down
};

HeldModifiers let_go_of_modifiers(X11Display::Lock& x) {
  HeldModifiers held;
  const auto before = query_keymap(x);
  std::vector<unsigned> down;
  for (unsigned code : modifier_keycodes(x)) {
    if (is_down(before, code)) down.push_back(code);
  }
  if (down.empty()) return held;
  for (unsigned code : down) XTestFakeKeyEvent(x.dpy(), code, False, CurrentTime);
  x.sync();
  const auto after = query_keymap(x);
  for (unsigned code : down) (is_down(after, code) ? held.stuck : held.released).push_back(code);
  if (!held.stuck.empty()) {
    log::debug(kLogTarget, "input: {} modifier key(s) held on the keyboard stay down for the keystrokes",
               held.stuck.size());
  }
  return held;
}

void press_again(X11Display::Lock& x, const HeldModifiers& held) {
  for (unsigned code : held.released) XTestFakeKeyEvent(x.dpy(), code, True, CurrentTime);
}

unsigned keycode_of(X11Display::Lock& x, std::initializer_list<KeySym> syms) {
  for (KeySym sym : syms) {
    if (const unsigned code = XKeysymToKeycode(x.dpy(), sym); code != 0) return code;
  }
  return 0;
}

// The key that types V: by its symbol on the current layout, else the key in
// V's place (layouts without Latin letters).
unsigned v_keycode(X11Display::Lock& x) {
  if (const unsigned code = keycode_of(x, {XK_v, XK_V}); code != 0) return code;
  if (auto names = read_xkb_key_names(x)) return map_keys_by_name(*names)[platform::keycode::V];
  return 0;
}

void tap(X11Display::Lock& x, unsigned code, bool down) {
  XTestFakeKeyEvent(x.dpy(), code, down ? True : False, CurrentTime);
}

// For each remapped key, whether Shift is needed for its symbol under the
// current lock modifiers and group.
std::unordered_map<unsigned, bool> remapped_levels(X11Display::Lock& x, const std::vector<Remap>& remaps,
                                                   const XkbStateRec& state) {
  std::unordered_map<unsigned, bool> out;
  XkbDescPtr desc = XkbGetMap(x.dpy(), XkbAllClientInfoMask, XkbUseCoreKbd);
  if (desc == nullptr) return out;
  for (const Remap& r : remaps) {
    for (int shift = 0; shift < 2; ++shift) {
      const unsigned mods = state.locked_mods | (shift != 0 ? ShiftMask : 0U);
      unsigned mods_used = 0;
      KeySym sym = NoSymbol;
      if (XkbTranslateKeyCode(desc, static_cast<::KeyCode>(r.keycode), XkbBuildCoreState(mods, state.group), &mods_used,
                              &sym) &&
          sym == r.keysym) {
        out.emplace(r.keycode, shift != 0);
        break;
      }
    }
  }
  XkbFreeKeyboard(desc, 0, True);
  return out;
}

}  // namespace

bool is_terminal(const WmClass& window_class) {
  const std::string instance = lower_ascii(window_class.instance);
  const std::string klass = lower_ascii(window_class.klass);
  for (std::string_view name : kTerminals) {
    if (instance == name || klass == name) return true;
  }
  return klass.find("terminal") != std::string::npos || instance.find("terminal") != std::string::npos;
}

Result<std::unique_ptr<XTestInput>> XTestInput::create(std::shared_ptr<X11Display> display, XTestTimings timings) {
  {
    X11Display::Lock x(*display);
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(x.dpy(), &event_base, &error_base, &major, &minor)) {
      return fail("the X server has no XTest extension");
    }
  }
  return std::unique_ptr<XTestInput>(new XTestInput(std::move(display), timings));
}

Status XTestInput::post_paste() {
  X11Display::Lock x(*display_);
  bool terminal = false;
  if (auto window = focused_client_window(x)) {
    if (auto klass = wm_class(x, *window)) terminal = is_terminal(*klass);
  }
  const unsigned ctrl = keycode_of(x, {XK_Control_L, XK_Control_R});
  const unsigned shift = keycode_of(x, {XK_Shift_L, XK_Shift_R});
  const unsigned v = v_keycode(x);
  if (ctrl == 0 || v == 0 || (terminal && shift == 0)) return fail("the keyboard has no keys for the paste chord");

  const HeldModifiers held = let_go_of_modifiers(x);
  // A chord key the user holds on the keyboard is down already; pressing and
  // releasing it through XTest would end the user's hold.
  auto held_on_keyboard = [&](unsigned code) {
    return std::find(held.stuck.begin(), held.stuck.end(), code) != held.stuck.end();
  };
  std::vector<unsigned> chord;
  if (!held_on_keyboard(ctrl)) chord.push_back(ctrl);
  if (terminal && !held_on_keyboard(shift)) chord.push_back(shift);
  for (unsigned code : chord) tap(x, code, true);
  tap(x, v, true);
  tap(x, v, false);
  for (auto it = chord.rbegin(); it != chord.rend(); ++it) tap(x, *it, false);
  press_again(x, held);
  if (const int error = x.sync(); error != 0) return failf("the paste chord was refused (X error {})", error);
  log::debug(kLogTarget, "input: paste chord {} sent", terminal ? "Ctrl+Shift+V" : "Ctrl+V");
  return ok();
}

Status XTestInput::prepare_typing() {
  // The extension was there at start-up; a server without it is not expected later.
  return ok();
}

Status XTestInput::release_keys(std::span<const platform::KeyCode> keys) {
  if (keys.empty()) return ok();
  X11Display::Lock x(*display_);
  auto names = read_xkb_key_names(x);
  const KeyMap map =
      names ? map_keys_by_name(*names)
            : map_keys_by_symbol([&](KeySym sym) { return static_cast<unsigned>(XKeysymToKeycode(x.dpy(), sym)); });
  const auto down = query_keymap(x);
  for (platform::KeyCode key : keys) {
    const unsigned code = key < map.size() ? map[key] : 0;
    if (code != 0 && is_down(down, code)) tap(x, code, false);
  }
  if (const int error = x.sync(); error != 0) return failf("releasing held keys failed (X error {})", error);
  return ok();
}

Status XTestInput::type_text(std::string_view text) {
  const std::vector<KeySym> syms = keysyms_for_text(text);
  if (syms.empty()) return ok();
  X11Display::Lock x(*display_);
  const HeldModifiers held = let_go_of_modifiers(x);

  XkbStateRec state{};
  XkbGetState(x.dpy(), XkbUseCoreKbd, &state);
  // Caps Lock would change the case of letters on keys where it is not part of
  // the key's type (toolkits apply it themselves), spare keys among them: it is
  // off while typing and back on afterwards.
  const bool caps_locked = (state.locked_mods & LockMask) != 0;
  if (caps_locked) {
    XkbLockModifiers(x.dpy(), XkbUseCoreKbd, LockMask, 0);
    state.locked_mods &= ~static_cast<unsigned char>(LockMask);
  }
  auto finish = [&] {
    if (caps_locked) XkbLockModifiers(x.dpy(), XkbUseCoreKbd, LockMask, LockMask);
    press_again(x, held);
    return x.sync();
  };
  XkbDescPtr desc = XkbGetMap(x.dpy(), XkbAllClientInfoMask, XkbUseCoreKbd);
  if (desc == nullptr) {
    finish();
    return fail("typing failed: the keyboard mapping cannot be read");
  }
  // Where each symbol is now, under the lock modifiers and group in effect;
  // unshifted keys first, so Shift is used only where it must be.
  std::unordered_map<KeySym, KeyStroke> where;
  std::vector<unsigned> spares;
  constexpr std::size_t kMaxSpares = 32;
  for (int shift = 0; shift < 2; ++shift) {
    const unsigned mods = state.locked_mods | (shift != 0 ? ShiftMask : 0U);
    const unsigned core_state = XkbBuildCoreState(mods, state.group);
    for (unsigned code = desc->min_key_code; code <= desc->max_key_code; ++code) {
      if (shift == 0 && XkbKeyNumSyms(desc, code) == 0 && spares.size() < kMaxSpares) spares.push_back(code);
      unsigned mods_used = 0;
      KeySym sym = NoSymbol;
      if (XkbTranslateKeyCode(desc, static_cast<::KeyCode>(code), core_state, &mods_used, &sym) && sym != NoSymbol) {
        where.try_emplace(sym, KeyStroke{code, shift != 0});
      }
    }
  }
  XkbFreeKeyboard(desc, 0, True);

  const FindKey find = [&](KeySym sym) -> std::optional<KeyStroke> {
    if (auto it = where.find(sym); it != where.end()) return it->second;
    return std::nullopt;
  };
  const auto batches = plan_typing(syms, find, spares);
  const unsigned shift_key = keycode_of(x, {XK_Shift_L, XK_Shift_R});
  if (!batches) {
    finish();
    return fail("typing failed: no spare key code for a character the keyboard lacks");
  }
  auto remap = [&](const std::vector<Remap>& remaps, bool undo) {
    for (const Remap& r : remaps) {
      KeySym pair[2] = {undo ? NoSymbol : r.keysym, undo ? NoSymbol : r.keysym};
      XChangeKeyboardMapping(x.dpy(), static_cast<int>(r.keycode), 2, pair, 1);
    }
    x.sync();
  };
  int error = 0;
  for (const TypingBatch& batch : *batches) {
    // The server gives a remapped key a type of its own choosing (a letter with
    // a case becomes alphabetic): which level gives the symbol is read back from
    // the new mapping.
    std::unordered_map<unsigned, bool> remap_shift;
    if (!batch.remaps.empty()) {
      remap(batch.remaps, false);
      remap_shift = remapped_levels(x, batch.remaps, state);
      std::this_thread::sleep_for(timings_.remap_settle);
    }
    for (const KeyStroke& stroke : batch.strokes) {
      bool shift = stroke.shift;
      if (auto it = remap_shift.find(stroke.keycode); it != remap_shift.end()) shift = it->second;
      const bool shifted = shift && shift_key != 0;
      if (shifted) tap(x, shift_key, true);
      tap(x, stroke.keycode, true);
      tap(x, stroke.keycode, false);
      if (shifted) tap(x, shift_key, false);
    }
    if (const int e = x.sync(); e != 0 && error == 0) error = e;
    if (!batch.remaps.empty()) {
      std::this_thread::sleep_for(timings_.remap_settle);
      remap(batch.remaps, true);
    }
  }
  if (const int e = finish(); e != 0 && error == 0) error = e;
  if (error != 0) return failf("typing failed (X error {})", error);
  log::debug(kLogTarget, "input: typed {} key symbol(s) in {} batch(es)", syms.size(), batches->size());
  return ok();
}

}  // namespace orvalquin::linux_desktop
