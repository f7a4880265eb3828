/*
 * Polls the key state on its own thread and drives the push-to-talk machine and the dictation
 * engine from it. A step takes one snapshot, compares it with the previous one, feeds the machine
 * exactly one input (release, chorded press, press, chord or tick) and carries out the effect.
 * Escape comes after that, then a check that the engine still has the recording the machine
 * believes in, and last the transform letters. pause then either sleeps one poll period or, when
 * the machine is idle, waits for a key change. The poller's fields have no lock, so step and pause
 * belong on one thread.
 */
#include "dictation/raw_hotkey.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/ranges.h>

#include "app/app_state.hpp"
#include "dictation/context.hpp"
#include "dictation/dictation.hpp"
#include "platform/event_names.hpp"
#include "support/log.hpp"
#include "support/runtime.hpp"

namespace orvalquin::raw_hotkey {
namespace {

using platform::KeyCode;
using ptt_fsm::State;
namespace ev = events;

struct KeyName {
  std::string_view name;
  KeyCode code;
};

// Several names may share a code, as AltGr, RightAlt and RightOption all give 61. The lookup
// compares whole names, so each accepted spelling needs its own entry.
constexpr KeyName kKeyNames[] = {
    {"Fn", 63},          {"Function", 63},  {"Alt", 58},          {"LeftAlt", 58},      {"LeftOption", 58},
    {"AltGr", 61},       {"RightAlt", 61},  {"RightOption", 61},  {"LeftMeta", 55},     {"LeftSuper", 55},
    {"LeftCommand", 55}, {"RightMeta", 54}, {"RightSuper", 54},   {"RightCommand", 54}, {"LeftCtrl", 59},
    {"LeftControl", 59}, {"RightCtrl", 62}, {"RightControl", 62}, {"LeftShift", 56},    {"RightShift", 60},
    {"CapsLock", 57},    {"F1", 122},       {"F2", 120},          {"F3", 99},           {"F4", 118},
    {"F5", 96},          {"F6", 97},        {"F7", 98},           {"F8", 100},          {"F9", 101},
    {"F10", 109},        {"F11", 103},      {"F12", 111},         {"F13", 105},         {"F14", 107},
    {"F15", 113},        {"F16", 106},      {"F17", 64},          {"F18", 79},          {"F19", 80},
    {"F20", 90},
};

// Gives -1 when there is no earlier instant, so the first press or release logs a value that a
// real gap would not normally show.
long long millis_since(const std::optional<platform::MonoTime>& then, platform::MonoTime now) {
  if (!then) return -1;
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - *then).count();
}

// TapWait counts because the recording runs on until the double-press window closes.
// StoppingLocked does not, because its stop has already been asked for.
bool records(State state) {
  return state == State::Recording || state == State::TapWait || state == State::LockedHeld || state == State::Locked;
}

// Held with a push-to-talk key, these make its press a shortcut. Caps Lock is a
// lock, not a modifier held.
constexpr std::array<KeyCode, 8> kShortcutModifiers = {
    platform::keycode::LeftShift,    platform::keycode::RightShift, platform::keycode::LeftControl,
    platform::keycode::RightControl, platform::keycode::LeftAlt,    platform::keycode::RightAlt,
    platform::keycode::LeftSuper,    platform::keycode::RightSuper,
};

// "keys [12, 56]", with the keys that have no id after them by the desktop's numbers.
std::string describe_keys(const platform::KeySnapshot& keys) {
  std::vector<unsigned> named;
  std::vector<std::size_t> unnamed;
  for (KeyCode code = 0; code < platform::KeySnapshot::kKeys; ++code) {
    if (keys.down(code)) named.push_back(code);
  }
  for (std::size_t number = 0; number < keys.unnamed.size(); ++number) {
    if (keys.unnamed.test(number)) unnamed.push_back(number);
  }
  if (unnamed.empty()) return fmt::format("keys {}", named);
  return fmt::format("keys {} and keys without an id {}", named, unnamed);
}

}  // namespace

std::optional<KeyCode> parse_keycode(std::string_view name) {
  for (const KeyName& key : kKeyNames) {
    if (key.name == name) return key.code;
  }
  return std::nullopt;
}

bool key_down(const platform::KeySnapshot& keys, KeyCode code) {
  // A negative bit means the code is not a modifier, and the lookup falls back to the plain key
  // state. For Caps Lock the flag follows the lock, so it can read as down with no finger on the
  // key.
  if (const int bit = platform::modifier_bit_for(code); bit >= 0) return keys.flag(static_cast<unsigned>(bit));
  return keys.down(code);
}

