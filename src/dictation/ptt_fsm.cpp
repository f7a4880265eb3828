/*
 * Turns push-to-talk key edges, chords and clock ticks into effects for the caller to carry out.
 * The calls share a state, a press instant and one deadline, which serves first as the
 * double-press window in TapWait and then as the re-arm window in JustStopped. A short release
 * opens the first window; only tick closes it, asks for the stop and opens the second. Calls that
 * don't apply in the current state return an empty effect and change nothing, so a repeated press
 * or release is harmless.
 */
#include "dictation/ptt_fsm.hpp"

namespace orvalquin::ptt_fsm {

std::string_view debug_name(State state) {
  switch (state) {
    case State::Idle:
      return "Idle";
    case State::Recording:
      return "Recording";
    case State::TapWait:
      return "TapWait";
    case State::LockedHeld:
      return "LockedHeld";
    case State::Locked:
      return "Locked";
    case State::StoppingLocked:
      return "StoppingLocked";
    case State::MenuPress:
      return "MenuPress";
    case State::JustStopped:
      return "JustStopped";
    case State::HeldAtStart:
      return "HeldAtStart";
    case State::Chorded:
      return "Chorded";
  }
  // Reached only by a value outside the enumerators; with no default case, compilers can warn when
  // a new state lacks a name.
  return "Unknown";
}

Machine Machine::with_key_held(Timings timings) {
  Machine machine(timings);
  machine.state_ = State::HeldAtStart;
  return machine;
}

PttEffect Machine::press_from_idle(bool has_selection, Instant now) {
  pressed_at_ = now;
  if (has_selection) {
    state_ = State::MenuPress;
    return {.menu = true};
  }
  state_ = State::Recording;
  return {.start = true};
}

PttEffect Machine::press(bool has_selection, Instant now) {
  switch (state_) {
    case State::Idle:
      return press_from_idle(has_selection, now);
    case State::TapWait:
      // No deadline check here: only a tick ends the window, so a press seen in
      // the first poll at or after it still locks.
      state_ = State::LockedHeld;
      deadline_.reset();
      return {.locked = true};
    case State::Locked:
      state_ = State::StoppingLocked;
      return {.stop = true, .locked = false};
    // Inside the re-arm window the selection is ignored and no menu is asked for. The end is
    // exclusive: with a deadline of 1500 ms, a press at 1499 locks, while one at 1500 is handled
    // as from Idle even if no tick has come yet.
    case State::JustStopped: {
      const bool within = deadline_ && now < *deadline_;
      deadline_.reset();
      if (!within) return press_from_idle(has_selection, now);
      state_ = State::LockedHeld;
      pressed_at_ = now;
      return {.start = true, .locked = true};
    }
    case State::Recording:
    case State::LockedHeld:
    case State::StoppingLocked:
    case State::MenuPress:
    case State::HeldAtStart:
    case State::Chorded:
      return {};
  }
  return {};
}

PttEffect Machine::release(Instant now) {
  switch (state_) {
    case State::Recording: {
      // The difference is signed, so a clock that seems to run backwards gives a
      // negative hold: a tap, as a hold of 0 ms would be.
      const bool held_long = pressed_at_ && now - *pressed_at_ >= timings_.tap;
      if (held_long) {
        state_ = State::Idle;
        pressed_at_.reset();
        return {.stop = true};
      }
      // With the default timings, a press at 0 and a release at 200 ms is a tap, since 200 < 350,
      // and the deadline becomes 500 ms. A release at exactly 350 ms is already a hold. No stop is
      // returned here: the recording runs on until tick or a second press.
      state_ = State::TapWait;
      deadline_ = now + timings_.double_press;
      return {};
    }
    case State::LockedHeld:
      state_ = State::Locked;
      return {};
    case State::StoppingLocked:
    case State::MenuPress:
    case State::HeldAtStart:
    case State::Chorded:
      state_ = State::Idle;
      pressed_at_.reset();
      return {};
    case State::Idle:
    case State::TapWait:
    case State::Locked:
    case State::JustStopped:
      return {};
  }
  return {};
}

PttEffect Machine::tick(Instant now) {
  const bool due = deadline_ && now >= *deadline_;
  if (state_ == State::TapWait && due) {
    state_ = State::JustStopped;
    deadline_ = now + timings_.rearm;
    pressed_at_.reset();
    // This return matters: due was computed from the old deadline, so falling through to the next
    // check would leave JustStopped at once and the re-arm window would never open.
    return {.stop = true};
  }
  if (state_ == State::JustStopped && due) {
    state_ = State::Idle;
    deadline_.reset();
  }
  return {};
}

PttEffect Machine::chord(Instant /*now*/) {
  switch (state_) {
    case State::Recording:
      state_ = State::Chorded;
      pressed_at_.reset();
      return {.discard = true};
    case State::LockedHeld:
      state_ = State::Chorded;
      pressed_at_.reset();
      return {.discard = true, .locked = false};
    case State::StoppingLocked:
    case State::MenuPress:
    case State::HeldAtStart:
      state_ = State::Chorded;
      pressed_at_.reset();
      return {};
    // TapWait keeps its deadline here, so typing after a tap does not stretch or shorten the
    // double-press window.
    case State::Idle:
    case State::TapWait:
    case State::Locked:
    case State::JustStopped:
    case State::Chorded:
      return {};
  }
  return {};
}

PttEffect Machine::chorded_press(Instant now) {
  switch (state_) {
    case State::Idle:
    case State::JustStopped:
      state_ = State::Chorded;
      deadline_.reset();
      return {};
    case State::TapWait:
      state_ = State::Chorded;
      deadline_.reset();
      pressed_at_.reset();
      return {.discard = true};
    // The state stays Locked while the key is down, and release ignores Locked too, so the whole
    // shortcut passes without ending the recording.
    case State::Locked:
      return {};
    case State::Recording:
    case State::LockedHeld:
    case State::StoppingLocked:
    case State::MenuPress:
    case State::HeldAtStart:
    case State::Chorded:
      return chord(now);
  }
  return {};
}

PttEffect Machine::reset() {
  // Must be read before the state is overwritten, as it decides whether the caller hears that the
  // lock is off.
  const bool was_locked = state_ == State::Locked || state_ == State::LockedHeld;
  state_ = State::Idle;
  pressed_at_.reset();
  deadline_.reset();
  if (was_locked) return {.locked = false};
  return {};
}

}  // namespace orvalquin::ptt_fsm
