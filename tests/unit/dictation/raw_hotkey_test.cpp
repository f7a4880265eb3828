// The push-to-talk key poller: key names, how keys read as down, and what its
// steps do with the engine for the gestures, the transform keys, Escape and
// the transform menu.

#include "dictation/raw_hotkey.hpp"

#include <gtest/gtest.h>

#include "integration/dictation/dictation_rig.hpp"
#include "platform/event_names.hpp"
#include "support/log.hpp"

namespace orvalquin::testing {
namespace {

using platform::KeyCode;
using ptt_fsm::State;
using Trace = std::vector<std::string>;
namespace key = platform::keycode;

TEST(RawHotkeyParse, NamesAndCodes) {
  const std::pair<const char*, std::optional<KeyCode>> cases[] = {
      {"Fn", 63},
      {"Function", 63},
      {"Alt", 58},
      {"LeftAlt", 58},
      {"LeftOption", 58},
      {"AltGr", 61},
      {"RightAlt", 61},
      {"RightOption", 61},
      {"LeftMeta", 55},
      {"LeftSuper", 55},
      {"LeftCommand", 55},
      {"RightMeta", 54},
      {"RightSuper", 54},
      {"RightCommand", 54},
      {"LeftCtrl", 59},
      {"LeftControl", 59},
      {"RightCtrl", 62},
      {"RightControl", 62},
      {"LeftShift", 56},
      {"RightShift", 60},
      {"CapsLock", 57},
      {"F1", 122},
      {"F2", 120},
      {"F3", 99},
      {"F4", 118},
      {"F5", 96},
      {"F6", 97},
      {"F7", 98},
      {"F8", 100},
      {"F9", 101},
      {"F10", 109},
      {"F11", 103},
      {"F12", 111},
      {"F13", 105},
      {"F14", 107},
      {"F15", 113},
      {"F16", 106},
      {"F17", 64},
      {"F18", 79},
      {"F19", 80},
      {"F20", 90},
      {"rightalt", std::nullopt},
      {"F21", std::nullopt},
      {"F0", std::nullopt},
      {"", std::nullopt},
      {"RightAlt ", std::nullopt},
      {"Shift", std::nullopt},
  };
  for (const auto& [name, code] : cases) EXPECT_EQ(raw_hotkey::parse_keycode(name), code) << '"' << name << '"';
}

TEST(RawHotkeyKeys, ModifiersReadByTheirFlagOthersByTheirKey) {
  platform::KeySnapshot keys;
  keys.keys.set(key::RightAlt);  // the key bit alone does not make a modifier down
  keys.keys.set(63);
  keys.keys.set(105);
  keys.flags = (1u << platform::modifier_bit::LeftShift) | (1u << platform::modifier_bit::CapsLock);
  const std::pair<KeyCode, bool> cases[] = {
      {key::RightAlt, false},   {key::LeftShift, true}, {key::CapsLock, true}, {63, true}, {105, true},
      {key::RightSuper, false},
  };
  for (const auto& [code, down] : cases) EXPECT_EQ(raw_hotkey::key_down(keys, code), down) << code;
}

// A rig whose dictations run on the device stand-ins, and a poller over it.
class PollerTest : public ::testing::Test {
 public:
  static RigOptions local() {
    RigOptions options;
    options.engine = TranscribeEngine::Local;
    return options;
  }

 protected:
  PollerTest() : rig(local()) {}

  raw_hotkey::Poller make(std::vector<KeyCode> codes = {key::RightAlt}) {
    return raw_hotkey::Poller(std::move(codes), rig.engine, rig.desk.platform());
  }
  void down(raw_hotkey::Poller& p, KeyCode code) {
    rig.desk.keys().press(code);
    p.step();
  }
  void up(raw_hotkey::Poller& p, KeyCode code) {
    rig.desk.keys().release(code);
    p.step();
  }
  void later(raw_hotkey::Poller& p, std::chrono::milliseconds d) {
    rig.desk.clock().advance(d);
    p.step();
  }
  // Tap, then press again within the double-tap window: locked hands-free.
  void lock(raw_hotkey::Poller& p) {
    down(p, key::RightAlt);
    later(p, 100ms);
    up(p, key::RightAlt);
    later(p, 100ms);
    down(p, key::RightAlt);
    up(p, key::RightAlt);
  }