bool has_active_selection(platform::Platform& app) {
  // The armed check comes first, so an armed prompt capture also skips the selection query.
  // Without an app state the query is still made.
  if (const auto state = find_app_state(app.state); state && state->prompt_capture_armed.load()) return false;
  return context::frontmost_other_app_has_selection(app.workspace, app.accessibility);
}

void apply_effect(DictationEngine& engine, platform::Platform& app, const ptt_fsm::PttEffect& effect) {
  if (effect.start) engine.start();
  if (effect.stop) engine.stop();
  if (effect.discard) (void)engine.discard_recording();
  if (effect.menu) (void)app.web_views.emit(ev::kTransformMenuRequest, nullptr);
  if (effect.locked) (void)app.web_views.emit(ev::kLockedMode, json::Json{{"locked", *effect.locked}});
}

Poller::Poller(std::vector<KeyCode> keys, std::shared_ptr<DictationEngine> engine, platform::Platform& app,
               Timings timings)
    : keys_(std::move(keys)), engine_(std::move(engine)), app_(app), timings_(timings), machine_(timings.fsm) {}

// Moves `last` forward only when it returns true, so refused calls don't push the next line back.
// The first call, with no earlier instant, is due at once.
bool Poller::due(std::optional<platform::MonoTime>& last, platform::MonoTime now) const {
  if (last && now - *last < timings_.log_every) return false;
  last = now;
  return true;
}

void Poller::step() {
  const platform::MonoTime now = app_.clock.now();
  // Read before the snapshot: a change between the two wakes the next wait at once.
  changes_seen_ = app_.keys.changes();
  const platform::KeySnapshot keys = app_.keys.snapshot();
  // Has to be taken before last_keys_ is overwritten below, or no key would ever seem to have gone
  // down.
  platform::KeySnapshot pressed = keys.pressed_since(last_keys_);
  last_keys_ = keys;
  bool held = false;
  // The configured keys act as one: going from one to another without a poll where both are up
  // gives neither a release nor a press.
  for (const KeyCode code : keys_) {
    if (key_down(keys, code)) {
      held = true;
      break;
    }
  }
  const bool escape = keys.down(platform::keycode::Escape);

  if (first_poll_) {
    // Keys already down when polling starts (a reload while the key is held, Caps
    // Lock already on) are where the poller starts from, not presses.
    first_poll_ = false;
    // Copying the current state into the edge memory keeps this poll from seeing a press, a chord
    // or an Escape press. The machine gets a tick instead.
    was_held_ = held;
    pressed = {};
    escape_was_down_ = escape;
    if (held) {
      machine_ = ptt_fsm::Machine::with_key_held(timings_.fsm);
      log::info(kLogTarget, "PTT key already down when polling started — waiting for its release");
    }
  }

  const bool press_edge = !was_held_ && held;
  platform::KeySnapshot chord;
  if (press_edge) {
    // A press edge uses the wider test, which also counts modifiers already held. Later polls look
    // only at newly pressed keys, so a Shift held since before does not count again.
    chord = chord_at_press(keys, pressed);
  } else if (held && held_physically(keys)) {
    chord = chord_while_held(pressed);
  }

  ptt_fsm::PttEffect effect;
  const State before = machine_.state();
  if (was_held_ && !held) {
    log::info(kLogTarget, "PTT release — fsm_before={} hold={}ms (TAP_MS={})", before, millis_since(last_press_, now),
              timings_.fsm.tap.count());
    effect = machine_.release(now);
    log::info(kLogTarget, kReleasedLine, machine_.state());
    last_release_ = now;
    transform_down_.fill(false);
  } else if (press_edge && chord.any_down()) {
    effect = machine_.chorded_press(now);
    log_chord(chord, before, effect);
    last_press_ = now;
  } else if (press_edge) {
    log::info(kLogTarget, "PTT press — fsm_before={} gap_since_last_release={}ms (DOUBLE_MS={})", before,
              millis_since(last_release_, now), timings_.fsm.double_press.count());
    // Only a press that could start a plain recording asks about the selection:
    // it is an Accessibility round trip the other presses do not need.
    const bool selection = (before == State::Idle || before == State::JustStopped) && has_active_selection(app_);
    effect = machine_.press(selection, now);
    log::info(kLogTarget, kPressedLine, machine_.state());
    last_press_ = now;
    // In hands-free mode the letters are ordinary typing, so they are read only now, at the
    // stopping press. The transform has to be set before carry_out below stops the recording. If
    // several letters are down, the first in kTransformKeys wins.
    if (before == State::Locked) {
      for (const TransformKey& key : kTransformKeys) {
        if (!keys.down(key.code)) continue;
        log::info(kLogTarget, "hands-free transform armed at stop: '{}' (key {} held)", key.id, key.code);
        engine_->set_pending_transform(key.id);
        break;
      }
    }
  } else if (chord.any_down()) {
    effect = machine_.chord(now);
    log_chord(chord, before, effect);
  } else {
    effect = machine_.tick(now);
  }
  was_held_ = held;
  carry_out(effect);

  // Acts on the edge, so holding Escape cancels once. follow_engine runs right after, so if the
  // engine then reports no recording, the machine is back in Idle within the same step.
  if (escape && !escape_was_down_ && engine_->dictation_active()) {
    log::info(kLogTarget, "Escape pressed during dictation — cancelling");
    engine_->cancel();
  }
  escape_was_down_ = escape;
  follow_engine();

  watch_transform_keys(keys, now);
  if (due(last_heartbeat_, now)) log::info(kLogTarget, kHeartbeatStateLine, kHeartbeatLine, held, machine_.state());
}

