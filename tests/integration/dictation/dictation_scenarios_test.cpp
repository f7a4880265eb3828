// Whole dictations on the simulated desktop, driven through the push-to-talk
// poller as a user's key presses drive them, with the fake hosted backend
// answering the cloud steps.

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dictation/raw_hotkey.hpp"
#include "integration/dictation/dictation_rig.hpp"
#include "platform/event_names.hpp"
#include "support/log.hpp"
#include "support/log_lines.hpp"

namespace orvalquin::testing {
namespace {

using platform::keycode::RightAlt;
using Trace = std::vector<std::string>;

// Fixture for dictations started with the Right Alt key. Nothing polls in the background: a key
// change or a step of the simulated clock reaches the engine only when a test calls step(), which
// fixes the order of key events. The engine's pipelines run on their own threads, so tests call
// rig.settle() before they read the field, the history or the final trace.
class DictationScenario : public ::testing::Test {
 protected:
  // Takes options because the timings are handed to the engine while the rig is built. A derived
  // fixture that needs other timings has to pass them here; changing them later would have no
  // effect.
  explicit DictationScenario(RigOptions options = {}) : rig(options) {}

  // A poller that has seen the keys once, all up.
  raw_hotkey::Poller poller() {
    raw_hotkey::Poller p({RightAlt}, rig.engine, rig.desk.platform());
    p.step();
    return p;
  }
  // Changes the simulated key and polls once, on the test's own thread. When this returns the
  // engine has already reacted, so tests may check recording() or the log right after it.
  void press(raw_hotkey::Poller& p) {
    rig.desk.keys().press(RightAlt);
    p.step();
  }
  void release(raw_hotkey::Poller& p) {
    rig.desk.keys().release(RightAlt);
    p.step();
  }
  // Advances the simulated clock and polls once, without sleeping. A single long wait is therefore
  // one poll, not many; a test that wants several polls with the key up has to call this several
  // times.
  void wait(raw_hotkey::Poller& p, std::chrono::milliseconds d) {
    rig.desk.clock().advance(d);
    p.step();
  }
  // One dictation as a user holds the key to talk.
  void hold_to_talk() {
    auto keys = poller();
    press(keys);
    // Has to be long enough to count as a hold. In the double-tap test a release after 100 ms
    // counts as a tap and leaves the recording running, so a much shorter wait here would not end
    // the dictation.
    wait(keys, 400ms);
    release(keys);
  }

  DictationRig rig;
};

TEST_F(DictationScenario, HoldToTalkInsertsTheTextWritesHistoryAndRestoresTheClipboard) {
  rig.desk.clipboard().set_text("user's clip");
  rig.transcript("hello world, this is a test");
  hold_to_talk();
  ASSERT_TRUE(rig.settle());

  EXPECT_EQ(rig.field(), "Hello world, this is a test");
  // The first item ends in a colon because trace() appends ":" and the payload, and a press
  // announces an empty pending transform. The comparison covers the whole trace, so an extra or
  // missing event fails the test too.
  EXPECT_EQ(rig.trace(), (Trace{"pending-transform:", "state:recording", "state:transcribing", "state:injecting",
                                "final", "state:idle"}));
  const auto rows = rig.history();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].raw, "hello world, this is a test");
  EXPECT_EQ(rows[0].formatted, "Hello world, this is a test");
  EXPECT_EQ(rows[0].app_bundle_id, kEditorBundle);
  // The duration comes from the audio, not from the key: the rig's microphone delivers 1000 × 16 =
  // 16000 samples at 16000 Hz, which is 1000 ms, while the key was held for only 400 ms of
  // simulated time.
  EXPECT_EQ(rows[0].duration_ms, 1000);
  const auto finals = rig.payloads(events::kDictationFinal);
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0]["id"], rows[0].id);
  EXPECT_EQ(finals[0]["formatted"], "Hello world, this is a test");
  EXPECT_EQ(finals[0]["appBundleId"], kEditorBundle);
  EXPECT_TRUE(eventually([&] { return rig.desk.clipboard().text() == "user's clip"; }));
}

