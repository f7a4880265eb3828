// The sign-in, overlay, permission, history, device and settings-repair commands as the pages
// reach them: through the application's table, with their arguments bound from
// JSON and their replies as the transport sends them.

#include <thread>

#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "support/desktop_session.hpp"
#include "support/test_env.hpp"
#include "unit/commands/command_calls.hpp"

namespace orvalquin::testing {
namespace {

using namespace std::chrono_literals;

// Sends commands by name with JSON arguments through the application's dispatcher and compares the
// reply text, in which "!" marks an error. The simulated main loop runs on its own thread for the
// whole test, as commands may need it. The constructor prepares the screen, the database and the
// state, starts the loop and waits for its windows before it creates the dispatcher. The state is
// not registered until a test calls register_state(), so a test can see a command's answer both
// before and after that step.
class WiredCommands : public ::testing::Test {
 protected:
  WiredCommands() {
    // The visible frame is 70 shorter than the screen's 900. The overlay position checked further
    // down is measured against this 830.
    desk.screens().set_screens({{.frame = {0, 0, 1440, 900}, .visible_frame = {0, 0, 1440, 830}}});
    desk.screens().set_mouse(platform::Point{700, 500});
    db = Db::open(dir.path() / "orvalquin.sqlite").value();
    state = std::make_shared<AppState>("http://127.0.0.1:9", nullptr, std::make_shared<SharedSettings>(Settings{}), db,
                                       nullptr);
    // The loop needs a thread of its own, because run() does not return until the loop is told to
    // exit.
    loop = std::thread([this] {
      platform::ShellLaunch launch;
      launch.windows.push_back({.label = "main"});
      // The overlay starts hidden, so a test that finds it visible knows that a command showed it.
      launch.windows.push_back({.label = "overlay", .visible = false});
      desk.loop().run(launch);
    });
    // The windows are made on the loop's thread. Without this wait a test could ask for the
    // overlay before it exists.
    EXPECT_TRUE(wait_until([this] { return desk.windows().has_window("overlay"); }, 5s));
    dispatcher = commands::Dispatcher::create(desk.platform(), commands::application_commands());
  }
  ~WiredCommands() override {
    // The exit has to come before the join, which would otherwise wait for ever. The join in turn
    // has to come before the members go, as the thread still uses the desktop.
    desk.loop().exit(0);
    loop.join();
  }

  // A method without a return value, as ASSERT_TRUE requires. A failure leaves this method but not
  // the test that called it.
  void register_state() { ASSERT_TRUE(register_app_state(desk.platform().state, state)); }
  std::string call(std::string name, std::string_view arguments) {
    return send_call(*dispatcher, std::move(name), args(arguments)).answer();
  }

