// How transform_text puts its result in place: the Accessibility write with its
// read-back, the force-paste list, and the paste through the clipboard with the
// target brought forward and the user's clipboard put back.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "integration/commands/command_rig.hpp"
#include "support/log_lines.hpp"

namespace orvalquin::testing {
namespace {

// Runs transforms against a simulated editor whose field takes, refuses or ignores Accessibility
// writes, and tells the route by its traces: the field's text, the keystrokes, the clipboard, the
// activation requests and the log. The field alone often cannot show the route, because a write
// and a paste leave the same text. A test first sets up the application, its selection and the
// queued model reply, and then starts the transform, which uses all three.
bool has(const std::vector<std::string>& items, std::string_view item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

// An application that, after an Accessibility write, reports the text it
// received as the new selection, as some editors do.
class SelectsWrittenText final : public platform::Accessibility {
 public:
  // Keeps references to the desktop and to its own Accessibility port, so the desktop must outlive
  // this object.
  explicit SelectsWrittenText(sim::SimDesktop& desk) : desk_(desk), inner_(desk.accessibility()) {}
  platform::AxRef application(std::int32_t pid) override { return inner_.application(pid); }
  platform::AxRef element(const platform::AxRef& of, std::string_view attribute) override {
    return inner_.element(of, attribute);
  }
  std::optional<std::string> string_value(const platform::AxRef& of, std::string_view attribute) override {
    return inner_.string_value(of, attribute);
  }
  bool set_bool(const platform::AxRef& of, std::string_view attribute, bool value) override {
    return inner_.set_bool(of, attribute, value);
  }
  bool set_string(const platform::AxRef& of, std::string_view attribute, std::string_view value) override {
    // A refused write returns early: it is not recorded and the selection stays as it was.
    if (!inner_.set_string(of, attribute, value)) return false;
    written_.emplace_back(value);
    // By now the inner write has put the text into the field. Setting the selection afterwards
    // makes the read-back return exactly the string that was written, which is the filtered one.
    desk_.with_app(kEditorPid, [&](sim::SimApp& app) { app.focused->selected_text = std::string(value); });
    return true;
  }
  // The accepted values in the order they were written, as they arrived here, thus after the
  // safety filter.
  std::vector<std::string> written_;

 private:
  sim::SimDesktop& desk_;
  platform::Accessibility& inner_;
};

TEST(SelectionReplacement, TheAccessibilityWriteLeavesTheClipboardAlone) {
  CommandRig rig;
  rig.desk.clipboard().set_text("user clip");
  rig.select("Note: teh draft.", "teh draft");
  rig.ai_reply("the draft");
  log::Capture capture;
  auto outcome = rig.transform({"fix_grammar"});
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(commands::to_json(*outcome).dump(), R"({"text":"the draft","replaced":true})");
  EXPECT_EQ(rig.field(), "Note: the draft.");
  EXPECT_TRUE(capture.contains(log::Level::Info, commands::kWriteSucceededLine));
  // No keystrokes and no clipboard writes together show that the text arrived by the Accessibility
  // write. Comparing the clipboard text alone would miss a paste that had already put the old
  // content back.
  EXPECT_TRUE(rig.desk.input().keystrokes().empty());
  EXPECT_TRUE(rig.desk.clipboard().writes().empty());
  EXPECT_EQ(rig.desk.clipboard().text(), "user clip");
}

TEST(SelectionReplacement, TheForcePasteListMatchesWholeIdsExactly) {
  struct Case {
    std::optional<std::string> bundle;
    bool pasted;
  };
  // The near misses differ in case, have a suffix or lack the last letter: "com.linear" matches
  // while "com.linea" does not. An application without an id is not on the list, so it gets the
  // Accessibility write.
  const std::vector<Case> cases = {
      {"com.microsoft.VSCode", true},
      {"com.tinyspeck.slackmacgap", true},
      {"com.microsoft.vscode", false},
      {"com.microsoft.VSCode.helper", false},
      {"com.linear", true},
      {"com.linea", false},
      {"Code", true},  // the window class on X11
      {"code", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundle.value_or("<no id>"));
    // The list is asked directly first and then through a whole transform, so a correct list that
    // the transform does not consult would still fail the case.
    EXPECT_EQ(commands::on_force_paste_list(c.bundle), c.pasted);
    CommandRig rig;
    rig.desk.with_app(kEditorPid, [&](sim::SimApp& app) { app.bundle_id = c.bundle; });
    rig.select("Note: teh draft.", "teh draft");
    rig.ai_reply("the draft");
    log::Capture capture;
    auto outcome = rig.transform({"improve"});
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(rig.field(), "Note: the draft.");
    // The field reads the same on both routes, so the keystroke is what tells a paste from a
    // write.
    EXPECT_EQ(has(rig.desk.input().keystrokes(), "paste"), c.pasted);
    EXPECT_EQ(capture.contains(log::Level::Info, fmt::format(commands::kForcePasteLine, c.bundle.value_or(""))),
              c.pasted);
  }
}

TEST(SelectionReplacement, ARefusedWriteIsPastedIntoTheFrontmostTargetAndTheClipboardComesBack) {
  CommandRig rig;
  rig.desk.clipboard().set_text("user clip");
  rig.desk.with_app(kEditorPid, [](sim::SimApp& app) { app.focused->refuses_writes = true; });
  rig.select("Note: teh draft.", "teh draft");
  rig.ai_reply("the draft");
  log::Capture capture;
  auto outcome = rig.transform({"improve"});
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_TRUE(outcome->replaced);
  EXPECT_EQ(rig.field(), "Note: the draft.");
  EXPECT_TRUE(capture.contains(log::Level::Warn, commands::kWriteFailedLine));
  EXPECT_TRUE(capture.contains(log::Level::Info, fmt::format(commands::kFallbackPasteLine, kEditorPid, kEditorPid)));
  EXPECT_TRUE(rig.desk.workspace().activation_requests().empty());  // already in front
  // The clipboard may be put back after the call has returned, so the check polls for up to five
  // seconds.
  EXPECT_TRUE(wait_until([&] { return rig.desk.clipboard().text() == "user clip"; }, 5s));
}

TEST(SelectionReplacement, AWriteThatDoesNotShowIsPastedAfterAll) {
  CommandRig rig;
  // Unlike a refused write, this one is found out by the read-back, so the log has the line for a
  // write that does not show.
  rig.desk.with_app(kEditorPid, [](sim::SimApp& app) { app.focused->ignores_writes = true; });
  rig.select("Note: teh draft.", "teh draft");
  rig.ai_reply("the draft");
  log::Capture capture;
  auto outcome = rig.transform({"improve"});
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_TRUE(capture.contains(log::Level::Warn, commands::kWriteNotShownLine));
  EXPECT_TRUE(has(rig.desk.input().keystrokes(), "paste"));
}

// The write goes through the safety filter, which drops control characters: the
// read-back shows the filtered text, and that is a success, not a reason to paste
// the text a second time.
TEST(SelectionReplacement, AReadBackOfTheFilteredTextCountsAsSuccess) {
  CommandRig rig;
  // Declared before the ports, which keep a pointer to it for the whole transform.
  SelectsWrittenText accessibility(rig.desk);
  platform::Platform ports = rig.desk.platform_with({.accessibility = &accessibility});
  rig.select("Note: teh draft.", "teh draft");
  // Character 7 is the bell, a control character. The caller gets it back in the outcome, while
  // the write and the field hold "the draft" without it.
  rig.ai_reply("the\u0007 draft");
  auto outcome = commands::transform_text(ports, *rig.state, {"improve"}, quick_transform_options());
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(outcome->text, "the\u0007 draft");
  EXPECT_EQ(accessibility.written_, std::vector<std::string>{"the draft"});
  EXPECT_EQ(rig.field(), "Note: the draft.");
  // Had the read-back been compared with the unfiltered text, it would have differed and a paste
  // would have followed.
  EXPECT_TRUE(rig.desk.input().keystrokes().empty());
}

TEST(SelectionReplacement, ATargetBehindAnotherWindowIsBroughtForwardForThePaste) {
  CommandRig rig;
  rig.desk.with_app(kEditorPid, [](sim::SimApp& app) { app.focused->refuses_writes = true; });
  rig.select("Note: teh draft.", "teh draft");
  rig.select_in(kMailPid, "Inbox text", std::nullopt);
  // The cached selection names the editor as the target although Mail is in front at the time of
  // the call. Its age of 2 seconds keeps it fresh enough to be used.
  rig.cache_selection("teh draft", kEditorPid, kEditorBundle, 2s);
  rig.desk.set_frontmost(kMailPid);
  rig.ai_reply("the draft");
  auto outcome = rig.transform({"improve"});
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  // Exactly one request, for the editor: Mail is not activated again after the paste.
  EXPECT_EQ(rig.desk.workspace().activation_requests(), std::vector<std::int32_t>{kEditorPid});
  EXPECT_EQ(rig.field(), "Note: the draft.");
  EXPECT_EQ(rig.field(kMailPid), "Inbox text");
}

TEST(SelectionReplacement, ATargetThatNeverComesForwardGetsNoKeystrokesAndTheResultIsOnTheClipboard) {
  CommandRig rig;
  rig.desk.clipboard().set_text("user clip");
  rig.desk.with_app(kEditorPid, [](sim::SimApp& app) {
    app.focused->refuses_writes = true;
    app.refuses_activation = true;
  });
  rig.select("Note: teh draft.", "teh draft");
  rig.select_in(kMailPid, "Inbox text", std::nullopt);
  rig.cache_selection("teh draft", kEditorPid, kEditorBundle, 2s);
  rig.desk.set_frontmost(kMailPid);
  rig.ai_reply("the draft");
  log::Capture capture;
  auto outcome = rig.transform({"improve"});
  ASSERT_FALSE(outcome);
  // Keystrokes go to whichever application is in front, here Mail, so the call is rejected rather
  // than pasting into the wrong window.
  EXPECT_EQ(outcome.error().message(), commands::kNotFrontmostMessage);
  EXPECT_TRUE(capture.contains(log::Level::Warn, testing::line_head(commands::kTargetNotInFrontLine, kEditorPid)));
  EXPECT_TRUE(rig.desk.input().keystrokes().empty());
  EXPECT_EQ(rig.field(kMailPid), "Inbox text");
  EXPECT_EQ(rig.field(), "Note: teh draft.");
  // In this failure the user's own clipboard is not put back: the result stays there, where the
  // user can still paste it by hand.
  EXPECT_EQ(rig.desk.clipboard().text(), "the draft");
}

TEST(SelectionReplacement, TypingLeavesTheClipboardUnused) {
  CommandRig rig;
  rig.desk.clipboard().set_text("user clip");
  // The injection method matters once the Accessibility write has been refused; the write is tried
  // first with this setting too.
  rig.change_settings([](Settings& s) { s.inject_method = InjectMethod::Type; });
  rig.desk.with_app(kEditorPid, [](sim::SimApp& app) { app.focused->refuses_writes = true; });
  rig.select("Note: teh draft.", "teh draft");
  rig.ai_reply("the draft");
  auto outcome = rig.transform({"improve"});
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(rig.field(), "Note: the draft.");
  EXPECT_TRUE(has(rig.desk.input().keystrokes(), "type:the draft"));
  EXPECT_TRUE(rig.desk.clipboard().writes().empty());
}

TEST(SelectionReplacement, AFailedInjectionRejectsTheCall) {
  CommandRig rig;
  rig.desk.with_app(kEditorPid, [](sim::SimApp& app) { app.focused->refuses_writes = true; });
  // With the write refused and the paste failing, no route is left, so the call is rejected and
  // the field keeps its text.
  rig.desk.input().set_faults({.paste_fails = true});
  rig.select("Note: teh draft.", "teh draft");
  rig.ai_reply("the draft");
  auto outcome = rig.transform({"improve"});
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().message().starts_with("Inject failed: ")) << outcome.error().message();
  EXPECT_EQ(rig.field(), "Note: teh draft.");
}

}  // namespace
}  // namespace orvalquin::testing
