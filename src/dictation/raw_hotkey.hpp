#pragma once
// The push-to-talk key poller. Without a keyboard hook, a thread of its own reads
// the key state every few milliseconds, turns the push-to-talk keys' edges and
// the passing time into push-to-talk gestures (ptt_fsm), and carries them out on
// the dictation engine. It also watches the transform letter keys during a
// recording and Escape during a dictation.
//
// Chords. Only a key that goes down while a push-to-talk key is physically held
// makes a chord: typing while a hands-free recording runs, or in the double-tap
// window, is ordinary typing. A key already down before the push-to-talk key (the
// previous letter of fast typing) is none, but a modifier held with it (Shift,
// Control, Alt, Super) is: that is how a shortcut is pressed. Escape keeps its
// own meaning, and so do the transform letters while the key's recording runs.
// Caps Lock as a push-to-talk key counts as held while its key is down, not
// while its lock is on.
//
// The engine is called synchronously on the poller's thread, so polling pauses
// while a start runs. A poller ends after the step in which its stop flag is
// seen set; nobody joins it.
//
// While nothing is going on (the gesture machine idle, no push-to-talk key down)
// only a key change can give a step work, so where the key state announces its
// changes the thread sleeps until one comes instead of polling 125 times a
// second; the heartbeat still comes once a second. The first change (any key)
// brings back the 8 ms poll until the machine is idle again, so the machine sees
// the same presses, releases and ticks either way. A poller asleep this way sees
// its stop flag at the next key change or heartbeat, and takes no step after it.

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "dictation/ptt_fsm.hpp"
#include "platform/platform.hpp"
#include "support/error.hpp"

namespace orvalquin {
class DictationEngine;
}

namespace orvalquin::raw_hotkey {

inline constexpr std::string_view kLogTarget = "orvalquin_lib::raw_hotkey";
inline constexpr std::string_view kThreadName = "orvalquin-ptt-poll";
// The poller's once-a-second line, and its last one.
inline constexpr std::string_view kHeartbeatLine = "PTT poll heartbeat";
// The heartbeat in full: kHeartbeatLine, whether a key is held, the state machine.
inline constexpr std::string_view kHeartbeatStateLine = "{} — now_held={} fsm={}";
inline constexpr std::string_view kStartingLine = "starting PTT poll thread for keycodes {}";
// The state machine after a press of the key, and after its release.
inline constexpr std::string_view kPressedLine = "PTT press — fsm_after={}";
inline constexpr std::string_view kReleasedLine = "PTT release — fsm_after={}";
inline constexpr std::string_view kShutdownLine = "PTT poll thread shutting down";
// Logged (debug) when the poller goes from polling to waiting for a key change.
inline constexpr std::string_view kWaitingLine = "PTT poll: idle — waiting for a key change";
// A chord: the keys, what came of it, and the state machine before and after.
inline constexpr std::string_view kChordLine =
    "PTT chord — {} went down with the push-to-talk key held: {} (fsm_before={} fsm_after={})";
inline constexpr std::string_view kChordDiscarded = "recording discarded";
inline constexpr std::string_view kChordHandsFreeGoesOn = "the hands-free recording goes on";
inline constexpr std::string_view kChordAlreadyStopped = "the recording had already stopped";
inline constexpr std::string_view kChordNoDictation = "no dictation";

struct Timings {
  // Between two polls.
  std::chrono::milliseconds poll{8};
  // The heartbeat and the transform-key line come at most this often.
  std::chrono::milliseconds log_every{1000};
  ptt_fsm::Timings fsm{};
};

// The key code of a push-to-talk key name ("RightAlt" → 61, "F13" → 105, …);
// names are exact and case-sensitive, anything else has none.
std::optional<platform::KeyCode> parse_keycode(std::string_view name);

// The letter keys that pick a transform while recording.
struct TransformKey {
  platform::KeyCode code;
  std::string_view id;
  char letter;
};
inline constexpr std::array<TransformKey, 5> kTransformKeys = {{
    {platform::keycode::I, "improve", 'I'},
    {platform::keycode::F, "formal", 'F'},
    {platform::keycode::E, "email", 'E'},
    {platform::keycode::G, "fix_grammar", 'G'},
    {platform::keycode::R, "refine_prompt", 'R'},
}};

// Whether key `code` reads as down in `keys`: modifiers by their flags bit (Caps
// Lock by its state), every other key by its key state.
bool key_down(const platform::KeySnapshot& keys, platform::KeyCode code);

// Whether the frontmost other application has text selected; false while a
// prompt capture is armed, since that press must record.
bool has_active_selection(platform::Platform& app);

// Carries out one step's effect in field order: start, stop, discard, the
// transform-menu request, the hands-free announcement. Emission failures are ignored.
void apply_effect(DictationEngine& engine, platform::Platform& app, const ptt_fsm::PttEffect& effect);

class Poller {
 public:
  Poller(std::vector<platform::KeyCode> keys, std::shared_ptr<DictationEngine> engine, platform::Platform& app,
         Timings timings = {});