std::optional<std::uint64_t> Poller::quiet_since() const {
  // Only Idle has no deadline of its own and nothing in progress; the transform
  // keys and the engine are watched only while the machine records, and Escape
  // acts on its press, which is a key change.
  if (first_poll_ || was_held_ || machine_.state() != State::Idle) return std::nullopt;
  return changes_seen_;
}

platform::MonoTime Poller::quiet_until() const {
  const platform::MonoTime last = last_heartbeat_.value_or(app_.clock.now());
  return last + timings_.log_every;
}

void Poller::pause() {
  // Empty while a gesture runs, but also when the key state gives no change count; both cases fall
  // back to the fixed poll period.
  const auto seen = quiet_since();
  if (!seen) {
    if (waiting_) log::debug(kLogTarget, "PTT poll: keys active — polling every {}ms", timings_.poll.count());
    waiting_ = false;
    runtime::sleep_for(timings_.poll);
    return;
  }
  // With the last heartbeat at 5000 ms and the clock at 5400, the wait is at most 600 ms. Passing
  // the count read before the snapshot means a key that changed during the step ends the wait at
  // once instead of being slept through.
  const auto timeout = quiet_until() - app_.clock.now();
  if (timeout <= decltype(timeout)::zero()) return;  // the heartbeat is due now
  if (!waiting_) log::debug(kLogTarget, "{}", kWaitingLine);
  waiting_ = true;
  (void)app_.keys.wait_for_change(*seen, timeout);
}

void Poller::carry_out(ptt_fsm::PttEffect effect) {
  if (effect.start) {
    engine_->start();
    // Cleared because apply_effect below would otherwise start the engine a second time.
    effect.start = false;
    if (!engine_->recording()) {
      // Refused (not signed in, busy, no microphone, …): a double tap that
      // started nothing locks nothing.
      log::info(kLogTarget, "PTT: the engine started no recording — fsm back to Idle");
      effect.locked.reset();
      reset_machine();
    }
  }
  apply_effect(*engine_, app_, effect);
  if (effect.locked) locked_shown_ = *effect.locked;
}

void Poller::follow_engine() {
  // Runs after carry_out, so a recording started in this step is already visible to the check.
  // States that expect no recording are left alone: resetting StoppingLocked, for one, would lose
  // the wait for its key's release.
  if (!records(machine_.state()) || engine_->recording()) return;
  log::info(kLogTarget, "PTT: no recording in the engine any more (fsm={}) — back to Idle", machine_.state());
  reset_machine();
}

// The unlock is announced only if a lock was announced before. A refused double tap leaves the
// machine in LockedHeld but was never shown as locked, so nothing is sent.
void Poller::reset_machine() {
  const ptt_fsm::PttEffect effect = machine_.reset();
  if (effect.locked && locked_shown_) (void)app_.web_views.emit(ev::kLockedMode, json::Json{{"locked", false}});
  locked_shown_ = false;
}

// Caps Lock needs the key itself here: with the lock on and the key up, key_down would say held,
// and every letter typed during the dictation would become a chord and discard it.
bool Poller::held_physically(const platform::KeySnapshot& keys) const {
  return std::ranges::any_of(keys_, [&](KeyCode code) {
    return code == platform::keycode::CapsLock ? keys.down(code) : key_down(keys, code);
  });
}