TEST_F(DictationScenario, AFailedTranscriptionIsTriedAgainWithoutSayingItAgain) {
  // Replies for a path are handed out in the order they were queued. The 500 answers the first
  // attempt and the second reply stays queued until retry_last() asks again.
  rig.transcript("", 500);
  rig.transcript("said only once");
  hold_to_talk();
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(rig.trace(), (Trace{"pending-transform:", "state:recording", "state:transcribing", "state:error"}));
  EXPECT_EQ(rig.retryable_errors().size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(rig.kept_file()));

  const auto from = rig.mark();
  ASSERT_TRUE(rig.engine->retry_last());
  ASSERT_TRUE(rig.settle());
  // A retry goes straight to transcribing: no recording state and no pending transform, because it
  // works from the kept recording instead of the microphone.
  EXPECT_EQ(rig.trace(from), (Trace{"state:transcribing", "state:injecting", "final", "state:idle"}));
  EXPECT_EQ(rig.field(), "Said only once");
  ASSERT_EQ(rig.history().size(), 1u);
  // Still the length of the original recording, so the retry has to carry the duration over from
  // the kept audio.
  EXPECT_EQ(rig.history()[0].duration_ms, 1000);
  EXPECT_FALSE(std::filesystem::exists(rig.kept_file()));
}

TEST_F(DictationScenario, AFullDiskTypesTheTextAndSaysOnlyThatHistoryCouldNotKeepIt) {
  // Must come before the dictation: it installs a trigger that aborts inserts into the history
  // table, while reads go on working, so history() below can still be asked.
  rig.fill_disk();
  rig.transcript("typed all the same");
  hold_to_talk();
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(rig.field(), "Typed all the same");
  // "history-not-saved" stands where "final" would be. The final event carries the id of a history
  // row, and here there is none.
  EXPECT_EQ(rig.trace(), (Trace{"pending-transform:", "state:recording", "state:transcribing", "state:injecting",
                                "history-not-saved", "state:idle"}));
  EXPECT_TRUE(rig.errors().empty());
  EXPECT_TRUE(rig.history().empty());
}

TEST_F(DictationScenario, DoubleTapLocksHandsFreeUntilTheNextPress) {
  rig.transcript("hands free");
  auto keys = poller();
  press(keys);
  wait(keys, 100ms);
  release(keys);  // a tap: the recording goes on
  wait(keys, 100ms);
  press(keys);  // within the double-tap window: locked
  release(keys);
  // Five separate polls with the key up, one simulated second apart. Were the recording not
  // locked, one of these polls could end it, so the check below would fail.
  for (int i = 0; i < 5; ++i) wait(keys, 1s);  // hands-free, key up
  EXPECT_TRUE(rig.engine->recording());
  press(keys);
  release(keys);
  ASSERT_TRUE(rig.settle());

  // The poller says hands-free mode ended right after it stopped the recording, while the
  // pipeline goes on on its own thread: that line comes after "transcribing", the rest in order.
  Trace trace = rig.trace();
  const auto transcribing = std::ranges::find(trace, "state:transcribing");
  const auto unlocked = std::ranges::find(trace, "locked-mode:false");
  ASSERT_NE(unlocked, trace.end());
  // This also covers a missing "state:transcribing": its iterator would then be end(), which is
  // not before the other one. The comparison has to come before the erase, which invalidates both
  // iterators.
  EXPECT_LT(transcribing, unlocked);
  trace.erase(unlocked);
  EXPECT_EQ(trace, (Trace{"pending-transform:", "state:recording", "locked-mode:true", "state:transcribing",
                          "state:injecting", "final", "state:idle"}));
  EXPECT_EQ(rig.field(), "Hands free");
  EXPECT_EQ(keys.machine().state(), ptt_fsm::State::Idle);
}

