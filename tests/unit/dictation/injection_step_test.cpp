// The injection step: where the text goes for each kind of target, what the
// overlay and the history show afterwards, how a paste is verified, and the
// clipboard restore.

#include "dictation/injection_step.hpp"

#include <future>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dictation/injection.hpp"
#include "integration/dictation/dictation_rig.hpp"
#include "platform/event_names.hpp"
#include "support/log.hpp"
#include "support/log_lines.hpp"

namespace orvalquin::testing {
namespace {

using Trace = std::vector<std::string>;
using context::FrontmostApp;
using context::ScreenContext;

// The default target of input_for. Its pid is also the one on_editor changes, so a case that
// alters the application alters the one the text is aimed at.
const FrontmostApp kEditor{std::string(kEditorBundle), kEditorPid};

// The field is read while this runs, so a case must finish its setup first: "Dear " put in the
// field by setup then counts as the text before the paste. The fixed "raw" and 1200 ms come back
// in the history row that OutcomeTable checks. Passing std::nullopt means there was no target
// application, which is different from leaving the argument out.
dictation::InjectionInput input_for(DictationRig& rig, std::string text, std::optional<FrontmostApp> target = kEditor) {
  dictation::InjectionInput in;
  in.final_text = std::move(text);
  in.raw_transcript = "raw";
  in.detected_language = "en";
  in.duration_ms = 1200;
  in.target_app = std::move(target);
  // As the start of the dictation saw the field.
  in.screen_context = context::screen_context_with_bundle(rig.desk.accessibility(), kEditorPid, kEditorBundle);
  return in;
}

// Lets a case change the simulated editor after the rig has been built, with the change made
// inside the desktop's own with_app call.
template <class F>
void on_editor(DictationRig& rig, F&& change) {
  rig.desk.with_app(kEditorPid, [&](sim::SimApp& app) { change(app); });
}

// Each case is one whole run of inject_and_record on a rig of its own, checked from every side:
// returned flag, event order, history, field, clipboard and reported errors.
TEST(InjectionStep, OutcomeTable) {
  // Ends the error text in the three cases where the dictation reached neither the field nor the
  // clipboard. The leading space joins it to the sentence before.
  const std::string saved = " The dictation is saved in your history.";
  struct Case {
    const char* name;
    std::function<void(DictationRig&)> setup;
    std::string text;
    std::optional<FrontmostApp> target;
    // The expected events in order. A target that cannot take text never shows "state:injecting";
    // it goes straight to "state:pendingPaste", or to "state:error" when the copy fails as well.
    Trace trace;
    // The value inject_and_record returns. It is false only for the text that landed and for the
    // target that stayed behind, and true wherever the overlay ended in pendingPaste or error.
    bool keep;
    bool row;
    std::string field;
    // What the clipboard holds in the end: the dictation when the user still has to paste it, the
    // user's own text when the restore ran or nothing could be written.
    std::string clipboard;
    std::optional<std::string> error;
    std::optional<std::string> warning;
  };
  // The last case pastes into the editor in front, so the field does get the text. Its target pid
  // 4242 has nothing to read, though, and for this process that counts as not landed, so the text
  // also stays on the clipboard for a manual paste.
  const Case cases[] = {
      {"landed",
       [](DictationRig&) {},
       "Some text",
       kEditor,
       {"state:injecting", "final"},
       false,
       true,
       "Some text",
       "user's clip",
       std::nullopt,
       std::nullopt},
      {"paste did not show",
       [](DictationRig& r) {
         // The paste keystroke goes out but the field keeps "Dear ", the same value as before, so
         // verification finds no change and the step falls back to pendingPaste.
         on_editor(r, [](sim::SimApp& a) {
           a.focused->value = "Dear ";
           a.focused->ignores_writes = true;
         });
       },
       "Some text",
       kEditor,
       {"state:injecting", "state:pendingPaste", "final"},
       true,
       true,
       "Dear ",
       "Some text",
       std::nullopt,
       std::string(dictation::kNotLandedLine)},
      {"not editable",
       [](DictationRig& r) { on_editor(r, [](sim::SimApp& a) { a.focused->role = "AXButton"; }); },
       "Some text",
       kEditor,
       {"state:pendingPaste", "final"},
       true,
       true,
       "",
       "Some text",
       std::nullopt,
       std::nullopt},
      {"no target",
       [](DictationRig&) {},
       "Some text",
       std::nullopt,
       {"state:pendingPaste", "final"},
       true,
       true,
       "",
       "Some text",
       std::nullopt,
       std::nullopt},
      {"not editable, and the clipboard refuses",
       [](DictationRig& r) {
         // A button takes no text, so no paste is attempted and the step goes straight to copying.
         on_editor(r, [](sim::SimApp& a) { a.focused->role = "AXButton"; });
         // With the copy refused too, the overlay shows an error instead of pendingPaste, and the
         // user's clip is still on the clipboard.
         r.desk.clipboard().set_faults({.write_fails = true});
       },
       "Some text",
       kEditor,
       {"state:error", "final"},
       true,
       true,
       "",
       "user's clip",
       "clipboard set failed." + saved,
       fmt::format(dictation::kCopyFailedLine, "clipboard set failed: clipboard write failed")},
      {"injection fails, copy works",
       [](DictationRig& r) { r.desk.input().set_faults({.paste_fails = true}); },
       "Some text",
       kEditor,
       {"state:injecting", "state:pendingPaste", "final"},
       true,
       true,
       "",
       "Some text",
       std::nullopt,
       std::nullopt},
      {"injection and copy fail",
       [](DictationRig& r) { r.desk.clipboard().set_faults({.write_fails = true}); },
       "Some text",
       kEditor,
       {"state:injecting", "state:error", "final"},
       true,
       true,
       "",
       "user's clip",
       fmt::format("Paste failed and clipboard fallback failed: clipboard set failed. {}", dictation::kPasteHelp) +
           saved,
       std::nullopt},
      {"refused by the safety filter",
       [](DictationRig&) {},
       "; rm -rf ~",
       kEditor,
       {"state:injecting", "state:error", "final"},
       true,
       true,
       "",
       "user's clip",
       "Dictation not inserted: the safety filter refused its text." + saved,
       std::nullopt},
      {"target stays behind",
       [](DictationRig& r) {
         // Refusing activation while nothing is in front makes the wait for the target run out.
         // The step then warns with the target's pid and still ends in "final", with the field
         // empty.
         on_editor(r, [](sim::SimApp& a) { a.refuses_activation = true; });
         r.desk.set_frontmost(std::nullopt);
       },
       "Some text",
       kEditor,
       {"state:injecting", "final"},
       false,
       true,
       "",
       "user's clip",
       std::nullopt,
       testing::line_head(dictation::kNotInFrontLine, kEditorPid)},
      {"this process as target, nothing readable",
       [](DictationRig&) {},
       "Some text",
       FrontmostApp{std::nullopt, 4242},
       {"state:injecting", "state:pendingPaste", "final"},
       true,
       true,
       "Some text",
       "Some text",
       std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DictationRig rig;
    // The user's text goes in before setup runs, so it is in place whatever clipboard faults the
    // case then switches on.
    rig.desk.clipboard().set_text("user's clip");
    c.setup(rig);
    log::Capture logs;
    // input_for is evaluated here, after setup, and so records the field as the case left it.
    auto kept = dictation::inject_and_record(*rig.engine, input_for(rig, c.text, c.target));
    ASSERT_TRUE(kept.has_value()) << kept.error().to_string();
    // Events and history are compared only once the rig has settled; read earlier, the trace could
    // still lack its last entry.
    ASSERT_TRUE(rig.settle());

    EXPECT_EQ(*kept, c.keep);
    EXPECT_EQ(rig.trace(), c.trace);
    EXPECT_EQ(rig.history().size(), c.row ? 1u : 0u);
    EXPECT_EQ(rig.field(), c.field);
    // The restore runs after a delay, so in the landed case the clipboard goes from "Some text"
    // back to "user's clip" some time after the call returns. A single read here could come too
    // early.
    EXPECT_TRUE(eventually([&] { return rig.desk.clipboard().text() == c.clipboard; }))
        << rig.desk.clipboard().text().value_or("(none)");
    // The whole list is compared, so a case without an error also fails if one is reported.
    EXPECT_EQ(rig.errors(), c.error ? std::vector<std::string>{*c.error} : std::vector<std::string>{});
    // Checked only where a case names a warning; the other cases do not claim that the log is free
    // of them.
    if (c.warning) {
      EXPECT_TRUE(logs.contains(*c.warning));
    }
    // The row holds the text as dictated whatever became of it, even when the filter refused to
    // insert it.
    if (c.row) {
      const auto row = rig.history().at(0);
      EXPECT_EQ(row.formatted, c.text);
      EXPECT_EQ(row.raw, "raw");
      EXPECT_EQ(row.duration_ms, 1200);
      // No target and a target without a bundle id both leave the column empty.
      EXPECT_EQ(row.app_bundle_id, c.target ? c.target->bundle_id : std::nullopt);
      // The final event carries the id of the stored row, which ties what the overlay shows to its
      // history entry.
      EXPECT_EQ(rig.payloads(events::kDictationFinal).at(0)["id"], row.id);
    }
  }
}

// With a full disk the text still goes where it was going; only its history row
// is missing, and that is all the overlay hears of it.
TEST(InjectionStep, AHistoryRowThatCannotBeWrittenLeavesTheDictationAsItWent) {
  struct Case {
    const char* name;
    std::function<void(DictationRig&)> setup;
    std::optional<FrontmostApp> target;
    // "history-not-saved" stands where "final" would be; the states before it are those of the
    // same case in OutcomeTable.
    Trace trace;
    // Same values as with a working disk: the failed row must not change whether the text is kept
    // for a manual paste.
    bool keep;
    std::string field;
  };
  const Case cases[] = {
      {"landed", [](DictationRig&) {}, kEditor, {"state:injecting", "history-not-saved"}, false, "Some text"},
      {"paste did not show",
       [](DictationRig& r) {
         on_editor(r, [](sim::SimApp& a) {
           a.focused->value = "Dear ";
           a.focused->ignores_writes = true;
         });
       },
       kEditor,
       {"state:injecting", "state:pendingPaste", "history-not-saved"},
       true,
       "Dear "},
      {"no target", [](DictationRig&) {}, std::nullopt, {"state:pendingPaste", "history-not-saved"}, true, ""},
      {"injection fails, copy works",
       [](DictationRig& r) { r.desk.input().set_faults({.paste_fails = true}); },
       kEditor,
       {"state:injecting", "state:pendingPaste", "history-not-saved"},
       true,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DictationRig rig;
    c.setup(rig);
    // Filled after the rig is built and set up, so that the write of the history row is what meets
    // the full disk.
    rig.fill_disk();
    log::Capture logs;
    auto kept = dictation::inject_and_record(*rig.engine, input_for(rig, "Some text", c.target));
    ASSERT_TRUE(kept.has_value()) << kept.error().to_string();
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(*kept, c.keep);
    EXPECT_EQ(rig.trace(), c.trace);
    // The failure is no dictation error. It shows as the event in the trace and as the Error line
    // in the log checked below.
    EXPECT_TRUE(rig.errors().empty());
    EXPECT_EQ(rig.field(), c.field);
    EXPECT_TRUE(rig.history().empty());
    EXPECT_TRUE(logs.contains(log::Level::Error, "database or disk is full"));
  }
}

TEST(InjectionStep, ACancelEndsItAtEitherCheckWithoutAnything) {
  // The first round cancels before the call, the second while the step waits for the target to
  // come to the front.
  for (const bool while_activating : {false, true}) {
    SCOPED_TRACE(while_activating ? "while the target comes forward" : "before");
    RigOptions options;
    // The wait for the target ends only when the user brings it forward, after the
    // cancel: the cancel lands inside it however slowly the machine runs.
    options.timings.injection_step.frontmost_wait = 1h;
    DictationRig rig(options);
    // With activation refused and nothing in front, the step has to enter the wait, which the
    // second round needs.
    on_editor(rig, [](sim::SimApp& a) { a.refuses_activation = true; });
    rig.desk.set_frontmost(std::nullopt);
    auto in = input_for(rig, "Some text");
    std::stop_source cancel;
    in.cancel = cancel.get_token();
    std::thread canceller;
    if (while_activating) {
      canceller = std::thread([&] {
        // "state:injecting" is the sign that the step is past its first check, so the cancel that
        // follows can only be noticed at the second.
        EXPECT_TRUE(eventually([&] { return rig.saw("state:injecting"); }));
        // The stop must come before the editor is brought forward. The other way round, the wait
        // could end and the paste go out before the cancel is seen.
        cancel.request_stop();
        rig.desk.set_frontmost(kEditorPid);
      });
    } else {
      cancel.request_stop();
    }
    auto kept = dictation::inject_and_record(*rig.engine, std::move(in));
    // Joined before the assertions, because a failed ASSERT returns from the test, and destroying
    // a thread that is still joinable ends the process.
    if (canceller.joinable()) canceller.join();

    ASSERT_TRUE(kept.has_value());
    EXPECT_FALSE(*kept);
    // A cancel before the start leaves no event at all; one during the wait leaves only the state
    // already sent, with no "final" after it.
    EXPECT_EQ(rig.trace(), while_activating ? Trace{"state:injecting"} : Trace{});
    EXPECT_TRUE(rig.desk.input().keystrokes().empty());
    EXPECT_TRUE(rig.history().empty());
  }
}

TEST(InjectionStep, TheUsersClipboardComesBackAfterTheDelay) {
  {
    // Not before the delay: with one far off, the dictation stays on the clipboard.
    RigOptions options;
    // An hour is far longer than the test runs, so finding "Some text" below shows the restore
    // waits for its delay.
    options.timings.injection_step.restore_delay = 1h;
    DictationRig rig(options);
    rig.desk.clipboard().set_text("user's clip");
    ASSERT_EQ(dictation::inject_and_record(*rig.engine, input_for(rig, "Some text")), false);
    EXPECT_EQ(rig.desk.clipboard().text(), "Some text");
  }
  // After it, the user's text is back; the restore's own line says it has run.
  RigOptions options;
  options.timings.injection_step.restore_delay = 0ms;
  DictationRig rig(options);
  log::Capture logs;
  rig.desk.clipboard().set_text("user's clip");
  ASSERT_EQ(dictation::inject_and_record(*rig.engine, input_for(rig, "Some text")), false);
  ASSERT_TRUE(eventually([&] { return logs.contains(injection::kClipboardRestoredLine); }));
  EXPECT_EQ(rig.desk.clipboard().text(), "user's clip");
}

TEST(InjectionStep, WhatTheUserCopiedBeforeTheRestoreStays) {
  DictationRig rig;
  rig.desk.clipboard().set_text("Some text");  // as the paste left it
  // The main loop is held while the user copies, so the restore can only run after.
  std::promise<void> holding;
  // Fulfilled only after the user's copy, which fixes the order of copy and restore without
  // relying on timing.
  std::promise<void> release;
  // The future is shared so that the lambda can be copied; a plain std::future would make it
  // move-only.
  ASSERT_TRUE(rig.desk.loop().post_to_main([&, go = release.get_future().share()] {
    holding.set_value();
    go.wait();
  }));
  // Waits until the blocking task is really running. Without this, the restore with its 0 ms delay
  // could get to the main loop first.
  holding.get_future().wait();
  log::Capture logs;
  // Called directly, with the earlier clipboard to put back and the text that must still be there
  // for that to happen.
  auto restore = dictation::spawn_clipboard_restore(
      rig.desk.platform(), platform::ClipboardContent::of_text("user's clip"), "Some text", 0ms);
  ASSERT_TRUE(restore.has_value()) << restore.error().to_string();
  rig.desk.clipboard().set_text("copied meanwhile");
  release.set_value();
  // The kept line shows that the restore has run and decided, so the read below cannot pass merely
  // by being early.
  ASSERT_TRUE(eventually([&] { return logs.contains(injection::kClipboardKeptLine); }));
  EXPECT_EQ(rig.desk.clipboard().text(), "copied meanwhile");
}

// Any change in the field counts as landed, even "Dear Sone text", which lacks the text. Without a
// usable earlier read, an unproven paste gets the benefit of the doubt. An unreadable field counts
// as landed in another application but not in this process.
TEST(InjectionVerify, Table) {
  // Long enough for cut_field_text to shorten it. The earlier read is then only a part of the
  // field, and equality with it says nothing about a change further on.
  const std::string long_field(600, 'a');
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::optional<std::string> now;  // none: the field cannot be read
    std::string text;
    std::int32_t pid;
    bool landed;
  };
  const Case cases[] = {
      {"the text shows", "Dear ", "Dear Some text", "Some text", kEditorPid, true},
      {"unchanged", "Dear ", "Dear ", "Some text", kEditorPid, false},
      {"changed, without the text", "Dear ", "Dear Sone text", "Some text", kEditorPid, true},
      {"the text shows, no earlier read", std::nullopt, "Some text", "  Some text  ", kEditorPid, true},
      {"a cut field proves nothing by staying equal", context::cut_field_text(long_field), long_field, "Some text",
       kEditorPid, true},
      {"white space only, unchanged", "Dear ", "Dear ", " \n ", kEditorPid, false},
      {"white space only, no earlier read", std::nullopt, "Dear ", " \n ", kEditorPid, true},
      {"only the first 80 characters are looked for", "x", "x" + std::string(80, 'b'), std::string(80, 'b') + "c",
       kEditorPid, true},
      {"nothing readable in another application", "Dear ", std::nullopt, "Some text", kEditorPid, true},
      {"nothing readable in this process", "Dear ", std::nullopt, "Some text", 4242, false},
  };
  dictation::InjectionStepTimings timings;
  // Four reads without waiting, so the cases that never land finish at once.
  timings.verify_delays = {0ms, 0ms, 0ms, 0ms};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimDesktop desk;
    // When nothing is to be readable, no application is added, so the pid has no field to read.
    if (c.now)
      desk.add_app({.pid = c.pid, .bundle_id = "org.example.Editor", .focused = sim::SimElement{.value = *c.now}});
    EXPECT_EQ(
        dictation::verify_paste_landed(desk.platform(), FrontmostApp{std::nullopt, c.pid}, c.text, c.before, timings),
        c.landed);
  }
}

// A clipboard whose reads throw, as a pasteboard service that died would.
class ThrowingClipboard final : public platform::Clipboard {
 public:
  // Opening succeeds, so the exception comes from the read that saves the user's clipboard, in the
  // middle of the injection.
  Status open() override { return ok(); }
  Result<std::string> read_text() override { throw std::runtime_error("pasteboard server died"); }
  Status write_text(std::string_view) override { return ok(); }
};

// Three levels are checked in turn: whether the work was dispatched, whether an answer arrived,
// and whether that answer is a success or an error.
TEST(InjectionMainThread, APanicOrAGoneLoopIsAnAnswerNotACrash) {
  sim::SimDesktop desk;
  ThrowingClipboard clipboard;
  platform::Platform throwing = desk.platform_with({.clipboard = &clipboard});
  auto reply = dictation::inject_on_main(throwing, "text", InjectMethod::Paste, "injection panicked");
  ASSERT_TRUE(reply.has_value());
  // This is the main thread, so the work has run inline and the answer is there without waiting.
  auto answer = reply->try_recv();
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->has_value());
  // The caller's own label is the message, not the text of the exception.
  EXPECT_EQ(answer->error().message(), "injection panicked");

  desk.loop().close_loop();
  // Needs a second thread: on the main thread the call would run inline and never need the closed
  // loop.
  std::thread other(
      [&] { EXPECT_FALSE(dictation::inject_on_main(desk.platform(), "text", InjectMethod::Paste, "x").has_value()); });
  other.join();
}

}  // namespace
}  // namespace orvalquin::testing
