// Pasting into another application on a real X desktop, as the injection
// module does it: the text goes onto the CLIPBOARD selection (owned and served
// by this process's main loop), the paste chord goes through XTest, and the
// user's clipboard text comes back afterwards only if nobody copied something
// else meanwhile.

#include <gtest/gtest.h>

#include "dictation/context.hpp"
#include "dictation/injection.hpp"
#include "e2e/support/e2e_desktop.hpp"
#include "support/log.hpp"

namespace orvalquin::e2e {
namespace {

constexpr unsigned kRaltKey = 108;

// The read-back waits shrunk: our own clipboard answers at once.
constexpr injection::Timings kFast{.readback_waits = {0ms, 5ms, 10ms}};

// The main thread is the only one that may paste, and it must run on afterwards
// to serve the target's request for the text.
Result<injection::InjectionOutcome> paste(const std::string& text) {
  return on_main([text] { return injection::inject(ports(), text, InjectMethod::Paste, kFast); });
}

TEST(PasteE2e, InjectPastesIntoTheEntryAndPutsTheUsersClipboardBackOnlyWhenUnchanged) {
  REQUIRE_DESKTOP();
  struct Case {
    std::string name;
    std::string text;      // as the pipeline hands it over
    std::string inserted;  // what the entry receives
    bool hold_push_to_talk_key;
    std::optional<std::string> copied_meanwhile;
  };
  const Case cases[] = {
      {"restored", "wörld ✓", "wörld ✓", false, std::nullopt},
      {"copied over before the restore", "wörld ✓", "wörld ✓", false, "copied meanwhile"},
      // The filter drops the bell; the clipboard holds the filtered text, which
      // still counts as what was pasted.
      {"filtered text restored", "ring\a", "ring", false, std::nullopt},
      {"push-to-talk key still down", "held", "held", true, std::nullopt},
  };
  auto started = TargetApp::start();
  ASSERT_TRUE(started) << started.error().to_string();
  TargetApp& target = **started;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    target.set("entry", "Hello ");
    target.focus("entry");
    target.select("entry", 6, 6);
    target.copy("the user's text");  // another application owns the clipboard
    if (c.hold_push_to_talk_key) target.xtest_key(kRaltKey, true);
    target.clear_keys();

    auto outcome = paste(c.text);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    ASSERT_TRUE(outcome->previous_clipboard.has_value());
    EXPECT_EQ(outcome->previous_clipboard->text(), "the user's text");
    ASSERT_TRUE(target.wait_for_text("entry", "Hello " + c.inserted)) << target.state().dump();
    for (const auto& key : target.keys()) EXPECT_EQ(key.find("alt+"), std::string::npos) << key;
    EXPECT_EQ(target.clipboard(), c.inserted);
    // The pipeline's check that the paste landed reads the field back the same way.
    auto reread = context::read_field_text_blocking(desktop().backend->accessibility(), target.pid(),
                                                    std::string("OrvalquinTarget"))
                      .recv_for(10s);
    ASSERT_TRUE(reread);
    EXPECT_EQ(*reread, "Hello " + c.inserted);

    if (c.copied_meanwhile) target.copy(*c.copied_meanwhile);
    log::Capture logs;
    injection::restore_clipboard_if_unchanged(*outcome->previous_clipboard, c.text, ports());
    ASSERT_TRUE(eventually([&] {
      return logs.contains(injection::kClipboardRestoredLine) || logs.contains(injection::kClipboardKeptLine);
    }));
    EXPECT_EQ(target.clipboard(), c.copied_meanwhile.value_or("the user's text"));
    if (c.hold_push_to_talk_key) target.xtest_key(kRaltKey, false);
  }
}

TEST(PasteE2e, ChordIsCtrlVAndCtrlShiftVForATerminal) {
  REQUIRE_DESKTOP();
  struct Case {
    std::string klass;
    std::string chord;
  };
  for (const Case& c : {Case{"OrvalquinTarget", "ctrl+v"}, Case{"XTerm", "ctrl+shift+v"}}) {
    SCOPED_TRACE(c.klass);
    auto target = TargetApp::start({.klass = c.klass, .title = "chord", .dock_height = 0});
    ASSERT_TRUE(target) << target.error().to_string();
    (*target)->clear_keys();
    ASSERT_TRUE(on_main([] { return desktop().backend->input().post_paste().has_value(); }));
    EXPECT_TRUE(eventually([&] {
      auto keys = (*target)->keys();
      return std::find(keys.begin(), keys.end(), c.chord) != keys.end();
    })) << ::testing::PrintToString((*target)->keys());
  }
}

// What the user had copied comes back in every form another application offered
// it in: an image stays an image, rich text keeps its markup beside its plain text.
TEST(PasteE2e, TheUsersImageAndRichTextComeBackInEveryForm) {
  REQUIRE_DESKTOP();
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\x00", 18);
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> forms;
  };
  const Case cases[] = {
      {"an image", {{"image/png", png}}},
      {"rich text", {{"text/html", "<b>bold</b> move"}, {"UTF8_STRING", "bold move"}}},
  };
  auto started = TargetApp::start();
  ASSERT_TRUE(started) << started.error().to_string();
  TargetApp& target = **started;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    target.set("entry", "");
    target.focus("entry");
    target.copy_forms(c.forms);

