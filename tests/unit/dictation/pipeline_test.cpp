// The pipeline's branches: on-device steps (through stand-ins), the preflight
// token, failures that end a dictation, transcripts that leave nothing to insert,
// and a cancel while a language-model call is out.

#include "dictation/pipeline.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "integration/dictation/dictation_rig.hpp"
#include "support/log.hpp"

namespace orvalquin::testing {
namespace {

using Trace = std::vector<std::string>;

// Options for a rig that transcribes on the device. With signed_in false the rig also has no
// access token, which the test without a language model relies on when it sets the state's flag
// back to true.
RigOptions local_engine(bool signed_in = true) {
  RigOptions options;
  options.engine = TranscribeEngine::Local;
  options.signed_in = signed_in;
  return options;
}

TEST(PipelineLocal, TranscribesAndRewritesOnTheDevice) {
  DictationRig rig(local_engine());
  rig.change_settings([](Settings& s) {
    s.ai_cleanup = true;
    s.language = "de";
    s.custom_vocabulary = {"Kubernetes", "Grafana"};
  });
  // The selected "team" is part of the field's text, so the insertion has to replace it in the
  // middle and keep what stands on both sides.
  rig.desk.with_app(kEditorPid, [](sim::SimApp& app) {
    app.focused->value = "Dear team, ";
    app.focused->selected_text = "team";
  });
  rig.engine->start();
  // Has to come after start, which resets the pending transform: the trace below opens with an
  // empty "pending-transform:" before the recording state.
  rig.engine->set_pending_transform("email");
  rig.engine->stop();
  ASSERT_TRUE(rig.settle());

  // Each step is fed by the one before it. The transcription gets the language and the vocabulary,
  // the clean-up gets the raw transcript with the app context after the bar, and the transform
  // gets the cleaned text.
  EXPECT_EQ(rig.local.seen(),
            (std::vector<std::string>{
                "prewarm", "transcribe:speech.bin:de:Kubernetes,Grafana",
                "cleanup:hello from the device|App: org.example.Editor\nWindow: notes.txt\nSelected text: team\n"
                "Text field content: Dear team, ",
                "transform:email:Cleaned on the device."}));
  // "state:cleaning" comes twice because two language-model steps run here, the clean-up and the
  // transform.
  EXPECT_EQ(rig.trace(),
            (Trace{"pending-transform:", "state:recording", "pending-transform:email", "state:transcribing", "partial",
                   "state:cleaning", "state:cleaning", "state:injecting", "final", "state:idle"}));
  // "Dear " and ", " stay from the old field text; only the selected word between them has been
  // replaced.
  EXPECT_EQ(rig.field(), "Dear Transformed on the device., ");
  EXPECT_TRUE(rig.backend.requests().empty());  // nothing of it went to the cloud
}

TEST(PipelineLocal, AMissingSpeechModelLeavesItsErrorOnTheOverlay) {
  DictationRig rig(local_engine());
  rig.local.speech_model = false;
  log::Capture logs;
  rig.dictate();
  ASSERT_TRUE(rig.settle());
  EXPECT_TRUE(logs.contains(log::Level::Warn, dictation::kSpeechModelMissingLine));
  // This failure stays in the error state instead of going back to idle, so the user can read what
  // to do.
  EXPECT_EQ(rig.trace().back(), "state:error");
  EXPECT_EQ(rig.errors(),
            std::vector<std::string>{"On-device model not downloaded. Open Settings → Offline to download it."});

  // The same rig dictates again, which shows that the error state does not block the next start.
  rig.local.speech_model = true;
  rig.dictate();
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(rig.field(), "Hello from the device");
}

TEST(PipelineLocal, WithoutTheLanguageModelItsStepsAreSkippedAndTheTransformIsStillUsedUp) {
  DictationRig rig(local_engine(/*signed_in=*/false));
  rig.state->signed_in = true;  // signed in, but no token: translation cannot run
  // The clean-up and the transform both need this model. Each is skipped with a debug line of its
  // own, and the transcript goes on to the field.
  rig.local.ai_model = false;
  rig.change_settings([](Settings& s) {
    s.ai_cleanup = true;
    s.ai_translate = true;
    s.ai_target_language = "fr";
  });
  log::Capture logs;
  rig.engine->start();
  rig.engine->set_pending_transform("formal");
  rig.engine->stop();
  ASSERT_TRUE(rig.settle());
  EXPECT_TRUE(logs.contains(log::Level::Debug, dictation::kNoCleanupModelLine));
  EXPECT_TRUE(logs.contains(log::Level::Debug, fmt::format(dictation::kNoTransformModelLine, "formal")));
  EXPECT_FALSE(rig.saw("state:cleaning"));
  EXPECT_FALSE(rig.saw("state:translating"));
  EXPECT_EQ(rig.field(), "Hello from the device");

  // The next dictation does not inherit it.
  rig.local.ai_model = true;
  // The model is back, so a transform left over from the first dictation would now run and show up
  // among the calls.
  rig.dictate();
  ASSERT_TRUE(rig.settle());
  for (const auto& call : rig.local.seen()) EXPECT_FALSE(call.starts_with("transform:")) << call;
}

// A step that fails or returns blank text must not cost the user the dictation: the next step, or
// the field, gets the text that went into it, and a warning names the reason.
TEST(PipelineLocal, AFailedOrBlankStepKeepsItsInput) {
  struct Case {
    const char* name;
    Result<std::string> cleanup;
    Result<std::string> transform;
    std::string field;
    std::string warning;
  };
  // Blank means whitespace as well as nothing: " " from the clean-up and "" from the transform
  // give the same reason. After a failed clean-up the transform still runs, hence "Formal."; after
  // a failed transform the cleaned text stands, hence "Clean." The context given to an error is
  // put before it, as in "local cleanup: server gone".
  const Case cases[] = {
      {"clean-up fails", fail(Error("server gone").context("local cleanup")), std::string("Formal."), "Formal.",
       fmt::format(dictation::kLocalCleanupFailedLine, "local cleanup: server gone")},
      {"clean-up blank", std::string(" "), std::string("Formal."), "Formal.",
       fmt::format(dictation::kLocalCleanupFailedLine, "the language model returned no text")},
      {"transform fails", std::string("Clean."), fail("timed out"), "Clean.",
       fmt::format(dictation::kLocalTransformFailedLine, "formal", "timed out")},
      {"transform blank", std::string("Clean."), std::string(""), "Clean.",
       fmt::format(dictation::kLocalTransformFailedLine, "formal", "the language model returned no text")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DictationRig rig(local_engine());
    rig.change_settings([](Settings& s) { s.ai_cleanup = true; });
    rig.local.cleanup_reply = c.cleanup;
    rig.local.transform_reply = c.transform;
    log::Capture logs;
    rig.engine->start();
    rig.engine->set_pending_transform("formal");
    rig.engine->stop();
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.field(), c.field);
    EXPECT_TRUE(logs.contains(log::Level::Warn, c.warning));
  }
}

TEST(PipelinePreflight, ThePreflightTokenIsSentOnlyWhenItComesInTime) {
  // The waits are far apart from the replies' delays, so that a loaded machine
  // cannot move a reply to the other side of the wait.
  struct Case {
    const char* name;
    FakeReply reply;
    std::chrono::milliseconds wait;
    std::optional<std::string> header;
    std::optional<std::string> debug;
  };
  // A late token and a refused one both leave the header out, but only the late one is logged as
  // unsettled: its reply takes 2 s against a wait of 1 ms, while the 403 arrives well inside its
  // 30 s.
  const Case cases[] = {
      {"at once", FakeReply::json(200, R"({"token":"pf-1"})"), 30s, "pf-1", std::nullopt},
      {"within the wait", FakeReply::json(200, R"({"token":"pf-2"})").after(40ms), 30s, "pf-2", std::nullopt},
      {"too late", FakeReply::json(200, R"({"token":"pf-3"})").after(2s), 1ms, std::nullopt,
       std::string(dictation::kPreflightUnsettledLine)},
      {"refused", FakeReply::json(403, R"({"error":"no"})"), 30s, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RigOptions options;
    options.timings.pipeline.preflight_wait = c.wait;
    DictationRig rig(options);
    // Queued before the dictation starts, so that the preflight request finds this case's reply.
    rig.backend.enqueue(std::string(kPreflightPath), c.reply);
    rig.transcript("warm");
    log::Capture logs;
    rig.dictate();
    ASSERT_TRUE(rig.settle());
    const auto requests = rig.backend.requests(kTranscribePath);
    ASSERT_EQ(requests.size(), 1u);
    // Compared as optionals, so an expected nullopt means that the header must be missing, not
    // empty.
    EXPECT_EQ(requests[0].header("x-preflight-token"), c.header);
    if (c.debug) {
      EXPECT_TRUE(logs.contains(log::Level::Debug, *c.debug));
    }
    // The token is optional for the dictation itself: with or without it the transcript reaches
    // the field.
    EXPECT_EQ(rig.field(), "Warm");
  }
}

// Failures before anything was transcribed. A failed transcription keeps its
// recording instead (retry_test.cpp).
TEST(PipelineFailure, EndsTheDictationWithAMessage) {
  struct Case {
    const char* name;
    bool register_state;
    bool token;
    std::string message;
  };
  const Case cases[] = {
      {"no application state", false, true, "AppState not available"},
      {"no access token", true, false, "No access token — user not signed in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RigOptions options;
    options.register_state = c.register_state;
    DictationRig rig(options);
    // Cleared after the rig is built, so everything else about the signed-in state stays as in a
    // normal dictation.
    if (!c.token) rig.state->auth_token.replace(std::nullopt);
    rig.dictate();
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.errors(), std::vector<std::string>{c.message});
    // No audio was transcribed, so the error must not be offered as one that can be retried.
    EXPECT_TRUE(rig.retryable_errors().empty());
    EXPECT_EQ(rig.trace().back(), "state:idle");
    EXPECT_TRUE(rig.history().empty());
  }
}

// The overlay shows the sentence; the reply the backend's proxy sent stays in the log.
TEST(PipelineFailure, TheOverlaySaysWhatFailedAndTheLogKeepsTheReply) {
  DictationRig rig;
  // An HTML page instead of the backend's JSON. Its markup must not reach the overlay, which gets
  // a sentence built around the status, while the log line keeps the start of the page.
  FakeReply page = FakeReply::text(503, "<html><body><center>nginx</center></body></html>");
  page.content_type = "text/html";
  rig.backend.enqueue(std::string(kTranscribePath), page);
  log::Capture logs;
  rig.dictate();
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(rig.errors(),
            std::vector<std::string>{"The server failed (503 Service Unavailable). Try again in a moment."});
  EXPECT_TRUE(logs.contains(log::Level::Error, "Transcription error 503 Service Unavailable: <html>"));
}

TEST(PipelineTranscript, NothingToInsertEndsQuietly) {
  struct Case {
    const char* name;
    std::string transcript;
    std::string warning;
  };
  // The two cases stop at different points. " \t " is already empty as a transcript; "um, uh"
  // passes that check and is empty only once the fillers are taken out, so each has its own
  // warning.
  const Case cases[] = {
      {"blank transcript", " \t ", std::string(dictation::kEmptyTranscriptLine)},
      {"only fillers", "um, uh", std::string(dictation::kEmptyFinalTextLine)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DictationRig rig(local_engine());
    rig.local.transcript = TranscribeResult{c.transcript, std::nullopt};
    log::Capture logs;
    rig.dictate();
    ASSERT_TRUE(rig.settle());
    EXPECT_TRUE(logs.contains(log::Level::Warn, c.warning));
    EXPECT_EQ(rig.trace().back(), "state:idle");
    // Neither the injecting state nor a keystroke may occur, since even an empty insertion could
    // overwrite the user's selection.
    EXPECT_FALSE(rig.saw("state:injecting"));
    EXPECT_TRUE(rig.history().empty());
    EXPECT_TRUE(rig.desk.input().keystrokes().empty());
  }
}

TEST(PipelineCancel, ACancelDuringCleanUpLetsTheCallFinishAndDropsItsResult) {
  DictationRig rig;
  rig.change_settings([](Settings& s) { s.ai_cleanup = true; });
  rig.transcript("keep me out");
  // Keeps the clean-up reply back until release is called, so the cancel is certain to fall while
  // the call is out.
  const auto cleaned = std::make_shared<ReplyHold>();
  rig.backend.enqueue(std::string(kCleanupPath), FakeReply::json(200, R"({"text":"Cleaned."})").held(cleaned));
  log::Capture logs;
  rig.dictate();
  // Dictating returns before the pipeline is done. Without this wait the cancel could come before
  // the clean-up request was sent and test another branch.
  ASSERT_TRUE(eventually([&] { return rig.backend.requests(kCleanupPath).size() == 1; }));
  // Marks the place in the trace, so that the comparison below covers only what follows the
  // cancel.
  const auto from = rig.mark();
  rig.engine->cancel();
  cleaned->release();  // the answer comes only after the cancel
  ASSERT_TRUE(rig.settle());

  // Neither "state:injecting" nor "final" may follow: the held reply arrives after the cancel and
  // is dropped.
  EXPECT_EQ(rig.trace(from), (Trace{"pending-transform:", "state:idle"}));
  EXPECT_TRUE(logs.contains(log::Level::Info, dictation::kCancelledLine));
  // The request was not broken off by the cancel; it ran to its end and only its result was
  // ignored.
  EXPECT_FALSE(rig.backend.requests(kCleanupPath).at(0).abandoned);
  EXPECT_TRUE(rig.history().empty());
  EXPECT_EQ(rig.field(), "");
}

TEST(PipelineAppContext, NamesWhatIsKnown) {
  using context::FrontmostApp;
  using context::ScreenContext;
  EXPECT_EQ(dictation::app_context_text(std::nullopt, std::nullopt), std::nullopt);
  // An app without an identifier and an empty screen context add no line, and no lines means no
  // context at all rather than an empty string.
  EXPECT_EQ(dictation::app_context_text(FrontmostApp{std::nullopt, 7}, ScreenContext{}), std::nullopt);
  // Unknown parts are left out completely: there is no "Window:" or "Selected text:" line with
  // nothing after it.
  EXPECT_EQ(dictation::app_context_text(FrontmostApp{"com.x", 7}, ScreenContext{.field_text = "body…"}),
            "App: com.x\nText field content: body…");
}

}  // namespace
}  // namespace orvalquin::testing
