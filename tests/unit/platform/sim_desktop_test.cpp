/*
 * Checks the simulated desktop itself, so that tests built on it can rely on how it behaves and
 * fails. Most tests script a state or a fault on the simulation's side, act through the platform
 * ports that the application uses, and read the result back from the simulation. Apps, fields,
 * clipboard, keys, audio, loop, web views and panel are parts of one SimDesktop, so a paste, for
 * instance, takes its text from the clipboard and puts it into the frontmost app's focused field.
 */
#include "platform/sim/sim_desktop.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace orvalquin::sim {
namespace {

using namespace std::chrono_literals;
namespace ax = platform::ax;
namespace keycode = platform::keycode;

// Process id of the fixture's one app, by which every lookup below finds it.
constexpr std::int32_t kEditor = 501;

class SimDesktopTest : public ::testing::Test {
 protected:
  // Also called by a test between its cases, to put the editor back to its starting text and
  // selection.
  void SetUp() override {
    desk.add_app({.pid = kEditor,
                  .bundle_id = "com.apple.TextEdit",
                  .window_title = "Notes",
                  .focused = SimElement{.role = "AXTextArea", .value = "Dear Bob, hi", .selected_text = "hi"}});
    desk.set_frontmost(kEditor);
  }
  // Reads the simulation's own record and not the Accessibility port, so the text can be checked
  // even while that port is made to fail. Nothing focused gives nullopt.
  std::optional<std::string> field() {
    auto focused = desk.focused(kEditor);
    return focused ? focused->value : std::nullopt;
  }
  // Writes the selection through the Accessibility port, as the replacement path does.
  bool ax_write_selection(std::string_view text) {
    auto& a = desk.platform().accessibility;
    auto focused = a.element(a.application(kEditor), ax::kFocusedUIElement);
    // False means that no focused element was found or that the write was refused. True says that
    // the write was accepted, not that the text changed.
    return focused && a.set_string(focused, ax::kSelectedText, text);
  }
  SimDesktop desk;
};

TEST_F(SimDesktopTest, APasteLandsOverTheSelectionOfTheFrontmostFocusedField) {
  auto& p = desk.platform();
  ASSERT_TRUE(p.clipboard.write_text("hello"));
  ASSERT_TRUE(p.input.post_paste());
  // The selected "hi" is replaced and the text before it stays: "Dear Bob, hi" becomes "Dear Bob,
  // hello".
  EXPECT_EQ(field(), "Dear Bob, hello");
  EXPECT_EQ(desk.input().keystrokes(), std::vector<std::string>{"paste"});

  desk.set_frontmost(std::nullopt);  // nobody in front: the chord goes nowhere
  // Posting the keystroke succeeds even with no one to receive it, so the result does not tell
  // whether anything was pasted.
  ASSERT_TRUE(p.input.post_paste());
  EXPECT_EQ(field(), "Dear Bob, hello");
}

TEST_F(SimDesktopTest, AccessibilityReadsTheFocusedWindowAndElement) {
  auto& a = desk.platform().accessibility;
  auto app = a.application(kEditor);
  ASSERT_TRUE(app);
  EXPECT_EQ(a.string_value(a.element(app, ax::kFocusedWindow), ax::kTitle), "Notes");
  auto focused = a.element(app, ax::kFocusedUIElement);
  EXPECT_EQ(a.string_value(focused, ax::kRole), "AXTextArea");
  EXPECT_EQ(a.string_value(focused, ax::kSelectedText), "hi");
  // The element was given no subrole, and it reads as absent and not as an empty string.
  EXPECT_EQ(a.string_value(focused, ax::kSubrole), std::nullopt);
  EXPECT_TRUE(a.set_bool(app, ax::kEnhancedUserInterface, true));
  // Turning on the enhanced interface is counted per app, so a test can tell whether and how often
  // it was done.
  EXPECT_EQ(desk.app(kEditor)->prime_count, 1);
}

TEST_F(SimDesktopTest, WriteSwitchesSeparateAcceptedFromChanged) {
  struct Case {
    const char* name;
    std::function<void(SimApp&)> setup;
    bool write_accepted;
    std::string field_after;
  };
  // Acceptance and effect vary separately: a field that ignores writes reports success and keeps
  // "hi". A caller therefore has to read the field again to know that its text arrived.
  const Case cases[] = {
      {"ordinary field", [](SimApp&) {}, true, "Dear Bob, thanks"},
      {"accepted but nothing changed", [](SimApp& a) { a.focused->ignores_writes = true; }, true, "Dear Bob, hi"},
      {"write refused", [](SimApp& a) { a.focused->refuses_writes = true; }, false, "Dear Bob, hi"},
      {"no focused element", [](SimApp& a) { a.focused.reset(); }, false, ""},
      {"no accessibility element", [](SimApp& a) { a.ax_unavailable = true; }, false, "Dear Bob, hi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();  // a fresh editor for each case
    desk.with_app(kEditor, c.setup);
    EXPECT_EQ(ax_write_selection("thanks"), c.write_accepted);
    // With the focused element removed there is no text to read, which the table writes as an
    // empty string.
    EXPECT_EQ(field().value_or(""), c.field_after);
  }
}

TEST_F(SimDesktopTest, FocusReadsCanFailBeforeTheElementShows) {
  // The count is used up by reads: the first two find nothing and the third finds the element, as
  // a caller that retries would see it.
  desk.with_app(kEditor, [](SimApp& a) { a.focus_read_failures = 2; });
  auto& a = desk.platform().accessibility;
  auto app = a.application(kEditor);
  EXPECT_FALSE(a.element(app, ax::kFocusedUIElement));
  EXPECT_FALSE(a.element(app, ax::kFocusedUIElement));
  EXPECT_TRUE(a.element(app, ax::kFocusedUIElement));
}

TEST_F(SimDesktopTest, ClipboardReadBackFaults) {
  struct Case {
    const char* name;
    ClipboardFaults faults;
    std::vector<bool> reads_equal;  // whether each read after the write returns the text written
    std::vector<bool> reads_ok;
  };
  // The faults differ in how long they last. One mismatch spoils the first read and two failures
  // the first two, after which the text comes back as written; a normalised clipboard differs on
  // every read made here.
  const Case cases[] = {
      {"faithful", {}, {true, true}, {true, true}},
      {"one mismatch", {.readback_mismatches = 1}, {false, true}, {true, true}},
      {"two failed reads", {.read_failures = 2}, {false, false, true}, {false, false, true}},
      {"normalised", {.readback_normalised = true}, {false, false}, {true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& cb = desk.platform().clipboard;
    desk.clipboard().set_faults(c.faults);
    ASSERT_TRUE(cb.write_text("h\xc3\xa9llo"));
    for (std::size_t i = 0; i < c.reads_ok.size(); ++i) {
      auto got = cb.read_text();
      ASSERT_EQ(got.has_value(), c.reads_ok[i]) << "read " << i;
      // A failed read has no text to compare, so its entry in `reads_equal` is not looked at.
      if (!got) continue;
      EXPECT_EQ(*got == "h\xc3\xa9llo", c.reads_equal[i]) << "read " << i;
      if (c.faults.readback_normalised) {
        // The text written is six bytes long, since the accented letter takes two in UTF-8, while
        // the text read back has five. Comparing bytes tells them apart and counting characters
        // would not.
        EXPECT_EQ(*got, "?????");  // same five characters, other bytes
      }
    }
  }
}

TEST_F(SimDesktopTest, ClipboardOpenAndWriteFailuresLeaveTheTextAlone) {
  // Put in place from the simulation's side before the faults are set, so there is a known text
  // that the failed write must leave alone.
  desk.clipboard().set_text("mine");
  desk.clipboard().set_faults({.open_fails = true, .write_fails = true});
  auto& cb = desk.platform().clipboard;
  EXPECT_FALSE(cb.open());
  EXPECT_FALSE(cb.write_text("theirs"));
  EXPECT_EQ(desk.clipboard().text(), "mine");
}

TEST_F(SimDesktopTest, ActivationCanBeRefused) {
  desk.add_app({.pid = 600, .bundle_id = "com.example.Stubborn", .refuses_activation = true});
  auto& ws = desk.platform().workspace;
  // A true result means that the request was passed on, not that the app came to the front; the
  // next line shows the editor still there. Callers have to ask for the frontmost app.
  EXPECT_TRUE(ws.activate(600));
  EXPECT_EQ(ws.frontmost_app()->pid, kEditor);
  EXPECT_FALSE(ws.activate(999));  // no such process

  desk.add_app({.pid = 700, .bundle_id = "com.example.Willing"});
  EXPECT_TRUE(ws.activate(700));
  EXPECT_EQ(ws.frontmost_app(), (RunningApp{"com.example.Willing", 700}));
  // Every request is recorded in order, including the ignored one and the one for a process that
  // does not exist.
  EXPECT_EQ(desk.workspace().activation_requests(), (std::vector<std::int32_t>{600, 999, 700}));
}

TEST(SimKeys, ModifiersShowInTheFlagsWordAndCapsLockIsAState) {
  SimDesktop desk;
  auto& keys = desk.platform().keys;
  desk.keys().press(keycode::RightAlt);
  EXPECT_TRUE(keys.key_down(keycode::RightAlt));
  // The key codes and the flag bits are separate numberings; the word has the bit for the right
  // Alt key set and no other.
  EXPECT_EQ(keys.modifier_flags(), std::uint64_t{1} << platform::modifier_bit::RightAlt);
  desk.keys().release(keycode::RightAlt);
  EXPECT_EQ(keys.modifier_flags(), 0U);

  desk.keys().press(keycode::CapsLock);
  // Unlike Alt, Caps Lock keeps its flag after the release. Each press switches it, so the second
  // press clears it.
  desk.keys().release(keycode::CapsLock);
  EXPECT_EQ(keys.modifier_flags(), std::uint64_t{1} << platform::modifier_bit::CapsLock);
  desk.keys().press(keycode::CapsLock);
  EXPECT_EQ(keys.modifier_flags(), 0U);
}

TEST(SimKeys, ATimelineFollowsTheSimulatedClock) {
  SimDesktop desk;
  const auto t0 = desk.clock().now();
  // The start belongs to the span and the end does not: the key is down at 10 ms and up again at
  // 20 ms.
  desk.keys().hold_between(keycode::Escape, t0 + 10ms, t0 + 20ms);
  auto& keys = desk.platform().keys;
  EXPECT_FALSE(keys.key_down(keycode::Escape));
  desk.clock().advance(10ms);
  EXPECT_TRUE(keys.key_down(keycode::Escape));
  desk.clock().advance(10ms);
  EXPECT_FALSE(keys.key_down(keycode::Escape));
}

TEST(SimAudio, ScriptedDevicesDeliverTheirBuffersAndMissingOnesFail) {
  SimDesktop desk;
  auto& audio = desk.platform().audio;
  EXPECT_FALSE(audio.default_input_device());  // no devices at all

  desk.audio().add_device({.id = "mic",
                           .name = "USB Mic",
                           .config = {16000, 1, platform::SampleFormat::I16},
                           .buffers_on_play = {std::vector<std::int16_t>{1, 2, 3}}});
  auto device = audio.default_input_device();
  ASSERT_TRUE(device);
  auto config = audio.default_input_config(*device);
  ASSERT_TRUE(config);
  std::vector<std::int16_t> got;
  auto stream = audio.build_input_stream(
      *device, *config,
      [&](const platform::SampleBlock& block) {
        // Matches the I16 format the device was set up with. For a block of another sample type
        // `std::get` would throw.
        const auto& samples = std::get<std::span<const std::int16_t>>(block);
        got.insert(got.end(), samples.begin(), samples.end());
      },
      [](const Error&) {});
  ASSERT_TRUE(stream);
  // A block fed before `play` is refused and lost: the 9 does not turn up in the collected
  // samples.
  EXPECT_FALSE(desk.audio().feed("mic", std::vector<std::int16_t>{9}));  // not playing yet
  ASSERT_TRUE((*stream)->play());
  EXPECT_TRUE(desk.audio().feed("mic", std::vector<std::int16_t>{4}));
  // `play` delivers the scripted 1, 2, 3 first, and the block fed afterwards follows.
  EXPECT_EQ(got, (std::vector<std::int16_t>{1, 2, 3, 4}));
  // Destroying the stream is what closes it; there is no separate call for that.
  stream->reset();
  EXPECT_EQ(desk.audio().open_streams(), 0);

  desk.audio().remove_device("mic");
  EXPECT_FALSE(audio.default_input_device());
  // The device value obtained earlier outlives the device, but asking for its configuration or a
  // stream now fails.
  EXPECT_FALSE(audio.default_input_config(*device));
  auto i32 = platform::StreamConfig{48000, 2, platform::SampleFormat::I32};
  EXPECT_FALSE(audio.build_input_stream(*device, i32, {}, {}));
}

TEST(SimShellLoop, ClosuresFromOtherThreadsRunOnThePumpingThreadUntilTheLoopIsGone) {
  SimDesktop desk;
  auto& loop = desk.platform().loop;
  std::optional<Result<runtime::Receiver<bool>>> reply;
  // The worker can be joined before the loop is pumped because `run_on_main` only queues the
  // closure and returns a receiver for its result.
  std::thread worker([&] { reply = runtime::run_on_main(loop, [&] { return loop.on_main_thread(); }); });
  worker.join();
  // Returns the number of closures run, here the worker's one.
  EXPECT_EQ(desk.loop().pump(), 1);
  ASSERT_TRUE(reply && *reply);
  // The closure asks which thread it is on, and true shows that it ran on the pumping thread and
  // not on the worker.
  EXPECT_EQ((*reply)->recv(), true);

  desk.loop().close_loop();
  std::thread late([&] { reply = runtime::run_on_main(loop, [] { return true; }); });
  late.join();
  // Once the loop is closed the call itself fails, so a late thread gets an error at once and no
  // receiver that would wait for nothing.
  ASSERT_FALSE(*reply);
}

TEST(SimShellCommands, UnknownOrUnansweredCommandsAreRejected) {
  SimDesktop desk;
  desk.web_views().set_command_handler([](platform::CommandCall& call) {
    if (call.name == "echo") {
      call.reply.resolve(call.args);
      return true;
    }
    // True claims the call, but its reply is dropped unanswered when the call ends. The page then
    // gets an error and does not wait forever.
    return call.name == "forgetful";  // known, but never answers
  });
  EXPECT_EQ(desk.web_views().invoke("echo", {{"a", 1}}).recv().value(), (CommandResult{Json{{"a", 1}}}));
  EXPECT_EQ(desk.web_views().invoke("Echo", {}).recv()->error(), "Command Echo not found");
  EXPECT_EQ(desk.web_views().invoke("forgetful", {}).recv()->error(), "command ended without a reply");
}

TEST(SimShellEvents, OnlyWellFormedEventNamesAreEmitted) {
  struct Case {
    std::string_view name;
    bool valid;
  };
  // Letters means ASCII letters: "ünïcode" is refused, as are the empty name and the one with a
  // space.
  const Case cases[] = {{"dictation://state", true}, {"local-ai-model://status", true},
                        {"app://navigate", true},    {"", false},
                        {"bad name", false},         {"ünïcode", false}};
  SimDesktop desk;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::is_valid_event_name(c.name), c.valid);
    EXPECT_EQ(desk.platform().web_views.emit(c.name, nullptr).has_value(), c.valid);
  }
  // The three valid names were recorded although no page listens, and the refused ones left no
  // trace.
  EXPECT_EQ(desk.web_views().events().size(), 3U);
}

TEST(SimOverlayPanel, FramesAreWherePositionsPutWindowsAndTheKeyOverrideRefusesUntilAllowed) {
  SimDesktop desk;
  desk.screens().set_screens({{.frame = {0, 0, 1440, 900}, .visible_frame = {0, 0, 1440, 830}}});
  desk.windows().add_window({.label = "overlay", .width = 200, .height = 40});
  auto& windows = desk.platform().windows;
  auto& panel = desk.platform().overlay;
  ASSERT_TRUE(windows.set_position("overlay", {100, 50}));
  // The frame joins the position just set with the window's own size, 200 by 40.
  EXPECT_EQ(panel.frame("overlay"), (platform::Rect{100, 50, 200, 40}));

  ASSERT_TRUE(panel.convert_to_panel("overlay", {}));
  ASSERT_TRUE(panel.install_focus_guard("overlay"));
  // With the guard installed, taking the focus has no effect until it is allowed, and the refused
  // attempt is not made up for later: the focus has to be taken again.
  panel.take_focus("overlay");
  EXPECT_FALSE(panel.has_focus("overlay"));
  panel.set_focus_allowed("overlay", true);
  panel.take_focus("overlay");
  EXPECT_TRUE(panel.has_focus("overlay"));
  EXPECT_FALSE(panel.install_focus_guard("main"));  // no such panel
}

}  // namespace
}  // namespace orvalquin::sim
