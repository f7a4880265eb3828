// The dictation engine's own rules: the state's wire form, the gates of a start,
// the duration and loudness gates of a stop, the target at a key press, cancel
// and sign-out, the level pump, and what a failed pipeline leaves behind.

#include "dictation/dictation.hpp"

#include <algorithm>
#include <cctype>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "integration/dictation/dictation_rig.hpp"
#include "platform/event_names.hpp"
#include "support/log.hpp"

namespace orvalquin::testing {
namespace {

using Trace = std::vector<std::string>;

RigOptions local_engine() {
  RigOptions options;
  options.engine = TranscribeEngine::Local;
  return options;
}

TEST(EngineState, WireForm) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::pair<DictationState, std::string> cases[] = {
      {DictationState::idle(), R"({"kind":"idle"})"},
      {DictationState::recording(0), R"({"kind":"recording","rmsLevel":0.0})"},
      {DictationState::recording(0.1f), R"({"kind":"recording","rmsLevel":0.1})"},
      {DictationState::recording(0.19995117f), R"({"kind":"recording","rmsLevel":0.19995117})"},
      {DictationState::recording(nan), R"({"kind":"recording","rmsLevel":null})"},
      {DictationState::recording(inf), R"({"kind":"recording","rmsLevel":null})"},
      {DictationState::transcribing(), R"({"kind":"transcribing"})"},
      {DictationState::cleaning(), R"({"kind":"cleaning"})"},
      {DictationState::translating(), R"({"kind":"translating"})"},
      {DictationState::injecting("a \"b\""), R"({"kind":"injecting","text":"a \"b\""})"},
      {DictationState::pending_paste("x"), R"({"kind":"pendingPaste","text":"x"})"},
      {DictationState::error("boom"), R"({"kind":"error","message":"boom"})"},
      {DictationState::retryable_error("down"), R"({"kind":"error","message":"down","retryable":true})"},
  };
  for (const auto& [state, wire] : cases) EXPECT_EQ(to_json(state).dump(), wire);
  // The short form still reads back as the same float.
  EXPECT_EQ(static_cast<float>(to_json(DictationState::recording(0.1f))["rmsLevel"].get<double>()), 0.1f);
}