  // One poll, without the pause after it.
  void step();
  // The pause after a step: the poll period, or, while quiet, until a key
  // changes or the next heartbeat is due.
  void pause();
  // When the last step left nothing to watch but the keys and the key state
  // announces its changes: the count of changes that step read, for a wait
  // until the next one. None while a gesture runs or a push-to-talk key is down.
  [[nodiscard]] std::optional<std::uint64_t> quiet_since() const;
  // While quiet, the latest time the thread may sleep to: the next heartbeat.
  [[nodiscard]] platform::MonoTime quiet_until() const;

  [[nodiscard]] const ptt_fsm::Machine& machine() const { return machine_; }

 private:
  void carry_out(ptt_fsm::PttEffect effect);
  // The machine expects a recording the engine no longer has (Escape, a refused
  // start, the watchdog, a command): back to Idle, so the next press is heard.
  void follow_engine();
  void reset_machine();
  void watch_transform_keys(const platform::KeySnapshot& keys, platform::MonoTime now);
  // Whether a push-to-talk key is physically down (Caps Lock by its key, not its lock).
  [[nodiscard]] bool held_physically(const platform::KeySnapshot& keys) const;
  // The keys that make a press edge a chord: those that went down in this poll
  // and the modifiers already held. Empty when the press is a plain one.
  [[nodiscard]] platform::KeySnapshot chord_at_press(const platform::KeySnapshot& keys,
                                                     const platform::KeySnapshot& pressed) const;
  // The keys that went down in this poll and make a chord with the held key.
  [[nodiscard]] platform::KeySnapshot chord_while_held(const platform::KeySnapshot& pressed) const;
  void log_chord(const platform::KeySnapshot& chord, ptt_fsm::State before, const ptt_fsm::PttEffect& effect) const;
  bool due(std::optional<platform::MonoTime>& last, platform::MonoTime now) const;

  const std::vector<platform::KeyCode> keys_;
  const std::shared_ptr<DictationEngine> engine_;
  platform::Platform& app_;
  const Timings timings_;

  ptt_fsm::Machine machine_;
  bool first_poll_ = true;
  bool was_held_ = false;
  bool escape_was_down_ = false;
  // The keys at the previous poll, to tell which ones went down since.
  platform::KeySnapshot last_keys_;
  std::array<bool, kTransformKeys.size()> transform_down_{};
  // Whether the user interface was last told that hands-free mode is on.
  bool locked_shown_ = false;
  std::optional<platform::MonoTime> last_press_;
  std::optional<platform::MonoTime> last_release_;
  std::optional<platform::MonoTime> last_transform_log_;
  std::optional<platform::MonoTime> last_heartbeat_;
  // The key state's count of changes, read before the last step's snapshot.
  std::optional<std::uint64_t> changes_seen_;
  bool waiting_ = false;  // the last pause waited for a key (for the log)
};

// Starts a poller thread for `keys` and returns its stop flag; setting the flag
// ends the thread after its current step. Fails when the thread cannot start.
Result<std::shared_ptr<std::atomic<bool>>> start(std::vector<platform::KeyCode> keys,
                                                 std::shared_ptr<DictationEngine> engine, platform::Platform& app,
                                                 Timings timings = {});

}  // namespace orvalquin::raw_hotkey
