#pragma once
// The push-to-talk state machine: turns the push-to-talk key's edges and the
// passing time into dictation commands. One key gives three gestures:
//   - hold to talk: the recording stops when the key is released;
//   - tap, then press again within the double-tap window: the recording is
//     locked hands-free until the next press;
//   - right after a tap's recording stopped, a press within the re-arm window
//     starts a recording that is locked at once.
// A press while text is selected elsewhere asks for the transform menu instead.
//
// A push-to-talk key can also be part of a shortcut: Right Alt is AltGr on many
// layouts (AltGr+q types @), Left Alt opens menus. Another key going down while
// a push-to-talk key is held makes the press a chord, not a gesture: a recording
// the press started is discarded without a trace, and the key's release does
// nothing. The poller decides what counts as a chord; the machine only hears it.
//
// The machine is pure: the key poller reads the keys and the clock, feeds
// press / release / tick with `now`, and carries out the returned effects. It
// never reads a clock, starts a thread or calls the engine, so every path can be
// driven with made-up instants.

#include <chrono>
#include <optional>
#include <string_view>

#include <fmt/format.h>

namespace orvalquin::ptt_fsm {

using Instant = std::chrono::steady_clock::time_point;
using Millis = std::chrono::milliseconds;

inline constexpr Millis TAP_MS{350};
inline constexpr Millis DOUBLE_MS{300};
inline constexpr Millis REARM_MS{1000};

struct Timings {
  // A hold shorter than this is a tap.
  Millis tap = TAP_MS;
  // After a tap, how long a second press still locks the recording.
  Millis double_press = DOUBLE_MS;
  // After a tap's recording stopped, how long a press starts a locked recording.
  Millis rearm = REARM_MS;
};

enum class State {
  Idle,            // nothing in progress
  Recording,       // the key is held and a recording was asked for
  TapWait,         // released after a short tap; recording goes on while a second press is awaited
  LockedHeld,      // a second press locked the recording; the key is still down
  Locked,          // hands-free recording; the key is up
  StoppingLocked,  // the press that ends a hands-free recording is still down
  MenuPress,       // the press asked for the transform menu; the key is still down
  JustStopped,     // a tap's recording was just stopped; a press now starts a locked recording
  HeldAtStart,     // the key was already down when the machine started; its release does nothing
  Chorded,         // another key went down with the key: a shortcut; its release does nothing
};

// The debug name the poller's log lines carry ("Idle", "TapWait", ...).
std::string_view debug_name(State state);

// What one step asks the poller to do, carried out in field order.
struct PttEffect {
  bool start = false;
  bool stop = false;
  // Discard the recording this key's gesture started: no pipeline, no trace.
  bool discard = false;
  bool menu = false;
  // Hands-free mode switched on (true) or off (false); absent when unchanged.
  std::optional<bool> locked = std::nullopt;

  friend bool operator==(const PttEffect&, const PttEffect&) = default;
};

class Machine {
 public:
  explicit Machine(Timings timings = {}) : timings_(timings) {}

  // A machine for a poller that finds the key already down at its first poll
  // (a key reload while the key is held, or Caps Lock already on): that key
  // state is where the machine starts, not a press, so it starts nothing and
  // its release only returns the machine to Idle.
  [[nodiscard]] static Machine with_key_held(Timings timings = {});

  // has_selection: whether text is selected in the frontmost other application;
  // it only matters when the press would otherwise start a plain recording.
  PttEffect press(bool has_selection, Instant now);
  PttEffect release(Instant now);
  // For every poll in which the key neither went down nor came up.
  PttEffect tick(Instant now);

  // Another key went down while the key is held. A recording the key's gesture
  // started (hold, or the locking second press) is discarded; a hands-free
  // recording that a press already stopped has gone to its pipeline and stays
  // there. Instead of the tick for that poll.
  PttEffect chord(Instant now);
  // A press that is a chord from its start (another key went down in the same
  // poll, or a modifier was already held): it starts nothing and asks for no
  // menu. A recording of the tap just before it is discarded; a hands-free
  // recording goes on, since typing a shortcut meanwhile is not the press that
  // ends it. Instead of press.
  PttEffect chorded_press(Instant now);

  // Back to Idle because the engine has no recording any more (Escape, a
  // refused start, the watchdog). Nothing is started or stopped; when
  // hands-free mode was on, the effect switches it off (locked = false) so the
  // user interface does not keep showing a lock for a recording that is gone.
  PttEffect reset();

  [[nodiscard]] State state() const { return state_; }
  [[nodiscard]] std::optional<Instant> pressed_at() const { return pressed_at_; }
  [[nodiscard]] std::optional<Instant> deadline() const { return deadline_; }
  [[nodiscard]] const Timings& timings() const { return timings_; }

 private:
  PttEffect press_from_idle(bool has_selection, Instant now);

  Timings timings_;
  State state_ = State::Idle;
  std::optional<Instant> pressed_at_;
  std::optional<Instant> deadline_;
};

}  // namespace orvalquin::ptt_fsm

template <>
struct fmt::formatter<orvalquin::ptt_fsm::State> : fmt::formatter<std::string_view> {
  auto format(orvalquin::ptt_fsm::State state, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(orvalquin::ptt_fsm::debug_name(state), ctx);
  }
};
