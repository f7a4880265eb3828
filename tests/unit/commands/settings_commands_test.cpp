// The settings commands through the shell on the simulated desktop: the reply, the
// file, and the follow-ups of a save (login item, push-to-talk listener, local
// language-model server) with what each failure leaves behind.

#include "commands/settings_commands.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "integration/dictation/dictation_rig.hpp"
#include "support/log.hpp"
#include "unit/commands/command_calls.hpp"
#include "unit/commands/poller_starts.hpp"

namespace orvalquin::testing {
namespace {

namespace fs = std::filesystem;
using commands::Runs;

// Sends the settings commands through the web view's command handler and checks the reply, the
// shared settings and settings.json afterwards. The fixture swaps the table's save_settings for
// one whose follow-ups count reloads and server releases and start pollers through PollerStarts,
// so no poll thread runs. A test saves a patch, then compares view(), stored() and running(),
// which read the shared settings, the file and the current poller's stop flag. The constructor
// starts a poller for RightAlt, so the first recorded start is never the work of a save.
class SettingsCommandsTest : public ::testing::Test {
 protected:
  SettingsCommandsTest() {
    auto table = commands::application_commands();
    // The swap has to come before the table is moved into the dispatcher below, which is what the
    // handler answers from.
    table.replace(commands::bind_command(
        "save_settings", Runs::Main,
        [this](platform::Platform& app, AppState& state, const commands::SettingsPatch& patch) {
          return commands::save_settings_with(app, state, patch, follow_ups());
        },
        "patch"));
    rig.desk.web_views().set_command_handler(
        commands::Dispatcher::create(rig.desk.platform(), std::move(table))->handler());
    // As start-up leaves it: a poller runs with the saved keys.
    EXPECT_TRUE(commands::reload_hotkey_listener(rig.desk.platform(), {"RightAlt"}, starter.fn()));
  }

  // Gives a save its three follow-ups, all bound to this fixture. Reloading and starting both go
  // through the same PollerStarts, but only reloading is counted, so a test can tell which of the
  // two brought a poller up.
  commands::SaveFollowUps follow_ups() {
    return {
        .reload_listener =
            [this](platform::Platform& app, const std::vector<std::string>& keys) {
              // Counted before the attempt, so a reload that fails counts too.
              ++reloads;
              return commands::reload_hotkey_listener(app, keys, starter.fn());
            },
        .start_listener =
            [this](platform::Platform& app, const std::vector<std::string>& keys) {
              return commands::start_hotkey_listener(app, keys, starter.fn());
            },
        .release_language_server = [this] { ++releases; },
    };
  }

  // Turns the outcomes into one string: the reply as JSON text, "!" and the message for an error,
  // or "<no reply>" after ten seconds. JSON text never begins with "!", so a test can tell an
  // error by its first character.
  std::string invoke(std::string name, json::Json arguments) {
    auto reply = rig.desk.web_views().invoke(std::move(name), std::move(arguments)).recv_for(std::chrono::seconds(10));
    // Two layers are unpacked here: first whether a reply came at all, then whether that reply is
    // a value or an error.
    if (!reply) return "<no reply>";
    return *reply ? (*reply)->dump() : "!" + reply->error();
  }
  std::string save(std::string_view patch) {
    // Doubled braces are how fmt writes a single one, so save("{}") sends {"patch":{}}.
    return invoke("save_settings", args(fmt::format(R"({{"patch":{}}})", patch)));
  }
  std::string view() { return commands::to_json(commands::settings_dto(rig.settings->get())).dump(); }

  fs::path file() const { return rig.dir.path() / "settings.json"; }
  Settings stored() const { return Settings::load(rig.dir.path()).value(); }
  // Counts switching on and switching off alike, since both are journalled with the same prefix.
  int login_item_calls() const {
    const auto journal = rig.desk.journal();
    return static_cast<int>(std::ranges::count_if(journal, [](const auto& e) { return e.starts_with("login-item:"); }));
  }
  // Null means that no poller is running. Two equal pointers mean that the same poller is still
  // the current one, which is how the tests notice a restart.
  PollerStarts::Flag running() const { return rig.state->ptt_stop.get(); }