  DictationRig rig;
};

TEST_F(PollerTest, AnyConfiguredKeyHoldsTheRecording) {
  auto p = make({key::RightAlt, key::RightSuper});
  p.step();
  down(p, key::RightAlt);
  down(p, key::RightSuper);
  later(p, 500ms);
  up(p, key::RightAlt);  // the other is still down: no release
  EXPECT_TRUE(rig.engine->recording());
  up(p, key::RightSuper);
  EXPECT_FALSE(rig.engine->recording());
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(rig.field(), "Hello from the device");
}

TEST_F(PollerTest, CapsLockOnIsAPressAndOffARelease) {
  auto p = make({key::CapsLock});
  p.step();
  rig.desk.keys().set_caps_lock(true);
  p.step();
  EXPECT_TRUE(rig.engine->recording());
  rig.desk.clock().advance(500ms);
  rig.desk.keys().set_caps_lock(false);
  p.step();
  EXPECT_FALSE(rig.engine->recording());
  EXPECT_TRUE(rig.saw("state:transcribing"));
}

TEST_F(PollerTest, AKeyAlreadyDownWhenPollingStartsIsNoPress) {
  struct Case {
    const char* name;
    KeyCode code;
    std::function<void(bool)> set;
  };
  const Case cases[] = {
      {"held key", key::RightAlt,
       [&](bool on) { on ? rig.desk.keys().press(key::RightAlt) : rig.desk.keys().release(key::RightAlt); }},
      {"Caps Lock already on", key::CapsLock, [&](bool on) { rig.desk.keys().set_caps_lock(on); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.set(true);
    auto p = make({c.code});
    p.step();
    later(p, 500ms);
    c.set(false);
    p.step();
    EXPECT_FALSE(rig.engine->dictation_active());
    EXPECT_EQ(p.machine().state(), State::Idle);
    c.set(true);  // the next press is a press
    p.step();
    EXPECT_TRUE(rig.engine->recording());
    rig.engine->cancel();
    c.set(false);
    p.step();
  }
}

TEST_F(PollerTest, ALetterPressedWhileRecordingPicksItsTransformOnce) {
  auto p = make();
  p.step();
  down(p, key::RightAlt);
  const auto from = rig.mark();
  down(p, key::I);
  p.step();
  p.step();  // held: not again
  up(p, key::I);
  down(p, key::I);  // pressed again: again
  up(p, key::I);
  rig.desk.keys().press(key::F);
  rig.desk.keys().press(key::E);
  p.step();  // two at once: both, the later one last
  EXPECT_EQ(rig.payloads(events::kPendingTransform, from),
            (std::vector<json::Json>{"improve", "improve", "formal", "email"}));
}

TEST_F(PollerTest, AKeyHeldWhenAHandsFreeRecordingEndsArmsItsTransform) {
  auto p = make();
  p.step();
  lock(p);
  later(p, 2s);
  rig.desk.keys().press(key::E);
  down(p, key::RightAlt);
  ASSERT_TRUE(rig.settle());
  const Trace t = rig.trace();
  const auto armed = std::find(t.begin(), t.end(), "pending-transform:email");
  ASSERT_NE(armed, t.end());
  EXPECT_LT(armed, std::find(t.begin(), t.end(), "state:transcribing"));
  EXPECT_EQ(rig.local.seen().back(), "transform:email:hello from the device");
}

TEST_F(PollerTest, EscapeCancelsOnlyADictationAndEndsHandsFreeMode) {
  auto p = make();
  p.step();
  down(p, key::Escape);  // idle: nothing
  up(p, key::Escape);
  EXPECT_TRUE(rig.trace().empty());

  lock(p);
  later(p, 2s);
  const auto from = rig.mark();
  down(p, key::Escape);
  up(p, key::Escape);
  EXPECT_EQ(rig.trace(from), (Trace{"pending-transform:", "state:idle", "locked-mode:false"}));
  EXPECT_EQ(p.machine().state(), State::Idle);
  down(p, key::RightAlt);  // a fresh press records again, instead of "ending" the lock
  EXPECT_TRUE(rig.engine->recording());
}

TEST_F(PollerTest, APressWithTextSelectedElsewhereAsksForTheMenu) {
  rig.desk.with_app(kEditorPid, [](sim::SimApp& app) {
    app.focused->value = "some words";
    app.focused->selected_text = "words";
  });
  auto p = make();
  p.step();
  down(p, key::RightAlt);
  later(p, 500ms);
  up(p, key::RightAlt);
  EXPECT_EQ(rig.trace(), Trace{"transform-menu-request"});
  EXPECT_FALSE(rig.engine->dictation_active());

  rig.state->prompt_capture_armed = true;  // the press must record the prompt instead
  later(p, 2s);
  down(p, key::RightAlt);
  EXPECT_TRUE(rig.engine->recording());
}

TEST_F(PollerTest, ARefusedStartLocksNothingAndLeavesTheMachineIdle) {
  auto p = make();
  p.step();
  // A tap's recording stops when the double-tap window closes...
  down(p, key::RightAlt);
  later(p, 100ms);
  up(p, key::RightAlt);
  later(p, 400ms);
  EXPECT_EQ(p.machine().state(), State::JustStopped);
  // ... and a press soon after would start a locked one, but the user signed out meanwhile.
  rig.state->signed_in = false;
  later(p, 100ms);
  down(p, key::RightAlt);
  EXPECT_EQ(p.machine().state(), State::Idle);
  up(p, key::RightAlt);
  EXPECT_TRUE(rig.payloads(events::kLockedMode).empty());

  rig.state->signed_in = true;
  ASSERT_TRUE(rig.settle());  // the tap's own dictation is done
  later(p, 2s);
  down(p, key::RightAlt);
  EXPECT_TRUE(rig.engine->recording());
}

// Chords: keys scripted around the push-to-talk key, one poll after each change,
// and what came of the dictation. A discarded one leaves no trace but the
// recording state it showed: no transcription, no text, no history row.
struct Act {
  enum Kind { Down, Up, Wait } kind;
  KeyCode code = 0;
  std::chrono::milliseconds wait{0};
  bool poll = true;  // a poll right after the change
};
Act press(KeyCode code) { return {Act::Down, code}; }
Act release(KeyCode code) { return {Act::Up, code}; }
Act wait(std::chrono::milliseconds ms) { return {Act::Wait, 0, ms}; }
// Pressed just before the next act's change, so that one poll sees both.
Act press_with_next(KeyCode code) { return {Act::Down, code, 0ms, false}; }

enum class Outcome { Nothing, Discarded, Dictated };

struct ChordCase {
  const char* name;
  std::vector<Act> acts;
  Outcome outcome;
  std::vector<KeyCode> ptt = {key::RightAlt};
};

constexpr KeyCode kQ = 12;
constexpr KeyCode kF4 = 118;
constexpr KeyCode kKeypad1 = platform::KeySnapshot::kKeys + 87;  // a key without an id

TEST(PollerChords, AKeyPressedWhileThePushToTalkKeyIsHeldDiscardsTheDictation) {
  const KeyCode alt = key::RightAlt;
  const KeyCode shift = key::LeftShift;
  const std::vector<ChordCase> cases = {
      {"Right Alt + q held 260 ms (AltGr+q types @)",
       {press(alt), wait(100ms), press(kQ), wait(160ms), release(alt), release(kQ)},
       Outcome::Discarded},
      {"Alt+F4 with Left Alt as a push-to-talk key too",
       {press(key::LeftAlt), wait(150ms), press(kF4), wait(50ms), release(kF4), wait(300ms), release(key::LeftAlt)},
       Outcome::Discarded,
       {alt, key::LeftAlt}},
      {"Shift pressed after Right Alt",
       {press(alt), wait(100ms), press(shift), wait(400ms), release(shift), release(alt)},
       Outcome::Discarded},
      {"a key that has no id, after Right Alt",
       {press(alt), wait(100ms), press(kKeypad1), release(kKeypad1), wait(400ms), release(alt)},
       Outcome::Discarded},
      {"a key on the second press of a double tap",
       {press(alt), wait(100ms), release(alt), wait(100ms), press(alt), wait(50ms), press(kQ), release(kQ),
        release(alt), wait(2s)},
       Outcome::Discarded},
      {"Shift held before Right Alt",
       {press(shift), wait(50ms), press(alt), wait(500ms), release(alt)},
       Outcome::Nothing},
      {"Right Alt and q in the same poll",
       {press_with_next(kQ), press(alt), wait(500ms), release(alt), release(kQ)},
       Outcome::Nothing},
      {"the previous letter still held from fast typing",
       {press(kQ), wait(30ms), press(alt), wait(50ms), release(kQ), wait(500ms), release(alt)},
       Outcome::Dictated},
      {"a transform letter while recording",
       {press(alt), wait(100ms), press(key::I), release(key::I), wait(400ms), release(alt)},
       Outcome::Dictated},
      {"typing in the double-tap window",
       {press(alt), wait(100ms), release(alt), press(kQ), release(kQ), wait(400ms)},
       Outcome::Dictated},
      {"typing, Shift and q included, while a hands-free recording runs",
       {press(alt), wait(100ms), release(alt), wait(100ms), press(alt), release(alt), wait(1s), press(kQ), release(kQ),
        press(shift), press(kQ), release(kQ), release(shift), wait(1s), press(alt), release(alt)},
       Outcome::Dictated},
      {"Caps Lock as the key: typing while its lock is on",
       {press(key::CapsLock), release(key::CapsLock), wait(100ms), press(kQ), release(kQ), wait(500ms),
        press(key::CapsLock), release(key::CapsLock)},
       Outcome::Dictated,
       {key::CapsLock}},
      {"Caps Lock as the key: a key while its key is down",
       {press(key::CapsLock), wait(100ms), press(kQ), release(kQ), release(key::CapsLock), wait(500ms),
        press(key::CapsLock), release(key::CapsLock)},
       Outcome::Discarded,
       {key::CapsLock}},
  };
  for (const ChordCase& c : cases) {
    SCOPED_TRACE(c.name);
    log::Capture logs;
    DictationRig rig(PollerTest::local());
    raw_hotkey::Poller p(c.ptt, rig.engine, rig.desk.platform());
    p.step();
    for (const Act& act : c.acts) {
      switch (act.kind) {
        case Act::Down:
          rig.desk.keys().press(act.code);
          break;
        case Act::Up:
          rig.desk.keys().release(act.code);
          break;
        case Act::Wait:
          // Polls along the way, as the thread would make them.
          for (auto left = act.wait; left > 0ms; left -= 8ms) {
            rig.desk.clock().advance(std::min(left, std::chrono::milliseconds(8)));
            p.step();
          }
          break;
      }
      if (act.kind != Act::Wait && act.poll) p.step();
    }
    ASSERT_TRUE(rig.settle());
    const bool recorded = rig.saw("state:recording");
    const bool transcribed = rig.saw("state:transcribing");
    const bool discarded_line = logs.contains(raw_hotkey::kChordDiscarded);
    switch (c.outcome) {
      case Outcome::Nothing:
        EXPECT_FALSE(recorded);
        EXPECT_TRUE(logs.contains("PTT chord"));
        break;
      case Outcome::Discarded:
        EXPECT_TRUE(recorded);
        EXPECT_FALSE(transcribed);
        EXPECT_TRUE(discarded_line);
        EXPECT_TRUE(std::ranges::none_of(rig.local.seen(), [](const std::string& call) {
          return call.starts_with("transcribe");
        })) << "the audio was transcribed";
        EXPECT_TRUE(rig.payloads(events::kDictationFinal).empty());
        EXPECT_TRUE(rig.errors().empty());
        break;
      case Outcome::Dictated:
        EXPECT_TRUE(transcribed);
        EXPECT_FALSE(logs.contains("PTT chord"));
        break;
    }
    EXPECT_EQ(rig.field().empty(), c.outcome != Outcome::Dictated) << rig.field();
    EXPECT_EQ(rig.history().size(), c.outcome == Outcome::Dictated ? 1u : 0u);
    const auto locked = rig.payloads(events::kLockedMode);
    EXPECT_TRUE(locked.empty() || locked.back()["locked"] == false) << "hands-free mode left on";
  }
}

// The chord's engine call ends only a recording: the dictation before it, still
// in its pipeline, goes on to type its text.
TEST_F(PollerTest, AChordLeavesTheDictationBeforeItsPressInItsPipeline) {
  rig.speak(3s);  // long enough that the next press waits instead of cancelling it
  auto p = make();
  p.step();
  rig.local.transcribe_gate.close();
  down(p, key::RightAlt);
  later(p, 500ms);
  up(p, key::RightAlt);
  ASSERT_TRUE(eventually([&] { return rig.local.transcribe_gate.waiting() == 1; }));
  down(p, key::RightAlt);  // busy: the engine starts nothing
  down(p, kQ);
  EXPECT_FALSE(rig.engine->discard_recording());
  up(p, kQ);
  up(p, key::RightAlt);
  rig.local.transcribe_gate.open();
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(rig.field(), "Hello from the device");
}

// The thread's two ways of pausing between steps, over the same key scripts on
// the simulated clock: polling every 8 ms, or, while the poller is quiet,
// sleeping to the next key change or heartbeat as the thread does. The machine
// must go through the same states at the same times either way, and the user
// interface hear the same events.
struct KeyChange {
  std::chrono::milliseconds at;
  KeyCode code;
  bool down;
};

struct PausingCase {
  const char* name;
  std::vector<KeyChange> script;
  std::vector<KeyCode> ptt = {key::RightAlt};
  bool text_selected = false;
  bool hold_transcription = false;  // the pipeline waits until the end, for Escape to cancel it
};

struct PausingRun {
  Trace transitions;
  Trace events;
  int steps = 0;
};

PausingRun run_pausing(const PausingCase& c, bool wait_when_quiet) {
  constexpr auto kLength = 2500ms;
  DictationRig rig(PollerTest::local());
  if (c.text_selected) {
    rig.desk.with_app(kEditorPid, [](sim::SimApp& app) {
      app.focused->value = "some words";
      app.focused->selected_text = "words";
    });
  }
  if (c.hold_transcription) rig.local.transcribe_gate.close();
  const raw_hotkey::Timings timings;
  raw_hotkey::Poller p(c.ptt, rig.engine, rig.desk.platform(), timings);
  auto& clock = rig.desk.clock();
  const platform::MonoTime start = clock.now();
  PausingRun run;
  std::size_t next = 0;
  while (clock.now() - start <= kLength) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start);
    for (; next < c.script.size() && c.script[next].at <= elapsed; ++next) {
      c.script[next].down ? rig.desk.keys().press(c.script[next].code) : rig.desk.keys().release(c.script[next].code);
    }
    const State before = p.machine().state();
    p.step();
    ++run.steps;
    if (p.machine().state() != before) {
      run.transitions.push_back(fmt::format("{}ms {}->{}", elapsed.count(), before, p.machine().state()));
    }
    // What the pipeline does after a stop is done before the next poll.
    if (!c.hold_transcription && rig.engine->dictation_active() && !rig.engine->recording()) {
      EXPECT_TRUE(rig.settle());
    }
    platform::MonoTime until = clock.now() + timings.poll;
    if (const auto seen = p.quiet_since(); seen && wait_when_quiet) {
      EXPECT_EQ(seen, rig.desk.keys().changes()) << "the count a wait would start from is stale";
      until = std::min(p.quiet_until(), start + kLength + 1ms);
      if (next < c.script.size()) until = std::min(until, start + c.script[next].at);
    }
    clock.advance(until - clock.now());
  }
  if (c.hold_transcription) {
    rig.local.transcribe_gate.open();
    EXPECT_TRUE(rig.settle());
  }
  // What the poller's thread itself tells the page; the pipeline's own events
  // come from its task, in an order of their own relative to these.
  for (std::string& item : rig.trace()) {
    if (item == "state:recording" || item == "transform-menu-request" || item.starts_with("locked-mode") ||
        item.starts_with("pending-transform")) {
      run.events.push_back(std::move(item));
    }
  }
  return run;
}

TEST(PollerPausing, WaitingWhileQuietChangesNothingTheMachineSees) {
  const KeyCode alt = key::RightAlt;
  // Times on the 8 ms grid, so both ways poll at the same instants.
  const std::vector<PausingCase> cases = {
      {"hold", {{16ms, alt, true}, {520ms, alt, false}}},
      {"tap, the double-tap window runs out", {{16ms, alt, true}, {112ms, alt, false}}},
      {"double tap locks, a press ends it",
       {{16ms, alt, true},
        {112ms, alt, false},
        {200ms, alt, true},
        {296ms, alt, false},
        {1000ms, alt, true},
        {1096ms, alt, false}}},
      {"a press soon after a tap's recording stopped starts a locked one",
       {{16ms, alt, true},
        {112ms, alt, false},
        {800ms, alt, true},
        {896ms, alt, false},
        {1600ms, alt, true},
        {1696ms, alt, false}}},
      {"a press over selected text asks for the menu", {{16ms, alt, true}, {520ms, alt, false}}, {alt}, true},
      {"Escape while the pipeline runs cancels it",
       {{16ms, alt, true}, {520ms, alt, false}, {800ms, key::Escape, true}, {896ms, key::Escape, false}},
       {alt},
       false,
       true},
      {"Caps Lock as the key",
       {{16ms, key::CapsLock, true}, {112ms, key::CapsLock, false}, {800ms, key::CapsLock, true}},
       {key::CapsLock}},
      {"other keys typed meanwhile",
       {{16ms, key::E, true}, {24ms, key::E, false}, {400ms, alt, true}, {408ms, key::I, true}, {1200ms, alt, false}}},
      {"a chord", {{16ms, alt, true}, {104ms, 12, true}, {200ms, 12, false}, {272ms, alt, false}}},
  };
  for (const PausingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PausingRun polling = run_pausing(c, false);
    const PausingRun waiting = run_pausing(c, true);
    EXPECT_FALSE(polling.transitions.empty());
    EXPECT_EQ(waiting.transitions, polling.transitions);
    EXPECT_EQ(waiting.events, polling.events);
    EXPECT_LT(waiting.steps, polling.steps) << "the quiet stretches were polled";
  }
}

TEST(PollerThread, RunsUntilItsStopFlagIsSet) {
  DictationRig rig;
  log::Capture logs;
  raw_hotkey::Timings timings;
  timings.poll = 1ms;
  timings.log_every = 1h;  // nothing but a key can end the idle wait
  auto stop = raw_hotkey::start({key::RightAlt, key::CapsLock}, rig.engine, rig.desk.platform(), timings);
  ASSERT_TRUE(stop.has_value());
  EXPECT_TRUE(logs.contains(log::Level::Info, fmt::format(raw_hotkey::kStartingLine, "[61, 57]")));
  // A key already down at the first poll would be taken as the starting state.
  const std::string idle_heartbeat =
      fmt::format(raw_hotkey::kHeartbeatStateLine, raw_hotkey::kHeartbeatLine, false, State::Idle);
  ASSERT_TRUE(eventually([&] { return logs.contains(idle_heartbeat); }));
  // Idle, it sleeps until a key changes instead of polling; the press wakes it.
  ASSERT_TRUE(eventually([&] { return rig.desk.keys().waiters() == 1; }));
  EXPECT_TRUE(logs.contains(log::Level::Debug, raw_hotkey::kWaitingLine));
  rig.desk.keys().press(key::RightAlt);
  EXPECT_TRUE(eventually([&] { return rig.engine->recording(); }));
  (*stop)->store(true);
  EXPECT_TRUE(eventually([&] { return logs.contains(log::Level::Info, raw_hotkey::kShutdownLine); }));
}

}  // namespace
}  // namespace orvalquin::testing
