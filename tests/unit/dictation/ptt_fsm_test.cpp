/*
 * Drives the push-to-talk state machine through timed key events and checks after each one both
 * its state and the effect it asks the caller to carry out. A scenario is a list of steps: run
 * builds one machine for it, apply turns each step's Op into a call, and describe renders state
 * and effect as a line to compare. No real clock is involved, since steps carry their own times,
 * so a limit can be hit to the millisecond. Longer scenarios grow from shared prefixes through
 * after, with times counted from one common origin.
 */
#include "dictation/ptt_fsm.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvalquin::ptt_fsm {
namespace {

using std::chrono::milliseconds;

// One value per call on the machine, with press split in two by its selection argument.
enum class Op { Press, PressWithSelection, Release, Tick, Reset, Chord, ChordedPress };

// What happens, when, and what must hold straight afterwards. The time is absolute within the
// scenario, not a distance from the step before.
struct Step {
  Op op;
  int at_ms;
  State after;
  PttEffect effect;
};

// The last two members have defaults, so a scenario names them only when the key is already down
// at the start or the timings differ from the usual ones.
struct Scenario {
  const char* name;
  std::vector<Step> steps;
  bool key_held_at_start = false;
  Timings timings = {};
};

// The locked member has three values: unset leaves hands-free as it is, true switches it on and
// false switches it off. So kNone and kUnlock are different outcomes, although neither starts nor
// stops a recording.
const PttEffect kNone{};
const PttEffect kStart{.start = true};
const PttEffect kStop{.stop = true};
const PttEffect kMenu{.menu = true};
const PttEffect kLock{.locked = true};
const PttEffect kStartLocked{.start = true, .locked = true};
const PttEffect kStopUnlock{.stop = true, .locked = false};
const PttEffect kUnlock{.locked = false};
// Discard is separate from stop: a stopped recording is to be used, a discarded one thrown away.
const PttEffect kDiscard{.discard = true};
const PttEffect kDiscardUnlock{.discard = true, .locked = false};

// One readable line per step, so a mismatch shows the whole outcome at once.
std::string describe(State state, const PttEffect& e) {
  // Keeps an unset flag ("-") apart from one set to false ("off"), which a plain bool would merge.
  std::string locked = e.locked ? (*e.locked ? "on" : "off") : "-";
  return fmt::format("{} start={} stop={} discard={} menu={} locked={}", state, e.start, e.stop, e.discard, e.menu,
                     locked);
}

// Reset takes no time, so that step's instant is only used in the failure message.
PttEffect apply(Machine& machine, Op op, Instant now) {
  switch (op) {
    case Op::Press:
      return machine.press(false, now);
    case Op::PressWithSelection:
      return machine.press(true, now);
    case Op::Release:
      return machine.release(now);
    case Op::Tick:
      return machine.tick(now);
    case Op::Reset:
      return machine.reset();
    case Op::Chord:
      return machine.chord(now);
    case Op::ChordedPress:
      return machine.chorded_press(now);
  }
  // Reached only by a value outside the enum, as each listed Op returns from the switch.
  return {};
}

// Times are milliseconds after an arbitrary origin well away from the epoch,
// so "earlier" instants stay representable.
Instant at(int ms) { return Instant{} + std::chrono::hours{1} + milliseconds{ms}; }

using S = State;
using O = Op;

// Takes the prefix by value, so the shared constants stay unchanged. Times in the added steps go
// on from the same origin: after kTapped, which ends at 100 ms, a step at 399 is 299 ms later.
std::vector<Step> after(std::vector<Step> prefix, std::initializer_list<Step> rest) {
  prefix.insert(prefix.end(), rest);
  return prefix;
}

// A 100 ms tap at 0: the double-press window runs until 400 ms.
const std::vector<Step> kTapped = {{O::Press, 0, S::Recording, kStart}, {O::Release, 100, S::TapWait, kNone}};
// ... and the tick at 400 ms that stops it: the re-arm window runs until 1400 ms.
const std::vector<Step> kTapStopped = after(kTapped, {{O::Tick, 400, S::JustStopped, kStop}});
// Tapped and locked at 200 ms: hands-free from 300 ms on.
const std::vector<Step> kLocked =
    after(kTapped, {{O::Press, 200, S::LockedHeld, kLock}, {O::Release, 300, S::Locked, kNone}});

void run(const std::vector<Scenario>& scenarios) {
  for (const auto& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    // A new machine per scenario, so no state or deadline carries over; within a scenario the
    // steps share it.
    Machine machine = scenario.key_held_at_start ? Machine::with_key_held(scenario.timings) : Machine(scenario.timings);
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
      const Step& step = scenario.steps[i];
      SCOPED_TRACE(fmt::format("step {} at {} ms", i, step.at_ms));
      // Done in a statement of its own because C++ does not fix the order in which arguments are
      // evaluated. Inside the comparison, state() might be read before the step had changed it.
      const PttEffect effect = apply(machine, step.op, at(step.at_ms));
      EXPECT_EQ(describe(machine.state(), effect), describe(step.after, step.effect));
    }
  }
}