platform::KeySnapshot Poller::chord_at_press(const platform::KeySnapshot& keys,
                                             const platform::KeySnapshot& pressed) const {
  // The transform letters are left out: if the press records, they pick its transform.
  platform::KeySnapshot chord = pressed.without(keys_);
  chord.keys.reset(platform::keycode::Escape);
  for (const TransformKey& key : kTransformKeys) chord.keys.reset(key.code);
  // Modifiers are added whether they went down now or earlier, except those that are push-to-talk
  // keys themselves. With RightAlt as the only such key, Shift held before it makes the press a
  // chord.
  for (const KeyCode modifier : kShortcutModifiers) {
    if (key_down(keys, modifier) && std::ranges::find(keys_, modifier) == keys_.end()) chord.keys.set(modifier);
  }
  return chord;
}

platform::KeySnapshot Poller::chord_while_held(const platform::KeySnapshot& pressed) const {
  if (!pressed.any_down()) return {};
  platform::KeySnapshot chord = pressed.without(keys_);
  chord.keys.reset(platform::keycode::Escape);
  const State state = machine_.state();
  // Only while the held key's own recording runs do the letters pick a transform. In other states,
  // such as MenuPress, they count as chord keys like the rest.
  if (state == State::Recording || state == State::LockedHeld) {
    for (const TransformKey& key : kTransformKeys) chord.keys.reset(key.code);
  }
  return chord;
}

// The order of the tests matters: a discard is reported first, and Locked is checked on the state
// after the step, since a chorded press leaves a hands-free recording in that state.
void Poller::log_chord(const platform::KeySnapshot& chord, State before, const ptt_fsm::PttEffect& effect) const {
  std::string_view outcome = kChordNoDictation;
  if (effect.discard) {
    outcome = kChordDiscarded;
  } else if (machine_.state() == State::Locked) {
    outcome = kChordHandsFreeGoesOn;
  } else if (before == State::StoppingLocked) {
    outcome = kChordAlreadyStopped;
  }
  log::info(kLogTarget, kChordLine, describe_keys(chord), outcome, before, machine_.state());
}

void Poller::watch_transform_keys(const platform::KeySnapshot& keys, platform::MonoTime now) {
  const State state = machine_.state();
  if (state == State::Locked) return;  // hands-free: the keys are read when the press that stops it comes
  if (state != State::Recording && state != State::TapWait && state != State::LockedHeld) {
    // Forgets the held letters, so one still down when the next recording begins counts as newly
    // pressed and picks its transform.
    transform_down_.fill(false);
    return;
  }
  std::array<bool, kTransformKeys.size()> down{};
  for (std::size_t i = 0; i < kTransformKeys.size(); ++i) down[i] = keys.down(kTransformKeys[i].code);
  if (due(last_transform_log_, now)) {
    log::debug(kLogTarget, "transform-key poll: I={} F={} E={} G={} R={} (engine recording, fsm={})", down[0], down[1],
               down[2], down[3], down[4], state);
  }
  // Only a letter's going down sets the transform, so holding it doesn't set it again at each
  // poll. A later letter calls the engine again; two in the same poll are passed on in table
  // order.
  for (std::size_t i = 0; i < kTransformKeys.size(); ++i) {
    if (down[i] && !transform_down_[i]) engine_->set_pending_transform(kTransformKeys[i].id);
  }
  transform_down_ = down;
}

Result<std::shared_ptr<std::atomic<bool>>> start(std::vector<KeyCode> keys, std::shared_ptr<DictationEngine> engine,
                                                 platform::Platform& app, Timings timings) {
  log::info(kLogTarget, kStartingLine, keys);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto poller = std::make_shared<Poller>(std::move(keys), std::move(engine), app, timings);
  // The thread shares ownership of the poller and the flag, so both outlive this function and the
  // caller's copy. The platform is held only by reference and has to outlive the thread. The flag
  // is tested before each step, so setting it during a pause lets no further step run.
  auto thread = runtime::spawn(std::string(kThreadName), [poller, stop](std::stop_token) {
    while (!stop->load()) {
      poller->step();
      poller->pause();
    }
    log::info(kLogTarget, "{}", kShutdownLine);
  });
  if (!thread) return fail(std::move(thread).error().context("spawn PTT poll thread"));
  return stop;
}

}  // namespace orvalquin::raw_hotkey
