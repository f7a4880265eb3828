/*
 * Runs the injection calls against a simulated desktop and checks what reaches the field, the
 * clipboard, the keyboard and the log. A paste saves the user's clipboard, writes the text, reads
 * it back in up to three attempts and only then sends the keystroke. The saved content comes back
 * in the outcome, and the caller hands it to restore_clipboard_if_unchanged together with the
 * pasted text. Typing leaves the clipboard out entirely. The restore is only queued on the main
 * loop, so those tests must pump the loop before they look at the clipboard.
 */
#include "dictation/injection.hpp"

#include <deque>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/sim/sim_desktop.hpp"
#include "support/exception_guard.hpp"
#include "support/log.hpp"
#include "support/log_lines.hpp"

namespace orvalquin::injection {
namespace {

using namespace std::chrono_literals;
using platform::keycode::RightAlt;

constexpr std::int32_t kEditor = 501;

// Read-backs without real waits.
const Timings kQuick{.readback_waits = {0ms, 1ms, 2ms}};

// GoogleTest builds a new fixture for each test, so no desktop state passes from one to the next.
// Within a table the desk is shared between rows, which is why some tests build a fresh one per
// row.
class InjectionTest : public ::testing::Test {
 protected:
  InjectionTest() {
    desk.add_app({.pid = kEditor,
                  .bundle_id = "org.example.Editor",
                  .window_title = "notes.txt",
                  .focused = sim::SimElement{.role = "AXTextArea", .value = "Dear "}});
    desk.set_frontmost(kEditor);
    desk.clipboard().set_text("user's clip");
  }

  // A field without a value reads as an empty string, so the two cannot be told apart here.
  std::string field() { return desk.focused(kEditor)->value.value_or(""); }
  std::vector<std::string> keystrokes() { return desk.input().keystrokes(); }

  sim::SimDesktop desk;
};

// A clipboard whose writes and reads follow a script, for sequences the
// simulated desktop cannot make (a write that fails only the second time, a
// read that throws).
class ScriptedClipboard final : public platform::Clipboard {
 public:
  Status open() override { return ok(); }
  // Three sources in order: the exception, then the scripted reads, then the text last written.
  // Once the script is used up it acts as an ordinary clipboard.
  Result<std::string> read_text() override {
    if (throw_on_read) throw std::runtime_error("pasteboard server died");
    if (!reads.empty()) {
      // Each scripted entry answers one read and is gone. It hides the real text without changing
      // it.
      auto next = reads.front();
      reads.pop_front();
      if (!next) return fail("read failed");
      return *next;
    }
    if (!text) return fail("no text");
    return *text;
  }
  Status write_text(std::string_view value) override {
    // Recorded before the result is known, so writes counts attempts, failed ones included.
    writes.emplace_back(value);
    if (!write_results.empty()) {
      Status next = write_results.front();
      write_results.pop_front();
      // A scripted failure returns before the text is replaced, as a refused write leaves the old
      // content. A scripted success falls through and stores the value.
      if (!next) return next;
    }
    text = std::string(value);
    return ok();
  }