// The key is held for 500 ms in both cases, so only the audio decides: 249 ms at a normal level,
// then a full second at a very low level. Only the quiet one is announced with "silent"; the short
// one goes back to idle without a word.
TEST_F(DictationScenario, TooShortAndTooQuietRecordingsAreDiscarded) {
  struct Case {
    const char* name;
    std::chrono::milliseconds length;
    float level;
    Trace trace;
  };
  // The order of the rows matters. The second trace starts with the clearing of what the first
  // recording left behind, so running the rows alone or swapped would give other traces.
  const Case cases[] = {
      {"249 ms", 249ms, 0.2f, {"pending-transform:", "state:recording", "state:idle"}},
      // The flag the short one left behind is cleared first (see below).
      {"too quiet",
       1s,
       0.00499f,
       {"pending-transform:", "state:idle", "pending-transform:", "state:recording", "silent", "state:idle"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.speak(c.length, c.level);
    const int cues = rig.desk.sound().cues_played();
    const auto from = rig.mark();
    auto keys = poller();
    press(keys);
    wait(keys, 500ms);
    release(keys);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.trace(from), c.trace);
    EXPECT_EQ(rig.desk.sound().cues_played(), cues + 2);  // the stop cue plays even for a discarded recording
  }
  EXPECT_TRUE(rig.backend.requests(kTranscribePath).empty());
  EXPECT_TRUE(rig.history().empty());

  // What is left behind is a flag without audio: the next press clears it and records.
  log::Capture logs;
  rig.speak(1s);
  rig.transcript("after all");
  const auto from = rig.mark();
  auto keys = poller();
  press(keys);
  // The line is filled with the length in milliseconds of the audio being dropped, which is 0 here
  // as only the flag was left. In the test of a cancelled short dictation the same line carries
  // 600.
  EXPECT_TRUE(logs.contains(fmt::format(dictation::kAutoCancelLine, 0)));
  wait(keys, 500ms);
  release(keys);
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(rig.trace(from), (Trace{"pending-transform:", "state:idle", "pending-transform:", "state:recording",
                                    "state:transcribing", "state:injecting", "final", "state:idle"}));
}

// The length of the recording separates this test from the next one. The rig's default of 1 s is
// protected from a new press, while a 600 ms recording still being processed is cancelled by it.
TEST_F(DictationScenario, APressWhileALongDictationIsProcessedIsAnsweredBusy) {
  const auto transcript = std::make_shared<ReplyHold>();
  rig.backend.enqueue(std::string(kTranscribePath), FakeReply::json(200, R"({"text":"first one"})").held(transcript));
  auto keys = poller();
  press(keys);
  wait(keys, 500ms);
  release(keys);
  // Taken after the release, when "state:transcribing" has already been sent. From here until the
  // reply is let go, the refused press is the only thing that may show up in the trace.
  const auto from = rig.mark();
  wait(keys, 2s);
  press(keys);
  EXPECT_FALSE(rig.engine->recording());
  EXPECT_EQ(keys.machine().state(), ptt_fsm::State::Idle);  // the refused press is not held against the next one
  release(keys);
  EXPECT_EQ(rig.trace(from), (Trace{"busy"}));
  // The reply has to be let go before settle(), which waits at most 5 s for the pipeline, while
  // the request itself may wait 10 s for its answer.
  transcript->release();
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(rig.field(), "First one");

  // Once it is done, the next press records at once.
  press(keys);
  EXPECT_TRUE(rig.engine->recording());
}

TEST_F(DictationScenario, APressCancelsAShortDictationStillBeingProcessed) {
  rig.speak(600ms);
  const auto late = std::make_shared<ReplyHold>();
  rig.backend.enqueue(std::string(kTranscribePath), FakeReply::json(200, R"({"text":"too late"})").held(late));
  log::Capture logs;
  auto keys = poller();
  press(keys);
  wait(keys, 500ms);
  release(keys);
  // Waits until the first request has reached the backend. The held reply then belongs to the
  // first dictation, and the one queued below can only go to the second.
  ASSERT_TRUE(eventually([&] { return rig.backend.requests(kTranscribePath).size() == 1; }));
  rig.speak(1s);
  rig.transcript("second one");
  const auto from = rig.mark();
  wait(keys, 2s);
  press(keys);
  late->release();  // the first transcript comes back only now, after the press
  wait(keys, 500ms);
  release(keys);
  ASSERT_TRUE(rig.settle());

  EXPECT_TRUE(logs.contains(fmt::format(dictation::kAutoCancelLine, 600)));
  EXPECT_TRUE(logs.contains(dictation::kCancelledLine));
  EXPECT_EQ(rig.field(), "Second one");
  const auto rows = rig.history();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].raw, "second one");
  const Trace t = rig.trace(from);
  // Only the start is compared. It shows the order that matters: the old dictation is cleared and
  // goes idle before the new recording appears. That the late transcript was dropped is shown by
  // the field and by the single history row.
  EXPECT_EQ(Trace(t.begin(), t.begin() + 4),
            (Trace{"pending-transform:", "state:idle", "pending-transform:", "state:recording"}));
}

