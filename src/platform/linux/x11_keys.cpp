/*
 * Keeps a copy of the server's key bitmap, Caps Lock state and key map, and turns them into
 * snapshots. create loads the map and then tries to start the listener, whose events go through
 * handle_event into the followed state; reads that ask the server also apply whatever events
 * arrived with their replies. Where both locks are held, the display lock is taken first and
 * state_mutex_ second, and new code has to keep that order or risk a deadlock with the listener.
 */
#include "platform/linux/x11_keys.hpp"

#include <cstring>

#include "support/log.hpp"

namespace orvalquin::linux_desktop {

std::optional<XkbKeyNames> read_xkb_key_names(X11Display::Lock& x) {
  XkbDescPtr desc = XkbGetMap(x.dpy(), 0, XkbUseCoreKbd);
  if (desc == nullptr) return std::nullopt;
  std::optional<XkbKeyNames> names;
  if (XkbGetNames(x.dpy(), XkbKeyNamesMask | XkbKeyAliasesMask, desc) == Success && desc->names != nullptr &&
      desc->names->keys != nullptr) {
    names.emplace();
    // Key names are four bytes, padded with NULs only when shorter.
    auto name_of = [](const char* raw) { return std::string(raw, strnlen(raw, XkbKeyNameLength)); };
    // The counter is wider than the 8-bit key codes: with a maximum of 255, a counter of their own
    // type would wrap to 0 and the loop would not end.
    for (unsigned code = desc->min_key_code; code <= desc->max_key_code; ++code) {
      names->keys.push_back({code, name_of(desc->names->keys[code].name)});
    }
    for (int i = 0; desc->names->key_aliases != nullptr && i < desc->names->num_key_aliases; ++i) {
      names->aliases.push_back({name_of(desc->names->key_aliases[i].alias), name_of(desc->names->key_aliases[i].real)});
    }
  }
  // Reached whether or not the names came. The strings above are copies, so nothing returned
  // points into the freed description.
  XkbFreeKeyboard(desc, 0, True);
  return names;
}

Result<std::unique_ptr<X11Keys>> X11Keys::create(std::shared_ptr<X11Display> display) {
  std::unique_ptr<X11Keys> keys(new X11Keys(std::move(display)));
  {
    // The inner scope releases both locks before follow_events, which takes them again itself.
    X11Display::Lock x(*keys->display_);
    int opcode = 0;
    int error_base = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    if (!XkbQueryExtension(x.dpy(), &opcode, &keys->xkb_event_base_, &error_base, &major, &minor)) {
      return fail("the X server has no XKB extension");
    }
    // A new keyboard or keymap may move keys; the map is read again when one comes.
    XkbSelectEvents(x.dpy(), XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                    XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
    std::lock_guard state(keys->state_mutex_);
    keys->load_map(x);
  }
  // No listener is not a failure of create: key_down, modifier_flags and snapshot then all go
  // through read.
  if (!keys->follow_events()) {
    log::info(kLogTarget, "keys: the X server has no XInput 2 — reading the key state on every poll");
  }
  return keys;
}

// The listener's callbacks use this object's mutex, map and condition variable, so the thread is
// joined before any member is destroyed.
X11Keys::~X11Keys() { listener_.stop(); }

bool X11Keys::follow_events() {
  {
    X11Display::Lock x(*display_);
    int event_base = 0;
    int error_base = 0;
    // Stores the opcode by which handle_event recognises XInput events, so this has to succeed
    // before any are selected.
    if (!XQueryExtension(x.dpy(), "XInputExtension", &xi_opcode_, &event_base, &error_base)) return false;
    // 2.1 or later: raw events then arrive also while another client (a window
    // manager's key binding, say) holds a grab.
    int major = 2;
    int minor = 2;
    // The call replaces major and minor with the version the server agrees to: asked for 2.2, a
    // reply of 2.0 is refused, while 2.1 is enough.
    if (XIQueryVersion(x.dpy(), &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) return false;

    // Raw events of the master keyboards: every physical and synthetic keyboard
    // attached to them, once each.
    unsigned char mask_bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask_bits, XI_RawKeyPress);
    XISetMask(mask_bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof(mask_bits)), mask_bits};
    XISelectEvents(x.dpy(), x.root(), &mask, 1);
    XkbSelectEventDetails(x.dpy(), XkbUseCoreKbd, XkbStateNotify, XkbModifierLockMask, XkbModifierLockMask);

    // The state to start from, read after the events are selected: a change from
    // here on arrives as an event, and applying one twice changes nothing.
    char keys[32] = {};
    XQueryKeymap(x.dpy(), keys);
    XkbStateRec lock_state{};
    const bool caps =
        XkbGetState(x.dpy(), XkbUseCoreKbd, &lock_state) == Success && (lock_state.locked_mods & LockMask) != 0;
    if (x.sync() != 0) return false;
    std::lock_guard state(state_mutex_);
    std::memcpy(keys_, keys, sizeof(keys_));
    caps_locked_ = caps;
    // Set before the thread starts. Set afterwards, it could overwrite the false that on_end
    // stores when the loop ends at once.
    listening_ = true;
  }
  const bool started = listener_.start(
      display_, {"orvalquin-keys", "keys", "the key state no longer changes", log::Level::Error},
      [this](X11Display::Lock& x, XEvent& event) { handle_event(x, event); },
      [this] {
        // From here on nothing announces changes: waiters go back to polling.
        std::lock_guard state(state_mutex_);
        listening_ = false;
        changed_.notify_all();
      });
  // Without a thread on_end does not run, so the flag is taken back here.
  if (!started) {
    std::lock_guard state(state_mutex_);
    listening_ = false;
  }
  return started;
}

void X11Keys::handle_event(X11Display::Lock& x, XEvent& event) const {
  // An XInput event carries its data separately: XGetEventData has to fetch it before evtype's
  // details are read, and each successful fetch is paired with the XFreeEventData below.
  if (event.type == GenericEvent && event.xcookie.extension == xi_opcode_ && XGetEventData(x.dpy(), &event.xcookie)) {
    const int kind = event.xcookie.evtype;
    if (kind == XI_RawKeyPress || kind == XI_RawKeyRelease) {
      const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
      const unsigned code = static_cast<unsigned>(raw->detail);
      // The bitmap has 32 bytes of 8 bits, so a code of 256 or more would index past its end.
      if (code < 256) {
        std::lock_guard state(state_mutex_);
        // Same layout as XQueryKeymap's reply, so both can feed snapshot_from_keymap. Code 38 is
        // byte 4 (38 / 8), bit 6 (38 % 8), mask 0x40.
        const auto bit = static_cast<char>(1u << (code % 8));
        if (kind == XI_RawKeyPress) {
          keys_[code / 8] = static_cast<char>(keys_[code / 8] | bit);
        } else {
          keys_[code / 8] = static_cast<char>(keys_[code / 8] & ~bit);
        }
        count_change();
      }
    }
    XFreeEventData(x.dpy(), &event.xcookie);
    return;
  }
  // XKB events share this one event type and are told apart by xkb_type. Besides the lock state,
  // only new-keyboard and map events are selected, so the else branch below treats what remains as
  // a keymap change.
  if (event.type != xkb_event_base_) return;
  const auto* xkb = reinterpret_cast<const XkbEvent*>(&event);
  std::lock_guard state(state_mutex_);
  if (xkb->any.xkb_type == XkbStateNotify) {
    caps_locked_ = (xkb->state.locked_mods & LockMask) != 0;
  } else {
    log::debug(kLogTarget, "keys: keyboard mapping changed — reading the key names again");
    load_map(x);
  }
  // A new map counts as a change too, since the same pressed bits may now mean other keys.
  count_change();
}

void X11Keys::count_change() const {
  ++changes_;
  changed_.notify_all();
}

// The caller holds the display lock for the requests and state_mutex_ because map_ is replaced
// while other threads may be looking up codes in it.
void X11Keys::load_map(X11Display::Lock& x) const {
  if (auto names = read_xkb_key_names(x)) {
    map_ = map_keys_by_name(*names);
  } else {
    log::warn(kLogTarget, "keys: the X server gives no XKB key names — mapping keys by their US symbols");
    map_ = map_keys_by_symbol([&](KeySym sym) { return static_cast<unsigned>(XKeysymToKeycode(x.dpy(), sym)); });
  }
}

void X11Keys::handle_queued(X11Display::Lock& x) const {
  // Events Xlib read with the reply of our own request: without this they would
  // wait in its queue, unseen by the listener, until the next event arrives.
  while (QLength(x.dpy()) > 0) {
    XEvent event;
    XNextEvent(x.dpy(), &event);
    handle_event(x, event);
  }
}

platform::KeySnapshot X11Keys::read(bool with_caps) const {
  X11Display::Lock x(*display_);
  char keys[32] = {};
  XQueryKeymap(x.dpy(), keys);
  bool caps = false;
  // The key bitmap tells which keys are held, not whether Caps Lock is on, so that takes a second
  // request. key_down does without it; if the request fails, Caps Lock reads as off.
  if (with_caps) {
    XkbStateRec state{};
    if (XkbGetState(x.dpy(), XkbUseCoreKbd, &state) == Success) caps = (state.locked_mods & LockMask) != 0;
  }
  x.take_error();
  // Runs before state_mutex_ is taken, because handle_event locks that mutex itself and it is not
  // recursive. A queued keymap change is thereby applied before map_ is used below.
  handle_queued(x);
  std::lock_guard state(state_mutex_);
  return snapshot_from_keymap(map_, keys, caps);
}

bool X11Keys::key_down(KeyCode code) const { return read(false).down(code); }

std::uint64_t X11Keys::modifier_flags() const { return read(true).flags; }

platform::KeySnapshot X11Keys::snapshot() const {
  if (!follows_events()) return read(true);
  std::lock_guard state(state_mutex_);
  return snapshot_from_keymap(map_, keys_, caps_locked_);
}

std::optional<std::uint64_t> X11Keys::changes() const {
  std::lock_guard state(state_mutex_);
  if (!listening_) return std::nullopt;
  return changes_;
}

bool X11Keys::wait_for_change(std::uint64_t seen, std::chrono::nanoseconds timeout) const {
  std::unique_lock state(state_mutex_);
  // The condition is tested before sleeping, so a change between changes() and this call is not
  // lost: with seen at 7 and the counter at 9 it returns true at once. The end of the listener
  // also wakes the wait, but gives false, as a timeout does.
  changed_.wait_for(state, timeout, [&] { return !listening_ || changes_ != seen; });
  return listening_ && changes_ != seen;
}

bool X11Keys::can_read(KeyCode code) const { return x_keycode(code) != 0; }

unsigned X11Keys::x_keycode(KeyCode code) const {
  std::lock_guard state(state_mutex_);
  // Codes beyond the map give 0, the same answer as a key without an X code, so can_read is false
  // for both.
  if (code >= map_.size()) return 0;
  return map_[code];
}

}  // namespace orvalquin::linux_desktop