// The default limits follow from the numbers: a hold of 350 ms is no longer a tap, a tap waits 300
// ms for a second press, and a stopped tap can be re-armed for 1000 ms. A release at 349 therefore
// gives a stop at 349 + 300 = 649 and idle at 649 + 1000 = 1649, and one millisecond earlier
// nothing changes yet.
TEST(PttFsm, TransitionTable) {
  // The two deadlines differ. Only a tick ends the tap window, so a press at 700 still locks
  // although the window ran out at 400, because the recording is still going. The re-arm deadline
  // is checked by the press itself: at 1399 it starts a locked recording, at 1400 it is a fresh
  // press that looks at the selection again. With the clock running backwards the window counts
  // from the release, 500 + 300 = 800. The shrunk timings give 29 + 5 = 34 and 34 + 20 = 54.
  const std::vector<Scenario> scenarios = {
      {"hold of exactly the tap threshold stops on release",
       {{O::Press, 0, S::Recording, kStart}, {O::Tick, 200, S::Recording, kNone}, {O::Release, 350, S::Idle, kStop}}},
      {"hold just under the threshold is a tap: recording goes on until a tick ends the window",
       {{O::Press, 0, S::Recording, kStart},
        {O::Release, 349, S::TapWait, kNone},
        {O::Tick, 648, S::TapWait, kNone},
        {O::Tick, 649, S::JustStopped, kStop},
        {O::Tick, 1648, S::JustStopped, kNone},
        {O::Tick, 1649, S::Idle, kNone}}},
      {"tap then second press locks; next press stops, ignoring any selection",
       after(kTapped, {{O::PressWithSelection, 399, S::LockedHeld, kLock},
                       {O::Release, 450, S::Locked, kNone},
                       {O::Tick, 60'000, S::Locked, kNone},
                       {O::Release, 60'001, S::Locked, kNone},
                       {O::PressWithSelection, 60'010, S::StoppingLocked, kStopUnlock},
                       {O::Tick, 60'100, S::StoppingLocked, kNone},
                       {O::Release, 60'200, S::Idle, kNone}})},
      {"the tap-wait deadline is only seen by ticks: a first poll past it that is a press still locks",
       after(kTapped, {{O::Tick, 399, S::TapWait, kNone}, {O::Press, 700, S::LockedHeld, kLock}})},
      {"press 999 ms after a tap's recording stopped starts a locked recording",
       after(kTapStopped, {{O::PressWithSelection, 1399, S::LockedHeld, kStartLocked},
                           {O::Release, 1500, S::Locked, kNone},
                           {O::Press, 2000, S::StoppingLocked, kStopUnlock}})},
      {"after the re-arm window a press behaves as from idle, menu check included",
       after(kTapStopped, {{O::Tick, 1400, S::Idle, kNone},
                           {O::PressWithSelection, 1401, S::MenuPress, kMenu},
                           {O::Release, 1500, S::Idle, kNone}})},
      {"a press exactly at the re-arm deadline, before any tick saw it, is a fresh press",
       after(kTapStopped, {{O::PressWithSelection, 1400, S::MenuPress, kMenu}, {O::Release, 1450, S::Idle, kNone}})},
      {"a clock that runs backwards counts as a hold of 0 ms",
       {{O::Press, 1000, S::Recording, kStart},
        {O::Release, 500, S::TapWait, kNone},
        {O::Tick, 799, S::TapWait, kNone},
        {O::Tick, 800, S::JustStopped, kStop}}},
      {"a selection turns the press into a menu request and its release into nothing",
       {{O::PressWithSelection, 0, S::MenuPress, kMenu},
        {O::Tick, 5000, S::MenuPress, kNone},
        {O::Release, 5000, S::Idle, kNone}}},
      {"repeated edges in the same direction are ignored",
       {{O::Release, 0, S::Idle, kNone},
        {O::Press, 10, S::Recording, kStart},
        {O::Press, 20, S::Recording, kNone},
        {O::PressWithSelection, 30, S::Recording, kNone},
        {O::Release, 400, S::Idle, kStop},
        {O::Release, 410, S::Idle, kNone}}},
      {"a key already down at start is no press and its release starts nothing",
       {{O::Tick, 0, S::HeldAtStart, kNone},
        {O::Press, 5, S::HeldAtStart, kNone},
        {O::Release, 600, S::Idle, kNone},
        {O::Tick, 2000, S::Idle, kNone},
        {O::Press, 2100, S::Recording, kStart}},
       true},
      {"reset while locked switches hands-free off", after(kTapped, {{O::Press, 200, S::LockedHeld, kLock},
                                                                     {O::Release, 300, S::Locked, kNone},
                                                                     {O::Reset, 400, S::Idle, kUnlock},
                                                                     {O::Press, 500, S::Recording, kStart}})},
      {"reset while the locking press is still down switches hands-free off; its release is nothing",
       after(kTapped, {{O::Press, 200, S::LockedHeld, kLock},
                       {O::Reset, 250, S::Idle, kUnlock},
                       {O::Release, 300, S::Idle, kNone}})},
      {"reset after a refused start: the tap that follows asks for no stop and arms no lock",
       {{O::Press, 0, S::Recording, kStart},
        {O::Reset, 1, S::Idle, kNone},
        {O::Release, 100, S::Idle, kNone},
        {O::Tick, 1000, S::Idle, kNone},
        {O::Press, 1100, S::Recording, kStart}}},
      {"reset in the tap and re-arm windows forgets their deadlines",
       after(kTapped, {{O::Reset, 200, S::Idle, kNone},
                       {O::Tick, 500, S::Idle, kNone},
                       {O::Press, 600, S::Recording, kStart},
                       {O::Release, 700, S::TapWait, kNone},
                       {O::Tick, 1000, S::JustStopped, kStop},
                       {O::Reset, 1100, S::Idle, kNone},
                       {O::Press, 1200, S::Recording, kStart}})},
      {"shrunk timings are the ones measured against",
       {{O::Press, 0, S::Recording, kStart},
        {O::Release, 10, S::Idle, kStop},
        {O::Press, 20, S::Recording, kStart},
        {O::Release, 29, S::TapWait, kNone},
        {O::Tick, 33, S::TapWait, kNone},
        {O::Tick, 34, S::JustStopped, kStop},
        {O::Tick, 53, S::JustStopped, kNone},
        {O::Tick, 54, S::Idle, kNone}},
       false,
       Timings{.tap = milliseconds{10}, .double_press = milliseconds{5}, .rearm = milliseconds{20}}},
  };

  run(scenarios);
}

// Another key going down with the push-to-talk key makes a shortcut, not a gesture.
TEST(PttFsm, Chords) {
  // What a chord does depends on what the key was doing. It discards a recording still in
  // progress, unlocking too if the press had just locked it, but after a press that ended
  // hands-free the stop has already been asked for and stands. With the key up, a chord changes
  // nothing. From Chorded a release goes to idle, never to the tap window, so a 260 ms hold arms
  // no lock. A press chorded from its start drops a waiting tap's recording, yet leaves hands-free
  // running, since the user is then typing.
  run({
      {"a key pressed with the held key discards the recording; the release of a short hold is no tap",
       {{O::Press, 0, S::Recording, kStart},
        {O::Chord, 100, S::Chorded, kDiscard},
        {O::Chord, 150, S::Chorded, kNone},
        {O::Press, 200, S::Chorded, kNone},
        {O::Release, 260, S::Idle, kNone},
        {O::Tick, 700, S::Idle, kNone},
        {O::Press, 800, S::Recording, kStart}}},
      {"a chord on the locking second press discards the recording and switches hands-free off",
       after(kTapped, {{O::Press, 200, S::LockedHeld, kLock},
                       {O::Chord, 250, S::Chorded, kDiscardUnlock},
                       {O::Release, 300, S::Idle, kNone}})},
      {"keys typed while the key is up are no chord: the tap window and hands-free run on",
       after(kLocked, {{O::Chord, 400, S::Locked, kNone}, {O::Press, 500, S::StoppingLocked, kStopUnlock}})},
      {"in the tap window",
       after(kTapped, {{O::Chord, 150, S::TapWait, kNone}, {O::Tick, 400, S::JustStopped, kStop}})},
      {"a chord after the press that ended hands-free leaves its stop alone",
       after(kLocked, {{O::Press, 500, S::StoppingLocked, kStopUnlock},
                       {O::Chord, 550, S::Chorded, kNone},
                       {O::Release, 600, S::Idle, kNone}})},
      {"a chord while the menu press is down changes only what the release does",
       {{O::PressWithSelection, 0, S::MenuPress, kMenu},
        {O::Chord, 50, S::Chorded, kNone},
        {O::Release, 100, S::Idle, kNone}}},
      {"a chord on a key held from the start",
       {{O::Chord, 10, S::Chorded, kNone}, {O::Release, 20, S::Idle, kNone}},
       true},
      {"a press that is a chord from its start starts nothing and asks for no menu",
       {{O::ChordedPress, 0, S::Chorded, kNone},
        {O::Chord, 50, S::Chorded, kNone},
        {O::Release, 100, S::Idle, kNone},
        {O::Tick, 600, S::Idle, kNone}}},
      {"a chorded second press discards the tap's recording instead of locking it",
       after(kTapped, {{O::ChordedPress, 200, S::Chorded, kDiscard},
                       {O::Tick, 500, S::Chorded, kNone},
                       {O::Release, 550, S::Idle, kNone}})},
      {"a chorded press in the re-arm window starts nothing and ends the window",
       after(kTapStopped, {{O::ChordedPress, 500, S::Chorded, kNone},
                           {O::Release, 550, S::Idle, kNone},
                           {O::Press, 600, S::Recording, kStart}})},
      {"a chorded press while hands-free is typing, not the press that ends it",
       after(kLocked, {{O::ChordedPress, 500, S::Locked, kNone},
                       {O::Chord, 520, S::Locked, kNone},
                       {O::Release, 550, S::Locked, kNone},
                       {O::Press, 700, S::StoppingLocked, kStopUnlock}})},
  });
}

}  // namespace
}  // namespace orvalquin::ptt_fsm