TEST_F(DictationScenario, EscapeCancelsARecordingAndADictationBeingProcessed) {
  auto keys = poller();
  // During the recording: nothing is sent, and the key's release that follows is no stop.
  press(keys);
  rig.desk.keys().press(platform::keycode::Escape);
  keys.step();
  rig.desk.keys().release(platform::keycode::Escape);
  wait(keys, 500ms);
  release(keys);
  EXPECT_EQ(rig.trace(), (Trace{"pending-transform:", "state:recording", "pending-transform:", "state:idle"}));
  // Cancelling must also close the microphone stream, not just change the state shown to the user.
  EXPECT_EQ(rig.desk.audio().open_streams(), 0);

  // While the transcript is on its way: it is dropped when it comes.
  const auto transcript = std::make_shared<ReplyHold>();
  rig.backend.enqueue(std::string(kTranscribePath), FakeReply::json(200, R"({"text":"never shown"})").held(transcript));
  log::Capture logs;
  wait(keys, 2s);
  press(keys);
  wait(keys, 500ms);
  release(keys);
  // Escape has to arrive while the transcript is pending, so the test waits for the request
  // itself. Only one is expected, since the recording cancelled above never sent anything.
  ASSERT_TRUE(rig.backend.wait_for_requests(kTranscribePath, 1, 5s));
  const auto from = rig.mark();
  rig.desk.keys().press(platform::keycode::Escape);
  keys.step();
  transcript->release();
  ASSERT_TRUE(rig.settle());
  // The mark was taken before Escape and the reply was released after it, so this also proves that
  // the pipeline sends no event of its own once its transcript arrives.
  EXPECT_EQ(rig.trace(from), (Trace{"pending-transform:", "state:idle"}));
  EXPECT_TRUE(logs.contains(dictation::kCancelledLine));
  EXPECT_EQ(rig.field(), "");
  EXPECT_TRUE(rig.history().empty());
}

// After a 401 the user interface refreshes the session; `answer` is what it
// hands back (none: nothing at all).
struct RefreshCase {
  const char* name;
  std::optional<std::string> answer;
  // Whether a second request is expected. This holds only for a token that differs from the
  // refused one; the fixture also uses it to choose how long to wait for a refresh.
  bool retried;
};

class RefreshScenario : public DictationScenario, public ::testing::WithParamInterface<RefreshCase> {
 protected:
  RefreshScenario() : DictationScenario(waits_for(GetParam())) {}

  // The recording takes no real time (the test's clock), so the waits that end on an event (the
  // preflight's answer, a fresh token) get room for a loaded machine; a wait meant to run out stays short.
  static RigOptions waits_for(const RefreshCase& c) {
    RigOptions options;
    options.timings.pipeline.preflight_wait = 10s;
    // The other cases keep the 400 ms from quick_timings(), because they are meant to reach the
    // end of that wait and log the timeout.
    if (c.retried) options.timings.pipeline.refresh_wait = 10s;
    return options;
  }
};