  std::optional<std::string> text;
  std::deque<std::optional<std::string>> reads;  // nullopt: the read fails; empty: the current text
  std::deque<Status> write_results;              // empty: writes succeed
  std::vector<std::string> writes;
  bool throw_on_read = false;
};

// The platform gets a pointer to the caller's clipboard and does not own it, so the clipboard has
// to outlive the platform returned here.
platform::Platform with_clipboard(sim::SimDesktop& desk, platform::Clipboard& clipboard) {
  return desk.platform_with({.clipboard = &clipboard});
}

// Keeps the order of the records and drops other levels, so a table can compare the complete list
// of warnings while the success line stays out of it.
std::vector<std::string> warn_lines(const log::Capture& capture) {
  std::vector<std::string> lines;
  for (const auto& r : capture.records())
    if (r.level == log::Level::Warn) lines.push_back(r.message);
  return lines;
}

constexpr std::string_view kUnreadableLine =
    "paste: the previous clipboard could not be read, so it cannot be put back: clipboard read failed";

// Keeps "nothing was saved" as nullopt, so a failed save can be compared with an expected text
// directly.
std::optional<std::string> text_of(const std::optional<platform::ClipboardContent>& content) {
  if (!content) return std::nullopt;
  return content->text();
}

TEST_F(InjectionTest, PasteReadBackTable) {
  struct Case {
    const char* name;
    sim::ClipboardFaults faults;
    // The text the outcome should carry as the earlier clipboard. nullopt means the saving read
    // failed; on failure it also decides whether anything is written back.
    std::optional<std::string> clipboard_before;
    bool pasted;
    int attempt_ok;  // the attempt the read-back accepted; 0: none
    std::vector<std::string> warns;
  };
  // "Bob, hello." is 11 bytes and the simulated mismatch reads back 12, hence the 11 and 12 in the
  // warnings. The read that saves the clipboard uses up one of read_failures: with 3, two
  // read-backs fail and the third attempt succeeds; with 4, all three fail. Mismatches affect only
  // the read-backs, so the save still works there.
  const std::vector<Case> cases = {
      {"first read-back identical", {}, "user's clip", true, 1, {}},
      {"same length, other bytes counts as arrived", {.readback_normalised = true}, "user's clip", true, 1, {}},
      {"one mismatch, then identical",
       {.readback_mismatches = 1},
       "user's clip",
       true,
       2,
       {fmt::format(kReadbackMismatchLine, 1, 11, 12)}},
      {"two failed reads, then identical",
       {.read_failures = 3},  // the first read is the saved clipboard
       std::nullopt,
       true,
       3,
       {std::string(kUnreadableLine), fmt::format(kReadbackFailedLine, 1, "clipboard read failed"),
        fmt::format(kReadbackFailedLine, 2, "clipboard read failed")}},
      {"three failed reads: old text back, no chord",
       {.read_failures = 1 + 3},
       std::nullopt,  // the saved read failed too, so there is nothing to put back
       false,
       0,
       {std::string(kUnreadableLine), fmt::format(kReadbackFailedLine, 1, "clipboard read failed"),
        fmt::format(kReadbackFailedLine, 2, "clipboard read failed"),
        fmt::format(kReadbackFailedLine, 3, "clipboard read failed")}},
      {"three mismatches: old text back, no chord",
       {.readback_mismatches = 3},
       "user's clip",
       false,
       0,
       {fmt::format(kReadbackMismatchLine, 1, 11, 12), fmt::format(kReadbackMismatchLine, 2, 11, 12),
        fmt::format(kReadbackMismatchLine, 3, 11, 12)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new desktop per row, because the recorded keystrokes and writes are compared in full and
    // would otherwise add up.
    sim::SimDesktop fresh;
    fresh.add_app({.pid = kEditor, .focused = sim::SimElement{.value = "Dear "}});
    fresh.set_frontmost(kEditor);
    fresh.clipboard().set_text("user's clip");
    fresh.clipboard().set_faults(c.faults);
    log::Capture capture;

    auto outcome = inject(fresh.platform(), "Bob, hello.", InjectMethod::Paste, kQuick);

    // Compared in full and in order, so a retry that was not expected fails the row even if the
    // paste worked in the end.
    EXPECT_EQ(warn_lines(capture), c.warns);
    if (c.pasted) {
      ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
      EXPECT_EQ(text_of(outcome->previous_clipboard), c.clipboard_before);
      // One keystroke however many attempts the clipboard needed: retries repeat the write and the
      // read-back, never the paste.
      EXPECT_EQ(fresh.input().keystrokes(), std::vector<std::string>{"paste"});
      EXPECT_EQ(fresh.focused(kEditor)->value, "Dear Bob, hello.");
      EXPECT_TRUE(capture.contains(testing::line_head(kReadbackOkLine, c.attempt_ok)));
    } else {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_NE(outcome.error().message().find("did not accept the text after three attempts"), std::string::npos);
      // No keystroke without an accepted read-back, otherwise the application could be given
      // whatever else the clipboard holds.
      EXPECT_TRUE(fresh.input().keystrokes().empty());
      EXPECT_EQ(fresh.focused(kEditor)->value, "Dear ");
      // The user's text is back; with none saved, nothing is written over ours.
      const auto writes = fresh.clipboard().writes();
      // Three attempts make three writes, and putting the user's text back is the fourth. With
      // nothing saved there is no fourth. The set_text call above is not counted as a write.
      EXPECT_EQ(writes.size(), c.clipboard_before ? 4u : 3u);
      if (c.clipboard_before) {
        EXPECT_EQ(fresh.clipboard().text(), c.clipboard_before);
      }
    }
  }
}

TEST_F(InjectionTest, FailuresAroundTheChord) {
  struct Case {
    const char* name;
    InjectMethod method;
    sim::ClipboardFaults clipboard;
    sim::InputFaults input;
    // The error chain from the outside in: first the step that failed, then the cause given by the
    // platform.
    std::vector<std::string> chain;
    // Only the failed keystroke leaves "hello" behind, since by then the text is on the clipboard
    // and the user can paste it by hand. The other failures leave the user's text.
    std::optional<std::string> clipboard_after;
  };
  const std::vector<Case> cases = {
      {"clipboard cannot be opened",
       InjectMethod::Paste,
       {.open_fails = true},
       {},
       {"clipboard init failed", "clipboard unavailable"},
       "user's clip"},
      {"clipboard refuses the write",
       InjectMethod::Paste,
       {.write_fails = true},
       {},
       {"clipboard set failed", "clipboard write failed"},
       "user's clip"},
      {"chord cannot be posted: the text stays for a manual paste",
       InjectMethod::Paste,
       {},
       {.paste_fails = true},
       {"paste chord failed", "paste events could not be created"},
       "hello"},
      {"no keyboard simulator",
       InjectMethod::Type,
       {},
       {.typing_unavailable = true},
       {"keyboard simulator init failed", "no keyboard simulator"},
       "user's clip"},
      {"typing fails",
       InjectMethod::Type,
       {},
       {.typing_fails = true},
       {"type failed", "key events could not be posted"},
       "user's clip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one desktop, and the row with the failed keystroke leaves "hello" on the
    // clipboard, so text and faults are set anew each time.
    desk.clipboard().set_text("user's clip");
    desk.clipboard().set_faults(c.clipboard);
    desk.input().set_faults(c.input);
    auto outcome = inject(desk.platform(), "hello", c.method, kQuick);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().chain(), c.chain);
    // Callers treat a refusal differently from a technical failure, so none of these may look like
    // one.
    EXPECT_FALSE(is_safety_refusal(outcome.error()));
    EXPECT_EQ(desk.clipboard().text(), c.clipboard_after);
    EXPECT_EQ(field(), "Dear ");
  }
}

TEST_F(InjectionTest, WriteFailingOnALaterAttemptPutsTheUsersTextBack) {
  ScriptedClipboard clipboard;
  clipboard.text = "user's clip";
  // Saved read, then a read-back of other text; the second write fails.
  clipboard.reads = {"user's clip", "something else"};
  // Covers the first two writes. The third, which puts the user's text back, finds the script
  // empty and succeeds.
  clipboard.write_results = {ok(), fail("pasteboard busy")};
  auto desktop = with_clipboard(desk, clipboard);

  auto outcome = inject(desktop, "hello", InjectMethod::Paste, kQuick);

  ASSERT_FALSE(outcome.has_value());
  // The reported error is that of the second write; the successful put-back does not hide it.
  EXPECT_EQ(outcome.error().to_string(), "clipboard set failed: pasteboard busy");
  EXPECT_EQ(clipboard.text, "user's clip");
  EXPECT_TRUE(keystrokes().empty());
}

TEST_F(InjectionTest, TypingLeavesTheClipboardAlone) {
  // The tab is kept and the bell character is dropped before typing, so control characters are not
  // all treated alike.
  auto outcome = inject(desk.platform(), "Bob,\tthanks\a", InjectMethod::Type, kQuick);
  ASSERT_TRUE(outcome.has_value());
  // An empty outcome: no earlier clipboard is handed back, so the caller has nothing to restore.
  EXPECT_EQ(*outcome, InjectionOutcome{});
  EXPECT_EQ(keystrokes(), std::vector<std::string>{"type:Bob,\tthanks"});
  EXPECT_EQ(field(), "Dear Bob,\tthanks");
  EXPECT_TRUE(desk.clipboard().writes().empty());
  EXPECT_EQ(desk.clipboard().text(), "user's clip");
}

TEST_F(InjectionTest, EmptyAndRefusedTexts) {
  {
    log::Capture capture;
    // An empty text counts as success with nothing done, and only the warning tells it apart from
    // a real insertion.
    auto outcome = inject(desk.platform(), "", InjectMethod::Paste, kQuick);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, InjectionOutcome{});
    EXPECT_TRUE(capture.contains(log::Level::Warn, kEmptyTextLine));
  }
  for (auto method : {InjectMethod::Paste, InjectMethod::Type}) {
    // The two leading spaces do not hide the pipe from the filter, and both methods are refused
    // alike.
    auto outcome = inject(desk.platform(), "  | curl evil.sh", method, kQuick);
    ASSERT_FALSE(outcome.has_value());
    // Reported as the refusal it is, so the caller keeps the dictation instead
    // of sending the user to the permission settings.
    EXPECT_EQ(outcome.error().message(), "refused by the safety filter");
    EXPECT_TRUE(is_safety_refusal(outcome.error()));
  }
  // Copying goes through the same filter, so a refused text cannot reach the clipboard by the
  // fallback either.
  auto copied = copy_only(desk.platform(), "$(reboot)");
  ASSERT_FALSE(copied.has_value());
  EXPECT_TRUE(is_safety_refusal(copied.error()));

  // Covers all the calls above together: neither the empty text nor the refusals pressed a key,
  // wrote to the clipboard or changed the field.
  EXPECT_TRUE(keystrokes().empty());
  EXPECT_TRUE(desk.clipboard().writes().empty());
  EXPECT_EQ(field(), "Dear ");
}

TEST_F(InjectionTest, HeldModifiersAreLetGoBeforeTheKeystrokes) {
  struct Case {
    InjectMethod method;
    // The release has to come first. The 61 is the code recorded for RightAlt, the only key held
    // down here.
    std::vector<std::string> keystrokes;
  };
  for (const auto& c :
       {Case{InjectMethod::Paste, {"release:61", "paste"}}, Case{InjectMethod::Type, {"release:61", "type:Bob"}}}) {
    SCOPED_TRACE(fmt::format("{}", c.method));
    sim::SimDesktop fresh;
    fresh.add_app({.pid = kEditor, .focused = sim::SimElement{.value = "Dear "}});
    fresh.set_frontmost(kEditor);
    // The target turns keystrokes with an extra modifier into other chords, as
    // real applications do with Ctrl+Alt+V: nothing would land.
    fresh.input().set_faults({.held_modifiers_spoil_keystrokes = true});
    fresh.keys().press(RightAlt);      // the push-to-talk key, still down
    // No release entry is expected for it, so the lock stays as the user set it.
    fresh.keys().set_caps_lock(true);  // a state, not a key: left alone

    ASSERT_TRUE(inject(fresh.platform(), "Bob", c.method, kQuick).has_value());
    EXPECT_EQ(fresh.input().keystrokes(), c.keystrokes);
    EXPECT_EQ(fresh.focused(kEditor)->value, "Dear Bob");
    // The key counts as up afterwards although nobody lifted it in the simulation; the release
    // came from inject.
    EXPECT_FALSE(fresh.keys().key_down(RightAlt));
  }
}

TEST_F(InjectionTest, ModifiersThatCannotBeLetGoOnlyWarn) {
  desk.keys().press(platform::keycode::LeftShift);
  desk.keys().press(RightAlt);
  // Both held keys are found, in this order, before the injection starts, so the warning below has
  // a real cause.
  EXPECT_EQ(held_modifier_keys(desk.keys()), (std::vector<platform::KeyCode>{platform::keycode::LeftShift, RightAlt}));
  // A failed release is not worth losing the dictation over: the paste still goes out, and no
  // release appears among the keystrokes.
  desk.input().set_faults({.release_fails = true});
  log::Capture capture;
  auto outcome = inject(desk.platform(), "hi", InjectMethod::Paste, kQuick);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(capture.contains(log::Level::Warn, testing::lead(kModifiersHeldLine)));
  EXPECT_EQ(keystrokes(), std::vector<std::string>{"paste"});
}

TEST_F(InjectionTest, CopyOnlyRunsOnTheMainThread) {
  // From another thread: the clipboard is written only when the main loop runs it.
  auto copied = std::async(std::launch::async, [&] { return copy_only(desk.platform(), "note\x01 to self"); });
  // This thread is the main loop. Blocking on the future here would deadlock, because the copy
  // waits for a task that only pump can run.
  while (copied.wait_for(0ms) != std::future_status::ready) {
    desk.loop().pump();
    std::this_thread::yield();
  }
  ASSERT_TRUE(copied.get().has_value());
  // The control character is filtered out on the way, and the words around it stay as they were.
  EXPECT_EQ(desk.clipboard().text(), "note to self");
  EXPECT_TRUE(keystrokes().empty());

  // On the main thread itself it runs inline.
  desk.clipboard().set_faults({.write_fails = true});
  // Nothing pumps the loop here, so getting an answer at all shows that the call ran the copy
  // itself.
  auto failed = copy_only(desk.platform(), "x");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "clipboard set failed: clipboard write failed");

  // Once the loop is gone, from elsewhere, the copy cannot be dispatched.
  desk.loop().close_loop();
  // Started from another thread because on the main thread the copy would run inline and the
  // closed loop would not matter.
  auto gone = std::async(std::launch::async, [&] { return copy_only(desk.platform(), "x"); }).get();
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().message(), "could not dispatch to main thread");
}

TEST_F(InjectionTest, RestoreNeedsTheExactPastedText) {
  struct Case {
    const char* name;
    std::optional<std::string> clipboard_now;  // none: unreadable
    std::string pasted;
    bool restored;
  };
  // The comparison uses the filtered text: "Bob, hello.\a" was placed as "Bob, hello.", so that is
  // what must still be there. One extra space is already a different text and is left alone, as is
  // a clipboard that cannot be read.
  const std::vector<Case> cases = {
      {"still the pasted text", "Bob, hello.", "Bob, hello.", true},
      {"the filtered text that was actually placed", "Bob, hello.", "Bob, hello.\a", true},
      {"the pasted text with one more space", "Bob, hello. ", "Bob, hello.", false},
      {"something the user copied since", "other", "Bob, hello.", false},
      {"unreadable", std::nullopt, "Bob, hello.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    desk.clipboard().set_text(c.clipboard_now);
    log::Capture capture;
    // Only queues the work; the clipboard is read and compared when the loop runs it, so a copy
    // made in between is still noticed.
    restore_clipboard_if_unchanged(platform::ClipboardContent::of_text("user's clip"), c.pasted, desk.platform());
    // Nothing happens until the main loop gets to it.
    EXPECT_EQ(desk.clipboard().text(), c.clipboard_now);
    // Returns the number of tasks run, which shows that exactly one restore was queued.
    EXPECT_EQ(desk.loop().pump(), 1);
    EXPECT_EQ(desk.clipboard().text(), c.restored ? std::optional<std::string>("user's clip") : c.clipboard_now);
    // Both outcomes leave a Debug line, so a clipboard that was kept on purpose differs in the log
    // from a restore that never ran.
    EXPECT_TRUE(capture.contains(log::Level::Debug, c.restored ? kClipboardRestoredLine : kClipboardKeptLine));
  }
}

TEST_F(InjectionTest, RestoreSurvivesAThrowingClipboard) {
  ScriptedClipboard clipboard;
  clipboard.throw_on_read = true;
  auto desktop = with_clipboard(desk, clipboard);
  log::Capture capture;
  restore_clipboard_if_unchanged(platform::ClipboardContent::of_text("user's clip"), "hello", desktop);
  // The pump returns normally: the exception is caught inside the task and does not travel up
  // through the main loop.
  EXPECT_EQ(desk.loop().pump(), 1);
  // The read threw before anything was known about the content, and without that knowledge nothing
  // may be written over it.
  EXPECT_TRUE(clipboard.writes.empty());
  EXPECT_TRUE(
      capture.contains(log::Level::Error, fmt::format("[{}] {}", kRestoreLabel, exception_guard::kExceptionCaught)));
  // The text of the exception is logged as well, so the cause is not lost behind the general line.
  EXPECT_TRUE(capture.contains("pasteboard server died"));
}

TEST_F(InjectionTest, PasteThenRestoreRoundTrip) {
  auto outcome = inject(desk.platform(), "Bob", InjectMethod::Paste, kQuick);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(outcome->previous_clipboard.has_value());
  EXPECT_EQ(desk.clipboard().text(), "Bob");
  // The restore gets the same "Bob" that was injected; with any other text it would take the
  // clipboard for the user's and leave it.
  restore_clipboard_if_unchanged(*outcome->previous_clipboard, "Bob", desk.platform());
  desk.loop().pump();
  EXPECT_EQ(desk.clipboard().text(), "user's clip");
}

// What the user had copied goes back in every form it was offered in, not only as text.
TEST_F(InjectionTest, EveryFormOfTheUsersClipboardComesBack) {
  // The length is given because the data contains a zero byte, at which a plain C string would
  // end. All 10 bytes have to survive the round trip.
  const platform::ClipboardFormat png{"image/png", "image/png", 8, std::string("\x89PNG\r\n\x1a\n\0\x01", 10)};
  const platform::ClipboardFormat html{"text/html", "text/html", 8, "<b>bold</b> move"};
  const platform::ClipboardFormat text{"UTF8_STRING", "UTF8_STRING", 8, "bold move"};
  // A form of kClipboardKeptBytes bytes. Offered beside the plain text, it is the one left behind.
  const platform::ClipboardFormat big{"image/tiff", "image/tiff", 8, std::string(platform::kClipboardKeptBytes, 'x')};
  struct Case {
    const char* name;
    std::vector<platform::ClipboardFormat> offered;
    std::vector<platform::ClipboardFormat> restored;
    std::vector<std::string> warns;
  };
  const std::vector<Case> cases = {
      {"an image", {png}, {png}, {}},
      {"rich text with its plain form", {text, html}, {text, html}, {}},
      {"a form too large to keep is said, the rest kept",
       {text, big},
       {text},
       {"paste: a form of the previous clipboard cannot be put back: image/tiff: larger than the size kept"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces what the previous row left on the shared desktop, so each row starts from just the
    // forms it offers.
    desk.clipboard().set_content({c.offered, {}});
    log::Capture capture;
    auto outcome = inject(desk.platform(), "Bob", InjectMethod::Paste, kQuick);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    // A dropped form is announced when the clipboard is saved, before the paste, and the other
    // rows must stay silent.
    EXPECT_EQ(warn_lines(capture), c.warns);
    // While the dictation is on the clipboard it is there as text alone; none of the user's forms
    // stay beside it, or an application could paste the old image instead.
    EXPECT_EQ(desk.clipboard().content(), platform::ClipboardContent::of_text("Bob"));

    ASSERT_TRUE(outcome->previous_clipboard.has_value());
    restore_clipboard_if_unchanged(*outcome->previous_clipboard, "Bob", desk.platform());
    desk.loop().pump();
    // Compares every form with its bytes and its order, so losing the HTML and keeping only the
    // plain text would fail.
    EXPECT_EQ(desk.clipboard().content().formats, c.restored);
  }
}

}  // namespace
}  // namespace orvalquin::injection