  log::Capture logs;
  DictationRig rig;
  PollerStarts starter;
  std::atomic<int> reloads{0};
  std::atomic<int> releases{0};
};

TEST_F(SettingsCommandsTest, GetSettingsRepliesWithTheViewOfTheSharedSettings) {
  rig.change_settings([](Settings& s) {
    s.language = "de";
    s.microphone = "USB Mic";
    s.snippets = {{"brb", "be right back", true}};
  });
  EXPECT_EQ(invoke("get_settings", json::Json::object()), view());
  // The comparison above would also hold if the view left the microphone out on both sides, so the
  // value is looked for by itself.
  EXPECT_NE(view().find(R"("microphone":"USB Mic")"), std::string::npos);
}

// Even a patch without keys writes the whole settings to disk, but with no value changed none of
// the three follow-ups has a reason to run.
TEST_F(SettingsCommandsTest, AnEmptyPatchWritesTheFileAndTouchesNothingElse) {
  const std::string before = view();
  EXPECT_EQ(save("{}"), before);
  ASSERT_TRUE(fs::exists(file()));
  EXPECT_EQ(stored(), rig.settings->get());
  EXPECT_EQ(login_item_calls(), 0);
  EXPECT_EQ(reloads, 0);
  EXPECT_EQ(releases, 0);
}

TEST_F(SettingsCommandsTest, APatchThatDoesNotReadChangesNothing) {
  const Settings before = rig.settings->get();
  EXPECT_EQ(invoke("save_settings", json::Json::object()),
            "!invalid args `patch` for command `save_settings`: command save_settings missing required key patch");
  // The language in this patch reads well and stands before the broken snippet. It must still not
  // be applied, because reading finishes before anything is changed.
  EXPECT_EQ(save(R"({"language":"fr","snippets":[{"trigger":"x"}]})"),
            "!invalid args `patch` for command `save_settings`: missing field `expansion`");
  EXPECT_EQ(rig.settings->get(), before);
  // The fixture writes no file itself, so its absence shows that neither refused save got as far
  // as the disk.
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SettingsCommandsTest, SavingAppliesThePatchAndRepliesWithTheNewView) {
  const std::string reply = save(R"({"language":"fr","microphone":"Headset","aiTargetLanguage":"","hotkeys":null})");
  EXPECT_EQ(reply, view());
  const Settings now = rig.settings->get();
  EXPECT_EQ(now.language, "fr");
  EXPECT_EQ(now.microphone, "Headset");
  // An empty target language is ignored rather than stored, so the default stays.
  EXPECT_EQ(now.ai_target_language, "en");
  EXPECT_EQ(stored(), now);
}

// A save compares the old setting with the new one and does not ask the system whether the login
// item is really there.
TEST_F(SettingsCommandsTest, TheLoginItemFollowsOnlyAChangeWithinTheSave) {
  save(R"({"startAtLogin":true})");
  EXPECT_TRUE(rig.desk.login_item().is_on());
  EXPECT_EQ(rig.desk.login_item().args(), std::vector<std::string>{"--autostart"});
  EXPECT_EQ(login_item_calls(), 1);

  // Removed outside the application, then sent with its current value: left alone.
  rig.desk.login_item().set_state(false, std::nullopt);
  save(R"({"startAtLogin":true})");
  // The setting was true before and after, so no call is made even though the item is off. The
  // count stays at the one from the first save.
  EXPECT_EQ(login_item_calls(), 1);
  EXPECT_FALSE(rig.desk.login_item().is_on());

  save(R"({"startAtLogin":false})");
  EXPECT_EQ(login_item_calls(), 2);

  // A failure is only logged; the save stands.
  rig.desk.login_item().set_fails(true);
  // The save before this one stored false, so true is a change again and the login item is really
  // tried.
  const std::string reply = save(R"({"startAtLogin":true})");
  EXPECT_NE(reply.find(R"("startAtLogin":true)"), std::string::npos) << reply;
  EXPECT_TRUE(stored().start_at_login);
  EXPECT_TRUE(logs.contains(log::Level::Warn,
                            fmt::format(commands::kAutostartEnableFailedLine, "could not enable the login item")));
}

TEST_F(SettingsCommandsTest, AChangedKeyListRestartsTheListenerWithTheNewKeys) {
  save(R"({"hotkeys":["F13","RightAlt"]})");
  save(R"({"hotkeys":["RightAlt","F13"]})");  // the same names in another order are a change
  save(R"({"hotkeys":["RightAlt","F13"]})");  // the same list again is not
  // Three saves but two reloads: the third list equals the stored one.
  EXPECT_EQ(reloads, 2);
  const auto starts = starter.starts();
  ASSERT_EQ(starts.size(), 3u);  // start-up's, then the two reloads
  // F13 stands for 105 and RightAlt for 61. The codes reach the poller in the order of the names,
  // so the next start has them the other way round.
  EXPECT_EQ(starts[1], (std::vector<platform::KeyCode>{105, 61}));
  EXPECT_EQ(starts[2], (std::vector<platform::KeyCode>{61, 105}));
  EXPECT_EQ(running(), starter.flags().back());
  // Index 1 is the poller of the first reload. Its stop flag must be set by now, as the second
  // reload replaced it.
  EXPECT_TRUE(starter.flags()[1]->load());

  // No keys: the poller stops, and saving again does not try to start one.
  save(R"({"hotkeys":[]})");
  EXPECT_EQ(running(), nullptr);
  save("{}");
  // The third reload is the one for the empty list. The empty patch after it added none, and no
  // poller came back.
  EXPECT_EQ(reloads, 3);
  EXPECT_TRUE(logs.contains(commands::kNoKeysLine));
}

// The settings are kept although the poller could not start, so the stored keys and the running
// state differ until a later save brings them together.
TEST_F(SettingsCommandsTest, AFailedRestartOnlyWarnsAndTheSameKeysSentAgainRetryIt) {
  starter.set_fail(true);
  const std::string reply = save(R"({"hotkeys":["F13"]})");
  EXPECT_NE(reply.find(R"("hotkeys":["F13"])"), std::string::npos) << reply;
  EXPECT_EQ(stored().hotkeys, std::vector<std::string>{"F13"});
  EXPECT_TRUE(logs.contains(log::Level::Warn, fmt::format(commands::kReloadFailedLine, "spawn PTT poll thread")));
  // The old poller is not kept as a fallback: after a failed restart none is running.
  EXPECT_EQ(running(), nullptr);

  // Push-to-talk is dead now; the next save of the same keys brings it back.
  starter.set_fail(false);
  // The list equals the stored one, so this is no change of keys. The poller comes back because
  // the save finds none running, as the log line below shows.
  save(R"({"hotkeys":["F13"]})");
  ASSERT_NE(running(), nullptr);
  EXPECT_EQ(starter.starts().back(), std::vector<platform::KeyCode>{105});
  EXPECT_TRUE(logs.contains(commands::kStartingListenerLine));

  // With a poller running, the same keys again leave it alone.
  const auto flag = running();
  save(R"({"hotkeys":["F13"]})");
  // The same pointer as before means that the running poller was not replaced.
  EXPECT_EQ(running(), flag);
}

// With push-to-talk dead, any save starts it again; a recording that the start
// command made meanwhile is nobody's key press to end.
TEST_F(SettingsCommandsTest, StartingTheListenerOnASaveLeavesARecordingInProgressRunning) {
  // A failed reload is the way to get a state with F13 stored and no poller running.
  starter.set_fail(true);
  save(R"({"hotkeys":["F13"]})");
  ASSERT_EQ(running(), nullptr);
  starter.set_fail(false);
  invoke("start_recording", json::Json::object());
  ASSERT_TRUE(eventually([&] { return rig.engine->recording(); }));

  save(R"({"language":"fr"})");
  ASSERT_NE(running(), nullptr) << "the save did not start the listener";
  // The patch named no keys, so the start has to take them from the stored settings: F13, which is
  // 105.
  EXPECT_EQ(starter.starts().back(), std::vector<platform::KeyCode>{105});
  EXPECT_TRUE(rig.engine->recording()) << "the save ended the recording";
  EXPECT_FALSE(logs.contains(commands::kStoppingRecordingLine));
}

struct ServerCase {
  const char* name;
  TranscribeEngine engine;
  bool cleanup;
  const char* patch;
  bool released;
};

// The server counts as needed while the engine is local and the stored clean-up flag is on. It is
// released only when a save goes from needed to not needed. With clean-up off it was not needed
// before, so moving to the cloud releases nothing, although the three options are on.
TEST_F(SettingsCommandsTest, TheLocalServerIsReleasedWhenNoLongerNeeded) {
  const ServerCase cases[] = {
      {"local to cloud with clean-up on", TranscribeEngine::Local, true, R"({"transcribeEngine":"cloud"})", true},
      {"all options off while local", TranscribeEngine::Local, true,
       R"({"aiRemoveFillers":false,"aiSmartPunctuation":false,"aiContextFormat":false})", true},
      {"clean-up off while local", TranscribeEngine::Local, true, R"({"aiCleanup":false})", true},
      {"cloud to local with clean-up on", TranscribeEngine::Cloud, true, R"({"transcribeEngine":"local"})", false},
      {"local to cloud with clean-up off", TranscribeEngine::Local, false, R"({"transcribeEngine":"cloud"})", false},
      {"local and clean-up stay", TranscribeEngine::Local, true, R"({"language":"de"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig.change_settings([&](Settings& s) {
      s.transcribe_engine = c.engine;
      s.ai_cleanup = c.cleanup;
      // The options start on, so the patch that turns all three off really changes them, and with
      // them the clean-up flag.
      s.ai_remove_fillers = s.ai_smart_punctuation = s.ai_context_format = true;
    });
    // A capture for each case keeps the line of an earlier release from passing for this one.
    log::Capture lines;
    const int before = releases;
    // A refused patch would also release nothing and so look like a pass in the cases that expect
    // no release.
    ASSERT_FALSE(save(c.patch).starts_with("!"));
    EXPECT_EQ(releases - before, c.released ? 1 : 0);
    EXPECT_EQ(lines.contains(log::Level::Info, commands::kReleasingServerLine), c.released);
  }
}

// The patch would set off the login item, a reload and a language change at once. The missing
// folder has to stop the save before the first of them.
TEST_F(SettingsCommandsTest, WithoutADataFolderNothingChanges) {
  rig.desk.paths().set_data_dir(std::nullopt);
  const Settings before = rig.settings->get();
  EXPECT_EQ(save(R"({"startAtLogin":true,"hotkeys":["F13"],"language":"fr"})"), "!app data dir unavailable");
  EXPECT_EQ(rig.settings->get(), before);
  EXPECT_EQ(login_item_calls(), 0);
  EXPECT_EQ(reloads, 0);
}

}  // namespace
}  // namespace orvalquin::testing