TEST_P(RefreshScenario, A401WaitsForAFreshTokenAndRetriesOnce) {
  const RefreshCase& c = GetParam();
  rig.backend.enqueue(std::string(kPreflightPath), FakeReply::json(200, R"({"token":"pf-1"})"));
  // The 401 is taken by the first request and the good transcript by the retry. In the cases
  // without a retry the second reply simply stays in the queue.
  rig.transcript("", 401);
  rig.transcript("after the refresh");
  log::Capture logs;
  std::thread ui([&] {
    if (!eventually([&] { return rig.saw("auth://refresh-needed"); })) return;
    // Handing back the token that was just refused does not count as a refresh: with "access-1"
    // again the wait runs out exactly as if nothing had come.
    if (c.answer) rig.state->auth_token.replace(*c.answer);
  });
  auto keys = poller();
  press(keys);
  wait(keys, 500ms);
  release(keys);
  ASSERT_TRUE(rig.settle());
  ui.join();

  const auto requests = rig.backend.requests(kTranscribePath);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].header("x-preflight-token"), "pf-1");
  if (c.retried) {
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer " + *c.answer);
    // The preflight token goes with the first request only; the retry relies on the fresh session
    // token alone.
    EXPECT_EQ(requests[1].header("x-preflight-token"), std::nullopt);
    EXPECT_EQ(rig.field(), "After the refresh");
  } else {
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_TRUE(logs.contains(log::Level::Warn, dictation::kRefreshTimedOutLine));
    // The recording is kept for when the session works again.
    EXPECT_EQ(rig.retryable_errors(), std::vector<std::string>{"Your session has expired. Sign in again."});
    EXPECT_EQ(rig.trace().back(), "state:error");
    EXPECT_TRUE(rig.history().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Dictation, RefreshScenario,
                         ::testing::Values(RefreshCase{"new token", "access-2", true},
                                           RefreshCase{"same token", std::string(kToken), false},
                                           RefreshCase{"no answer", std::nullopt, false}),
                         [](const auto& param) {
                           std::string name = param.param.name;
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "new token" becomes "new_token".
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

TEST_F(DictationScenario, LanguageModelStepsRunWhenOnAndFallBackToTheirInput) {
  struct Reply {
    int status;
    std::string text;
  };
  struct Case {
    const char* name;
    bool cleanup;
    std::optional<std::string> transform;
    std::optional<std::string> translate_to;  // the dictation language is "en"
    // The number of replies is also the number of requests expected, since all three steps use the
    // same path. A row with no replies therefore checks that no step ran.
    std::vector<Reply> replies;               // for clean-up, transform and translation, in that order
    std::string field;
    Trace states;  // the language-model part of the trace
    std::optional<std::string> warning;
  };
  // A failed step hands its input on. In "transform fails" the clean-up gives "Cleaned words.",
  // the transform gets a 502, and "Cleaned words." is what is typed. A 200 with a blank text
  // counts as a failure as well.
  const Case cases[] = {
      {"all off", false, std::nullopt, std::nullopt, {}, "Raw words here", {}, std::nullopt},
      {"clean-up",
       true,
       std::nullopt,
       std::nullopt,
       {{200, "Cleaned words."}},
       "Cleaned words.",
       {"partial", "state:cleaning"},
       std::nullopt},
      {"clean-up fails",
       true,
       std::nullopt,
       std::nullopt,
       {{500, ""}},
       "Raw words here",
       {"partial", "state:cleaning"},
       std::string(testing::lead(dictation::kCleanupFailedLine))},
      {"clean-up answers blank",
       true,
       std::nullopt,
       std::nullopt,
       {{200, " \n "}},
       "Raw words here",
       {"partial", "state:cleaning"},
       std::string(testing::lead(dictation::kCleanupFailedLine))},
      {"transform",
       true,
       "formal",
       std::nullopt,
       {{200, "Cleaned words."}, {200, "Formal words."}},
       "Formal words.",
       {"partial", "state:cleaning", "state:cleaning"},
       std::nullopt},
      {"transform fails",
       true,
       "formal",
       std::nullopt,
       {{200, "Cleaned words."}, {502, ""}},
       "Cleaned words.",
       {"partial", "state:cleaning", "state:cleaning"},
       testing::line_head(dictation::kTransformFailedLine, "formal")},
      {"translation",
       false,
       std::nullopt,
       "de",
       {{200, "Rohe Wörter."}},
       "Rohe Wörter.",
       {"state:translating"},
       std::nullopt},
      {"translation fails",
       false,
       "email",
       "de",
       {{200, "Dear team."}, {500, ""}},
       "Dear team.",
       {"state:cleaning", "state:translating"},
       std::string(testing::lead(dictation::kTranslationFailedLine))},
      {"translation into the dictation language", false, std::nullopt, "en", {}, "Raw words here", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rig is shared by all rows, so the field is emptied first; otherwise the text of the
    // previous row would still be in it.
    rig.desk.with_app(kEditorPid, [](sim::SimApp& app) { app.focused->value = ""; });
    rig.change_settings([&](Settings& s) {
      s.ai_cleanup = c.cleanup;
      s.ai_translate = c.translate_to.has_value();
      s.ai_target_language = c.translate_to.value_or("de");
    });
    rig.transcript("raw words here");
    for (const Reply& r : c.replies) rig.ai_reply(r.text, r.status);
    // The backend keeps its requests across rows, so the check below compares the growth, not the
    // total.
    const auto before = rig.backend.requests(kCleanupPath).size();
    log::Capture logs;
    const auto from = rig.mark();
    auto keys = poller();
    press(keys);
    // Set after the press, because a press begins by announcing an empty pending transform, and
    // before the release, which starts the pipeline that uses it.
    if (c.transform) rig.engine->set_pending_transform(*c.transform);
    wait(keys, 500ms);
    release(keys);
    ASSERT_TRUE(rig.settle());

    EXPECT_EQ(rig.field(), c.field);
    EXPECT_EQ(rig.backend.requests(kCleanupPath).size() - before, c.replies.size());
    Trace middle;
    for (const auto& item : rig.trace(from)) {
      if (item == "partial" || item == "state:cleaning" || item == "state:translating") middle.push_back(item);
    }
    EXPECT_EQ(middle, c.states);
    if (c.warning) {
      EXPECT_TRUE(logs.contains(log::Level::Warn, *c.warning));
    }
    if (c.cleanup) {
      // The partial text is the raw transcript, still in lower case: it is shown before the
      // clean-up and before the final formatting.
      EXPECT_EQ(rig.payloads(events::kDictationPartial, from).at(0), "raw words here");
    }
  }
}

TEST_F(DictationScenario, AnOverlongModelAnswerIsReplacedByTheTranscript) {
  struct Case {
    std::size_t raw_chars;
    std::size_t answer_chars;
    bool kept;
  };
  // The pairs sit on both sides of the limit. They fit a cap of five times the transcript with a
  // floor of 1000: 150 × 5 = 750 is raised to 1000, while 300 × 5 = 1500 stands.
  const Case cases[] = {{150, 1000, true}, {150, 1001, false}, {300, 1500, true}, {300, 1501, false}};
  rig.change_settings([](Settings& s) { s.ai_cleanup = true; });
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} → {}", c.raw_chars, c.answer_chars));
    rig.desk.with_app(kEditorPid, [](sim::SimApp& app) { app.focused->value = ""; });
    std::string raw;
    while (raw.size() < c.raw_chars) raw += "abcde";
    rig.transcript(raw);
    rig.ai_reply(std::string(c.answer_chars, 'x'));
    log::Capture logs;
    auto keys = poller();
    press(keys);
    wait(keys, 500ms);
    release(keys);
    ASSERT_TRUE(rig.settle());
    // Rows pile up over the loop, so this relies on the history listing the newest one first.
    const std::string formatted = rig.history().front().formatted;
    // Looks for "xxx" instead of comparing the whole text, because formatting may capitalise the
    // first letter. The transcript is made of "abcde" and has no x, so a match can only come from
    // the model's answer.
    EXPECT_EQ(formatted.find("xxx") != std::string::npos, c.kept) << formatted;
    EXPECT_EQ(logs.contains(log::Level::Warn, testing::line_head(dictation::kOutputOverCapLine, c.answer_chars)),
              !c.kept);
  }
}

TEST_F(DictationScenario, CaptureOnlyHandsTheTranscriptBackAndInsertsNothing) {
  // Clean-up is switched on to show that a captured prompt skips it: no request reaches the
  // clean-up path below.
  rig.change_settings([](Settings& s) { s.ai_cleanup = true; });
  rig.desk.with_app(kEditorPid, [](sim::SimApp& app) {
    app.focused->value = "fix this sentence";
    app.focused->selected_text = "this sentence";
  });
  rig.state->prompt_capture_armed = true;
  rig.transcript("  make it shorter  ");
  auto keys = poller();
  press(keys);  // a selection, but the press must record: the prompt is what is captured
  wait(keys, 500ms);
  release(keys);
  ASSERT_TRUE(rig.settle());

  EXPECT_EQ(rig.trace(), (Trace{"pending-transform:", "state:recording", "state:transcribing",
                                "prompt-capture-transcript", "state:idle"}));
  // The spaces around the transcript are trimmed, but the first letter stays lower case: the
  // prompt is not formatted like dictated text.
  EXPECT_EQ(rig.payloads(events::kPromptCaptureTranscript).at(0), "make it shorter");
  const auto cached = rig.state->cached_selection.get();
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->selection_text, "this sentence");
  EXPECT_EQ(cached->pid, kEditorPid);
  EXPECT_EQ(rig.field(), "fix this sentence");
  EXPECT_TRUE(rig.backend.requests(kCleanupPath).empty());
  EXPECT_TRUE(rig.history().empty());
}

TEST_F(DictationScenario, WhereTheTextGoesDependsOnTheTarget) {
  struct Case {
    const char* name;
    std::function<void(sim::SimDesktop&)> setup;
    Trace tail;  // the trace after `transcribing`
    std::string field;
    // The user's own clip comes back only when the text landed. In the other cases the dictated
    // text stays on the clipboard so that the user can paste it.
    std::string clipboard;
  };
  const Case cases[] = {
      {"landed", [](sim::SimDesktop&) {}, {"state:injecting", "final", "state:idle"}, "Some text", "user's clip"},
      {"paste did not show",
       [](sim::SimDesktop& d) {
         d.with_app(kEditorPid, [](auto& a) {
           a.focused->value = "Dear ";
           a.focused->ignores_writes = true;
         });
       },
       {"state:injecting", "state:pendingPaste", "final"},
       "Dear ",
       "Some text"},
      {"not editable",
       [](sim::SimDesktop& d) { d.with_app(kEditorPid, [](auto& a) { a.focused->role = "AXButton"; }); },
       {"state:pendingPaste", "final"},
       "",
       "Some text"},
      {"no target",
       [](sim::SimDesktop& d) { d.set_frontmost(std::nullopt); },
       {"state:pendingPaste", "final"},
       "",
       "Some text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A rig for each row, as the setups change the target application for good. The fixture's key
    // helpers act on its own rig, so the poller is driven by hand here.
    DictationRig fresh;
    fresh.desk.clipboard().set_text("user's clip");
    c.setup(fresh.desk);
    fresh.transcript("some text");
    raw_hotkey::Poller keys({RightAlt}, fresh.engine, fresh.desk.platform());
    keys.step();
    fresh.desk.keys().press(RightAlt);
    keys.step();
    fresh.desk.clock().advance(500ms);
    fresh.desk.keys().release(RightAlt);
    // One poll sees both the 500 ms gone by and the key up, which is enough for the press to count
    // as a hold.
    keys.step();
    ASSERT_TRUE(fresh.settle());

    Trace t = fresh.trace();
    const auto at = std::find(t.begin(), t.end(), "state:transcribing");
    ASSERT_NE(at, t.end());
    EXPECT_EQ(Trace(at + 1, t.end()), c.tail);
    EXPECT_EQ(fresh.field(), c.field);
    // The restore runs on the main loop a moment after its task ends.
    EXPECT_TRUE(eventually([&] { return fresh.desk.clipboard().text() == c.clipboard; }))
        << *fresh.desk.clipboard().text();
    // The row is written wherever the text went, so a dictation that could not be inserted is
    // still in the history.
    EXPECT_EQ(fresh.history().size(), 1u);
  }
}

// The limits here run in real time; the simulated clock is never advanced. The expected trace
// needs the warning to show as an error state, the recording to appear again, and then the
// automatic stop.
TEST_F(DictationScenario, TheWatchdogWarnsThenStopsARecordingThatRunsOn) {
  RigOptions options;
  // Far enough apart that the level pump shows the recording again in between
  // however late the scheduler runs it; still under a second, as the log line says.
  options.timings.engine.warning_after = 40ms;
  options.timings.engine.max_recording = 900ms;
  DictationRig slow(options);
  slow.transcript("a long one");
  log::Capture logs;
  raw_hotkey::Poller keys({RightAlt}, slow.engine, slow.desk.platform());
  keys.step();
  slow.desk.keys().press(RightAlt);
  keys.step();
  // The key stays down; the poller keeps polling.
  ASSERT_TRUE(eventually([&] {
    // Polling inside the condition keeps the key handling alive while the test waits, as the
    // poller would do with a key held down.
    keys.step();
    return slow.saw("state:transcribing");
  }));
  keys.step();
  // The poller has to notice that the engine stopped by itself, even with the key still down.
  // Otherwise the release below would be taken as the end of a recording.
  EXPECT_EQ(keys.machine().state(), ptt_fsm::State::Idle);
  slow.desk.keys().release(RightAlt);
  keys.step();
  ASSERT_TRUE(slow.settle());

  EXPECT_EQ(slow.trace(), (Trace{"pending-transform:", "state:recording", "state:error", "state:recording",
                                 "state:transcribing", "state:injecting", "final", "state:idle"}));
  // The wording is fixed and does not follow the shortened timing: the warning came after 40 ms,
  // yet it still speaks of 5 minutes.
  EXPECT_EQ(slow.errors(), std::vector<std::string>{"Recording is 5 minutes long — consider stopping soon."});
  EXPECT_TRUE(logs.contains(log::Level::Warn, fmt::format(dictation::kMaxDurationLine, 0)));
  const auto messages = logs.messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), dictation::kStopLine), 1);  // the late release stops nothing
  EXPECT_EQ(slow.field(), "A long one");
}
}  // namespace
}  // namespace orvalquin::testing
