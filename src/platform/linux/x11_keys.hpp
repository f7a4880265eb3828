#pragma once
// The hardware key state from the X server. Callable from any thread; the
// push-to-talk poller reads a snapshot every 8 ms.
//
// `key_down` and `modifier_flags` ask the server (XQueryKeymap, XkbGetState), so
// they see every request it handled before, also another connection's synthetic
// keys. `snapshot`, the poller's read, does not: with XInput 2 (every current X
// server) a listener thread follows the raw key presses and releases and the Caps
// Lock state as the server announces them, starting from one XQueryKeymap and
// XkbGetState, and a snapshot only copies that state. The 8 ms poll then costs no
// trip to the server while nothing happens, and trails the server by the time an
// event takes to arrive. Raw events reach us whatever window has the focus and
// during other clients' grabs. Without XInput 2 a snapshot asks the server too.
//
// With the listener running, every key event it applies counts as a change, so
// the poller can sleep in wait_for_change while nothing it watches can happen,
// instead of waking every 8 ms.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/key_state.hpp"
#include "platform/linux/key_names.hpp"
#include "platform/linux/x11_display.hpp"
#include "platform/linux/x11_event_thread.hpp"

namespace orvalquin::linux_desktop {

class X11Keys final : public platform::KeyState {
 public:
  // Reads the keyboard's key names; fails without XKB on the server.
  static Result<std::unique_ptr<X11Keys>> create(std::shared_ptr<X11Display> display);
  ~X11Keys() override;
  X11Keys(const X11Keys&) = delete;
  X11Keys& operator=(const X11Keys&) = delete;

  [[nodiscard]] bool key_down(KeyCode code) const override;
  [[nodiscard]] std::uint64_t modifier_flags() const override;
  [[nodiscard]] platform::KeySnapshot snapshot() const override;
  [[nodiscard]] bool can_read(KeyCode code) const override;
  [[nodiscard]] std::optional<std::uint64_t> changes() const override;
  bool wait_for_change(std::uint64_t seen, std::chrono::nanoseconds timeout) const override;

  // The X key code behind a design key code (0: none).
  [[nodiscard]] unsigned x_keycode(KeyCode code) const;
  // Whether the state follows the server's events (else each read asks it).
  [[nodiscard]] bool follows_events() const { return listener_.started(); }

 private:
  explicit X11Keys(std::shared_ptr<X11Display> display) : display_(std::move(display)) {}
  // Applies the events Xlib has queued (key changes, a new keymap).
  void handle_queued(X11Display::Lock& x) const;
  void load_map(X11Display::Lock& x) const;
  platform::KeySnapshot read(bool with_caps) const;
  // XInput 2: selects the raw key events and the lock-state notifications, reads
  // the starting state and starts the listener. False when the server lacks it.
  bool follow_events();
  void handle_event(X11Display::Lock& x, XEvent& event) const;
  // Under state_mutex_: one more change, and the waiters told.
  void count_change() const;

  std::shared_ptr<X11Display> display_;
  int xkb_event_base_ = 0;
  int xi_opcode_ = 0;
  mutable KeyMap map_{};  // under state_mutex_

  // Followed state (with XInput 2), written by the listener.
  mutable std::mutex state_mutex_;
  mutable char keys_[32] = {};
  mutable bool caps_locked_ = false;
  mutable std::uint64_t changes_ = 0;
  bool listening_ = false;  // the listener runs: changes are counted
  mutable std::condition_variable changed_;
  X11EventThread listener_;
};

// The keyboard's XKB key names; none when the server offers none.
std::optional<XkbKeyNames> read_xkb_key_names(X11Display::Lock& x);

}  // namespace orvalquin::linux_desktop