  sim::SimDesktop desk;
  TempDir dir;
  std::shared_ptr<Db> db;
  std::shared_ptr<AppState> state;
  std::thread loop;
  std::shared_ptr<commands::Dispatcher> dispatcher;
};

TEST_F(WiredCommands, SignInBindsItsArgumentsAndNeedsNoState) {
  // The token alone is not enough: `authenticated` is required, and its absence is reported before
  // the command runs.
  EXPECT_EQ(call("set_authenticated", R"({"accessToken":"t-1"})"),
            "!invalid args `authenticated` for command `set_authenticated`: command set_authenticated missing "
            "required key authenticated");
  // Before the state is registered only the overlay follows.
  EXPECT_EQ(call("set_authenticated", R"({"authenticated":true})"), "null");
  EXPECT_TRUE(desk.windows().window("overlay")->visible);

  register_state();
  // A null token counts as no token, and an argument that the command does not know is ignored.
  EXPECT_EQ(call("set_authenticated", R"({"authenticated":true,"accessToken":null,"extra":1})"), "null");
  EXPECT_TRUE(state->signed_in.load());
  EXPECT_EQ(state->auth_token.get(), std::nullopt);
  EXPECT_EQ(call("set_authenticated", R"({"authenticated":true,"accessToken":"t-2"})"), "null");
  EXPECT_EQ(state->auth_token.get(), "t-2");
  EXPECT_EQ(call("set_authenticated", R"({"authenticated":false,"accessToken":"t-3"})"), "null");
  // The token "t-3" came with a sign-out, so it is dropped and "t-2" is cleared as well.
  EXPECT_EQ(state->auth_token.get(), std::nullopt);
  EXPECT_FALSE(desk.windows().window("overlay")->visible);
  const std::string huge(std::size_t{10} << 20, 'x');
  EXPECT_EQ(call("set_authenticated", fmt::format(R"({{"authenticated":true,"accessToken":"{}"}})", huge)),
            "!access token too large (10485760 bytes, at most 16384)");
  // The sign-out above still holds: the refused sign-in did not set the flag.
  EXPECT_FALSE(state->signed_in.load());
}

TEST_F(WiredCommands, OverlayCommandsReplyNull) {
  EXPECT_EQ(call("resize_overlay", R"({"width":300,"height":60})"), "null");
  const auto overlay = desk.windows().window("overlay");
  EXPECT_EQ(overlay->size.width, 300);
  // The overlay is 60 high, so its lower edge lies at 758 + 60 = 818, which is 12 above the 830
  // where the visible frame ends.
  EXPECT_EQ(overlay->position.y, 758);  // both shadows none
  EXPECT_EQ(call("set_overlay_visible", R"({"visible":true})"), "null");
  EXPECT_EQ(call("panel_become_key", "{}"), "null");
  EXPECT_EQ(call("panel_resign_key", "{}"), "null");
  EXPECT_EQ(call("set_overlay_cursor", R"({"pointer":true})"), "null");
  EXPECT_EQ(call("set_overlay_cursor", R"({"pointer":false})"), "null");
  // Arguments are bound by type before the command runs, so a text for the width is refused by
  // name although the height is valid.
  EXPECT_TRUE(call("resize_overlay", R"({"width":"wide","height":60})").starts_with("!invalid args `width`"));
}

TEST_F(WiredCommands, HistoryThroughTheTable) {
  // Unlike the sign-in, the history cannot be answered without the state, so the call is refused
  // with a message that names the command.
  EXPECT_EQ(call("list_history", R"({"limit":5})"), "!" + commands::state_not_managed_message("list_history"));
  register_state();
  const auto row = db->insert("raw", "Formatted.", std::nullopt, std::string("en"), 10).value();
  // A negative limit is accepted, and the one stored row still comes back.
  const std::string rows = call("list_history", R"({"limit":-1})");
  EXPECT_TRUE(
      rows.starts_with(fmt::format(R"([{{"id":{},"raw":"raw","formatted":"Formatted.","appBundleId":null,)", row.id)))
      << rows;
  // This number is 2 to the power of 64 minus 1, more than a signed 64-bit integer can hold. It is
  // refused while the argument is bound and never wraps round to -1.
  EXPECT_TRUE(call("list_history", R"({"limit":18446744073709551615})").starts_with("!invalid args `limit`"));
  EXPECT_TRUE(call("delete_history_entry", R"({"id":1.5})").starts_with("!invalid args `id`"));
  EXPECT_TRUE(call("delete_history_entry", R"({"id":"3"})").starts_with("!invalid args `id`"));
  // Only one row was inserted, so the next id belongs to no entry.
  EXPECT_EQ(call("reinject_history", fmt::format(R"({{"id":{}}})", row.id + 1)), "!history entry not found");
  EXPECT_EQ(call("delete_history_entry", fmt::format(R"({{"id":{}}})", row.id)), "null");
  // The one row is already deleted, so this also shows that clearing an empty history succeeds.
  EXPECT_EQ(call("clear_history", "{}"), "null");
  EXPECT_EQ(call("list_history", R"({"limit":50})"), "[]");
}

TEST_F(WiredCommands, SettingsRepairIsNullUntilStartUpRecordsOne) {
  EXPECT_EQ(call("get_settings_repair", "{}"), "null");
  settings::Repair repair;
  repair.reset = {"language"};
  repair.kept_copy = "/data/settings.json.rejected-1";
  // The repair is handed to the managed state the way start-up would do it. From then on the
  // command finds it and no longer answers null.
  ASSERT_TRUE(desk.platform().state.manage(std::make_shared<settings::Repair>(repair)));
  // Only `reset` and `kept_copy` were filled in. The other two keys still appear, with false and
  // an empty list.
  EXPECT_EQ(
      call("get_settings_repair", "{}"),
      R"({"wholeFile":false,"reset":["language"],"entriesDropped":[],"keptAs":"/data/settings.json.rejected-1"})");
}

TEST_F(WiredCommands, PermissionsAndDevices) {
  desk.permissions().set_microphone_status(platform::mic_status::Restricted);
  EXPECT_EQ(call("check_permissions", "{}"), R"({"accessibility":true,"microphone":"denied"})");
  EXPECT_EQ(call("request_accessibility_permission", "{}"), "true");
  EXPECT_EQ(call("request_microphone_permission", "{}"), "null");
  EXPECT_EQ(call("open_accessibility_settings", "{}"), "null");
  desk.permissions().set_settings_program(false);
  // Without a settings program the pane cannot open, but the page still gets a plain null and not
  // an error.
  EXPECT_EQ(call("open_microphone_settings", "{}"), "null");

  desk.audio().add_device({.id = "1", .name = "USB Mic"});
  EXPECT_EQ(call("list_microphones", "{}"), R"(["USB Mic"])");
  // The commands above worked without the state. The next one keeps its flag there, so it is
  // registered only now.
  register_state();
  EXPECT_EQ(call("set_prompt_capture_armed", R"({"armed":true})"), "null");
  EXPECT_TRUE(state->prompt_capture_armed.load());

  // Sent without call(), which would wait for an answer that a relaunch does not give.
  auto restart = send_call(*dispatcher, "relaunch_app", json::Json::object());
  // The command runs on the main loop; once it has, no reply is left to come.
  EXPECT_TRUE(wait_until([this] { return desk.loop().restart_requested(); }, 10s));
  EXPECT_EQ(restart.answer_now(), std::nullopt);
  // The restart leaves out "--autostart", the argument that the login item starts the application
  // with.
  EXPECT_EQ(desk.loop().restart_dropped_args(), std::vector<std::string>{"--autostart"});
}

// Holds a slow system probe open and shows that the main loop still does other work meanwhile. It
// follows that these commands must not wait for their probe on that loop.
TEST_F(WiredCommands, AHangingSoundServerLeavesTheMainLoopFree) {
  desk.audio().add_device({.id = "1", .name = "USB Mic"});
  struct Case {
    const char* command;
    // A reference to the desktop's own stall, so holding or releasing it here acts on the probe
    // that the command uses.
    sim::SimStall& probe;
    const char* answer;
  };
  const Case cases[] = {
      {"list_microphones", desk.audio().listing_stall(), R"(["USB Mic"])"},
      {"check_permissions", desk.permissions().microphone_stall(), R"({"accessibility":true,"microphone":"granted"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The hold must be in place before the command is sent, or the probe could finish before
    // anyone looks.
    c.probe.hold(true);
    auto sent = send_call(*dispatcher, c.command, json::Json::object());
    // The result is kept and checked later rather than asserted here. Leaving the test at this
    // point would keep the probe held and the command waiting.
    const bool probing = c.probe.wait_until_waiting(10s);
    // While the sound server keeps the probe waiting, the main loop still runs
    // what it is handed.
    bool loop_free = false;
    if (auto ran = runtime::run_on_main(desk.platform().loop, [] { return true; })) {
      const auto answer = ran->recv_for(10s);
      // True only if an answer came within ten seconds and that answer is true; a timeout counts
      // as a blocked loop.
      loop_free = answer && *answer;
    }
    // The release comes before the checks and above all before the wait for the reply, which
    // cannot arrive while the probe is held.
    c.probe.hold(false);
    EXPECT_TRUE(probing);
    EXPECT_TRUE(loop_free) << "the main loop waited for the probe";
    // Once released, the delayed command has to give its ordinary answer, so the wait cost time
    // but no result.
    EXPECT_EQ(sent.answer(), c.answer);
  }
}

}  // namespace
}  // namespace orvalquin::testing