    log::Capture logs;
    auto outcome = paste("dictated");
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    ASSERT_TRUE(target.wait_for_text("entry", "dictated")) << target.state().dump();
    ASSERT_TRUE(outcome->previous_clipboard.has_value());
    // While the dictation is on the clipboard, only its text is.
    EXPECT_EQ(target.clipboard(), "dictated");
    for (const auto& [name, bytes] : c.forms) {
      if (name != "UTF8_STRING") {
        EXPECT_EQ(target.clipboard_form(name), std::nullopt) << name;
      }
    }

    injection::restore_clipboard_if_unchanged(*outcome->previous_clipboard, "dictated", ports());
    ASSERT_TRUE(eventually([&] { return logs.contains(injection::kClipboardRestoredLine); }));
    for (const auto& [name, bytes] : c.forms) EXPECT_EQ(target.clipboard_form(name), bytes) << name;
  }
}

// The push-to-talk key may still be down when the text is pasted: the target
// must see a plain Ctrl+V, and the key must be down again afterwards.
TEST(PasteE2e, AHeldModifierIsLetGoForTheChordAndPressedAgain) {
  REQUIRE_DESKTOP();
  auto started = TargetApp::start();
  ASSERT_TRUE(started) << started.error().to_string();
  TargetApp& target = **started;
  auto& keys = desktop().backend->keys();
  target.xtest_key(kRaltKey, true);
  ASSERT_TRUE(keys.key_down(platform::keycode::RightAlt));
  target.clear_keys();

  ASSERT_TRUE(on_main([] { return desktop().backend->input().post_paste().has_value(); }));
  ASSERT_TRUE(eventually([&] { return !target.keys().empty(); }));
  const auto seen = target.keys();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "ctrl+v"), seen.end()) << ::testing::PrintToString(seen);
  for (const auto& key : seen) EXPECT_EQ(key.find("alt+"), std::string::npos) << key;
  EXPECT_TRUE(keys.key_down(platform::keycode::RightAlt));
  target.xtest_key(kRaltKey, false);
}

TEST(PasteE2e, ReleasingHeldKeysLeavesThemUp) {
  REQUIRE_DESKTOP();
  auto started = TargetApp::start();
  ASSERT_TRUE(started) << started.error().to_string();
  auto& keys = desktop().backend->keys();
  (*started)->xtest_key(kRaltKey, true);
  ASSERT_TRUE(keys.key_down(platform::keycode::RightAlt));
  const std::vector<platform::KeyCode> held{platform::keycode::RightAlt, platform::keycode::Function};
  ASSERT_TRUE(on_main([&] { return desktop().backend->input().release_keys(held).has_value(); }));
  EXPECT_FALSE(keys.key_down(platform::keycode::RightAlt));
}

}  // namespace
}  // namespace orvalquin::e2e