TEST(EngineStart, RefusedStartsSayWhyOrNothing) {
  struct Case {
    const char* name;
    bool signed_in;
    bool trusted;
    bool microphone;
    Trace trace;
    int cues;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;  // every warning logged, so each reason shows once
  };
  const Case cases[] = {
      {"not signed in", false, true, true, {}, 0, {}, {}},
      {"not trusted", true, false, true, {"state:error"}, 0, {std::string(dictation::kAccessibilityRequired)}, {}},
      {"no microphone",
       true,
       true,
       false,
       {"pending-transform:", "state:error"},
       1,
       {"no default input device"},
       {"engine.start(): no recording — the microphone could not be opened: no default input device"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RigOptions options;
    options.signed_in = c.signed_in;
    DictationRig rig(options);
    rig.desk.permissions().set_trusted(c.trusted);
    if (!c.microphone) rig.desk.audio().set_default(std::nullopt);
    log::Capture logs;
    rig.engine->start();
    // Nothing was left running: a level pump or watchdog would keep the engine
    // from settling, and whatever it sent is in the trace by now.
    EXPECT_TRUE(rig.engine->wait_until_settled(1s));

    EXPECT_FALSE(rig.engine->recording());
    EXPECT_EQ(rig.trace(), c.trace);
    EXPECT_EQ(rig.desk.sound().cues_played(), c.cues);
    EXPECT_EQ(rig.errors(), c.errors);
    std::vector<std::string> warnings;
    for (const auto& record : logs.records()) {
      if (record.level == log::Level::Warn) warnings.push_back(record.message);
    }
    EXPECT_EQ(warnings, c.warnings);
  }
}

TEST(EngineStart, TheAccessibilityRefusalCarriesTheWordsTheInterfaceLooksFor) {
  std::string message(dictation::kAccessibilityRequired);
  std::ranges::transform(message, message.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_NE(message.find("accessibility permission"), std::string::npos);
}

TEST(EngineStart, APressWhileRecordingIsIgnored) {
  DictationRig rig;
  log::Capture logs;
  rig.engine->start();
  const auto from = rig.mark();
  rig.engine->start();
  EXPECT_TRUE(logs.contains(log::Level::Debug, dictation::kStartIgnoredLine));
  EXPECT_EQ(rig.desk.audio().open_streams(), 1);
  // The level pump goes on.
  EXPECT_TRUE(eventually([&] { return rig.payloads(events::kDictationState, from).size() >= 2; }));
}

TEST(EngineStart, StartsRacingEachOtherOpenOneRecording) {
  DictationRig rig(local_engine());
  for (int round = 0; round < 20; ++round) {
    std::thread other([&] { rig.engine->start(); });
    rig.engine->start();
    other.join();
    EXPECT_EQ(rig.desk.audio().open_streams(), 1) << "round " << round;
    rig.engine->cancel();
    EXPECT_EQ(rig.desk.audio().open_streams(), 0);
  }
}

TEST(EngineStop, RecordingsAtTheBoundariesAreProcessed) {
  struct Case {
    const char* name;
    std::chrono::milliseconds length;
    float level;
  };
  const Case cases[] = {{"250 ms", 250ms, 0.2f}, {"RMS of exactly 0.005", 1s, 0.005f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DictationRig rig(local_engine());
    rig.speak(c.length, c.level);
    rig.dictate();
    ASSERT_TRUE(rig.settle());
    EXPECT_TRUE(rig.saw("state:transcribing"));
    EXPECT_EQ(rig.history().size(), 1u);
  }
}

TEST(EngineStop, WithoutARecordingDoesNothing) {
  DictationRig rig;
  rig.engine->stop();
  rig.engine->stop();
  EXPECT_TRUE(rig.trace().empty());
  EXPECT_EQ(rig.desk.sound().cues_played(), 0);
}

TEST(EngineTarget, WhenThisProcessIsInFrontTheLastTargetServesWhileFresh) {
  struct Case {
    std::chrono::seconds seen_ago;
    bool inserted;
  };
  for (const Case& c : {Case{4s, true}, Case{5s, false}}) {
    SCOPED_TRACE(c.seen_ago.count());
    DictationRig rig(local_engine());
    rig.desk.set_frontmost(rig.desk.own_pid());  // the overlay was clicked
    rig.state->last_target_app.replace(
        LastTargetApp{std::string(kEditorBundle), kEditorPid, rig.desk.clock().now() - c.seen_ago});
    log::Capture logs;
    rig.dictate();
    ASSERT_TRUE(rig.settle());

    EXPECT_EQ(rig.field(), c.inserted ? "Hello from the device" : "");
    EXPECT_EQ(rig.history().at(0).app_bundle_id, c.inserted ? std::optional<std::string>(kEditorBundle) : std::nullopt);
    EXPECT_EQ(logs.contains(log::Level::Warn, dictation::kSelfFrontmostLine), !c.inserted);
    EXPECT_EQ(rig.saw("state:pendingPaste"), !c.inserted);  // without a target the text only goes to the clipboard
  }
}

TEST(EngineCancel, DiscardsTheRecordingWithoutACue) {
  DictationRig rig;
  rig.engine->start();
  rig.engine->set_pending_transform("improve");
  const auto from = rig.mark();
  rig.engine->cancel();
  EXPECT_EQ(rig.trace(from), (Trace{"pending-transform:", "state:idle"}));
  EXPECT_EQ(rig.desk.audio().open_streams(), 0);
  EXPECT_EQ(rig.desk.sound().cues_played(), 1);
  EXPECT_FALSE(rig.engine->dictation_active());
  EXPECT_TRUE(rig.engine->wait_until_settled(1s));  // pump and watchdog are gone
}

TEST(EngineCancel, ACancelledPipelineEndingLateLeavesANewerDictationAlone) {
  DictationRig rig(local_engine());
  rig.local.transcribe_gate.close();
  rig.dictate();  // held at transcription
  ASSERT_TRUE(eventually([&] { return rig.local.transcribe_gate.waiting() == 1; }));
  rig.engine->cancel();

  // A newer dictation, in the cloud, still being transcribed when the old one ends.
  rig.change_settings([](Settings& s) { s.transcribe_engine = TranscribeEngine::Cloud; });
  const auto transcript = std::make_shared<ReplyHold>();
  rig.backend.enqueue(std::string(kTranscribePath), FakeReply::json(200, R"({"text":"newer"})").held(transcript));
  rig.dictate();
  ASSERT_TRUE(rig.backend.wait_for_requests(kTranscribePath, 1, 5s));  // its pipeline runs
  rig.local.transcribe_gate.open();
  // The old pipeline's thread is gone once it has ended, and let go of whatever it would.
  ASSERT_TRUE(eventually([] { return threads_named("oq-pipeline") == 1; }));

  const auto from = rig.mark();
  rig.engine->start();  // the newer one is still in flight: its flag must still be there
  EXPECT_EQ(rig.trace(from), (Trace{"busy"}));
  transcript->release();
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(rig.field(), "Newer");
  EXPECT_EQ(rig.history().size(), 1u);
}

TEST(EngineSignOut, TheRecordingGoesOnUntilThePumpsSafetyStop) {
  RigOptions options;
  // The watchdog's warning and cap lie far beyond the pump's safety stop, so neither can show
  // whatever the scheduler does; that the sign-out took the watchdog off is seen in its thread.
  options.timings.engine.warning_after = 1h;
  options.timings.engine.max_recording = 2h;
  options.timings.engine.pump_safety = 1s;
  DictationRig rig(options);
  log::Capture logs;
  const auto started = std::chrono::steady_clock::now();
  rig.engine->start();
  ASSERT_TRUE(eventually([] { return threads_named("oq-watchdog") == 1; }));
  rig.engine->abort_in_flight();
  rig.state->signed_in = false;
  rig.state->auth_token.replace(std::nullopt);
  EXPECT_TRUE(eventually([] { return threads_named("oq-watchdog") == 0; }));
  // Until the safety stop is due the recording is on: the sign-out ended nothing. On a machine so
  // busy that the checks above took longer than that, the trace and the log below still tell.
  const bool safety_stop_due = std::chrono::steady_clock::now() - started >= options.timings.engine.pump_safety;
  EXPECT_TRUE(safety_stop_due || rig.engine->recording());

  ASSERT_TRUE(eventually([&] { return rig.saw("state:transcribing"); }));
  ASSERT_TRUE(rig.settle());
  EXPECT_TRUE(logs.contains(log::Level::Error, fmt::format(dictation::kPumpSafetyLine, 1)));
  EXPECT_FALSE(logs.contains(dictation::kMaxDurationLine));
  EXPECT_EQ(rig.errors(), std::vector<std::string>{"No access token — user not signed in"});
  EXPECT_EQ(rig.trace(), (Trace{"pending-transform:", "state:recording", "pending-transform:", "state:transcribing",
                                "state:error", "state:idle"}));
}

TEST(EngineError, AFailedPipelineShowsItsErrorWithoutBlockingTheNextPress) {
  RigOptions options;
  options.timings.engine.error_display = 10min;  // shows until the engine ends the task
  DictationRig rig(options);
  rig.state->auth_token.replace(std::nullopt);  // signed in, but the token is gone: the pipeline fails
  log::Capture logs;
  rig.dictate();
  ASSERT_TRUE(eventually([&] { return !rig.errors().empty(); }));
  EXPECT_TRUE(logs.contains(log::Level::Error, fmt::format(dictation::kPipelineErrorLine, "")));

  const auto from = rig.mark();
  rig.engine->start();  // while the error still shows
  EXPECT_TRUE(rig.engine->recording());
  // The error's time ends here, with the recording still on; the pipeline's task
  // has ended (and said whatever it would) once the engine is shut down.
  ASSERT_TRUE(rig.engine->shutdown(5s));
  // The overlay belongs to the new recording.
  EXPECT_EQ(rig.trace(from), (Trace{"pending-transform:", "state:recording"}));
}

TEST(EngineLevelPump, SendsTheLevelAndStopsWithTheRecording) {
  RigOptions options;
  options.timings.engine.level_log_every = 3;
  DictationRig rig(options);
  log::Capture logs;
  rig.engine->start();
  ASSERT_TRUE(eventually([&] { return rig.payloads(events::kDictationState).size() >= 5; }));
  EXPECT_EQ(rig.payloads(events::kDictationState).at(0)["rmsLevel"], 0.0);
  EXPECT_FLOAT_EQ(rig.payloads(events::kDictationState).at(1)["rmsLevel"].get<float>(), 3276.0f / 16384.0f);
  EXPECT_TRUE(logs.contains(log::Level::Info, fmt::format(dictation::kLevelTickLine, 0.2f, 0.2f)));

  rig.engine->cancel();
  const auto after = rig.payloads(events::kDictationState).size();
  ASSERT_TRUE(rig.settle());  // the pump has ended, having sent whatever it would
  EXPECT_EQ(rig.payloads(events::kDictationState).size(), after);
}

}  // namespace
}  // namespace orvalquin::testing
