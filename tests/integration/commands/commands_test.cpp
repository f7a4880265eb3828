// The application's command handler on the simulated desktop with a whole
// dictation setup: the real command table through the shell, a settings file
// write that fails for real, and saves, recordings and listener reloads running
// together from several threads.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "commands/settings_commands.hpp"
#include "integration/dictation/dictation_rig.hpp"
#include "support/log.hpp"
#include "unit/commands/command_calls.hpp"
#include "unit/commands/poller_starts.hpp"

namespace orvalquin::testing {
namespace {

namespace fs = std::filesystem;
using commands::Runs;

std::string text_of(std::expected<platform::CommandResult, runtime::RecvError> reply) {
  if (!reply) return "<no reply>";
  return *reply ? (*reply)->dump() : "!" + reply->error();
}

class ApplicationHandlerTest : public ::testing::Test {
 protected:
  ApplicationHandlerTest() {
    rig.desk.web_views().set_command_handler(commands::invoke_handler(rig.desk.platform()));
    // As if start-up's listener ran: saves that keep the keys start no real poller thread.
    rig.state->ptt_stop.replace(std::make_shared<std::atomic<bool>>(false));
  }
  std::string invoke(std::string name, std::string_view arguments = "{}") {
    return text_of(rig.desk.web_views().invoke(std::move(name), args(arguments)).recv_for(std::chrono::seconds(10)));
  }
  int login_item_calls() const {
    const auto journal = rig.desk.journal();
    return static_cast<int>(std::ranges::count_if(journal, [](const auto& e) { return e.starts_with("login-item:"); }));
  }

  log::Capture logs;
  DictationRig rig{RigOptions{.engine = TranscribeEngine::Local}};
};

TEST_F(ApplicationHandlerTest, ServesTheSettingsRecordingAndLocalComponentCommands) {
  EXPECT_EQ(invoke("foo"), "!Command foo not found");
  EXPECT_EQ(invoke("transform_text", R"({"action":"improve"})"), "!No text selected");

  const std::string saved = invoke(
      "save_settings", R"({"patch":{"language":"de","snippets":[{"trigger":"brb","expansion":"be right back"}]}})");
  EXPECT_EQ(saved, invoke("get_settings"));
  EXPECT_EQ(Settings::load(rig.dir.path()).value().language, "de");

  EXPECT_EQ(invoke("start_recording"), "null");
  EXPECT_TRUE(rig.engine->recording());
  EXPECT_EQ(invoke("stop_recording"), "null");
  EXPECT_FALSE(rig.engine->recording());
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(invoke("cancel_recording"), "null");

  EXPECT_EQ(invoke("local_model_status"), R"({"state":"notDownloaded"})");
  EXPECT_EQ(invoke("cancel_local_ai_model_download"), "null");

  // Clean-up through the local model switched off: the server is released.
  rig.change_settings([](Settings& s) { s.ai_cleanup = true; });
  EXPECT_FALSE(invoke("save_settings", R"({"patch":{"aiCleanup":false}})").starts_with("!"));
  EXPECT_TRUE(logs.contains(commands::kReleasingServerLine));
}

TEST_F(ApplicationHandlerTest, TriesTheKeptRecordingOfAFailedTranscriptionAgain) {
  EXPECT_EQ(invoke("retry_last_dictation"), "!There is no recording to try again.");
  rig.local.transcript = std::unexpected(TranscribeError::other(Error("whisper broke")));
  rig.dictate();
  ASSERT_TRUE(rig.settle());
  ASSERT_EQ(rig.retryable_errors(), std::vector<std::string>{"whisper broke"});

  rig.local.transcript = TranscribeResult{"second time lucky", "en"};
  EXPECT_EQ(invoke("retry_last_dictation"), "null");
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(rig.field(), "Second time lucky");
  EXPECT_EQ(rig.history().size(), 1u);
}

// A folder so deep that "settings.json" fits in a path but the temporary file
// next to it does not: the write fails the same way for every user, root included.
fs::path folder_too_deep_for_the_temporary_file(const fs::path& base) {
  constexpr std::size_t kPathMax = 4096;  // with the terminating zero
  const std::size_t temp_suffix = std::string_view("/.settings.json.tmp-XXXXXX").size();
  const std::size_t target = kPathMax - temp_suffix + 2;  // the temporary name is too long by two
  fs::path folder = base;
  while (folder.string().size() < target) {
    const std::size_t left = target - folder.string().size() - 1;
    folder /= std::string(std::min<std::size_t>(left, 200), 'd');
  }
  return folder;
}

TEST_F(ApplicationHandlerTest, ASaveWhoseWriteFailsLeavesSettingsAndFileAsTheyWere) {
  const fs::path deep = folder_too_deep_for_the_temporary_file(rig.dir.path());
  fs::create_directories(deep);
  const Settings before = rig.settings->get();
  write_text(deep / "settings.json", settings::serialize(before));
  rig.desk.paths().set_data_dir(deep);

  const std::string reply = invoke("save_settings", R"({"patch":{"language":"fr","startAtLogin":true}})");
  EXPECT_TRUE(reply.starts_with("!cannot create a temporary file in ")) << reply.substr(0, 80);
  EXPECT_TRUE(reply.ends_with("File name too long")) << reply.substr(reply.size() - 40);
  EXPECT_EQ(rig.settings->get(), before);
  EXPECT_EQ(read_text(deep / "settings.json"), settings::serialize(before));
  EXPECT_EQ(invoke("get_settings"), commands::to_json(commands::settings_dto(before)).dump());
  EXPECT_EQ(login_item_calls(), 0);

  // Nothing of the failed save was taken as done: saving it again where the file
  // can be written makes the login-item change too.
  rig.desk.paths().set_data_dir(rig.dir.path());
  EXPECT_FALSE(invoke("save_settings", R"({"patch":{"language":"fr","startAtLogin":true}})").starts_with("!"));
  EXPECT_TRUE(rig.desk.login_item().is_on());
  EXPECT_EQ(Settings::load(rig.dir.path()).value().language, "fr");
}

// ---------------------------------------------------------------------------

TEST(CommandsTogether, SavesRecordingsAndReloadsFromSeveralThreadsFinish) {
  log::Capture quiet;  // keeps the many lines of this test off the terminal
  DictationRig rig(RigOptions{.engine = TranscribeEngine::Local});
  PollerStarts starter;
  auto table = commands::application_commands();
  table.replace(commands::bind_command(
      "save_settings", Runs::Main,
      [&starter](platform::Platform& app, AppState& state, const commands::SettingsPatch& patch) {
        commands::SaveFollowUps follow_ups{
            .reload_listener =
                [&starter](platform::Platform& desk, const std::vector<std::string>& keys) {
                  return commands::reload_hotkey_listener(desk, keys, starter.fn());
                },
            .start_listener =
                [&starter](platform::Platform& desk, const std::vector<std::string>& keys) {
                  return commands::start_hotkey_listener(desk, keys, starter.fn());
                },
            .release_language_server = [] {},
        };
        return commands::save_settings_with(app, state, patch, follow_ups);
      },
      "patch"));
  rig.desk.web_views().set_command_handler(
      commands::Dispatcher::create(rig.desk.platform(), std::move(table))->handler());
  rig.backend.set_default(std::string(kTranscribePath), FakeReply::json(200, R"({"text":"from the cloud"})"));
  rig.backend.set_default(std::string(kCleanupPath), FakeReply::json(200, R"({"text":"From the cloud."})"));
  auto invoke = [&rig](std::string name, const std::string& arguments) {
    return text_of(rig.desk.web_views().invoke(std::move(name), args(arguments)).recv_for(std::chrono::seconds(30)));
  };

  constexpr int kRounds = 60;
  std::vector<std::future<std::vector<std::string>>> workers;
  // Each worker returns the replies it did not expect.
  workers.push_back(std::async(std::launch::async, [&] {
    std::vector<std::string> odd;
    for (int i = 0; i < kRounds; ++i) {
      const std::string patch =
          fmt::format(R"({{"hotkeys":{},"transcribeEngine":"{}","aiCleanup":{},"startAtLogin":{}}})",
                      i % 2 ? R"(["F13","RightAlt"])" : R"(["RightAlt"])", i % 3 ? "local" : "cloud",
                      i % 2 ? "true" : "false", i % 4 < 2 ? "true" : "false");
      auto reply = invoke("save_settings", fmt::format(R"({{"patch":{}}})", patch));
      if (reply.starts_with("!") || reply.starts_with("<")) odd.push_back(reply);
    }
    return odd;
  }));
  workers.push_back(std::async(std::launch::async, [&] {
    std::vector<std::string> odd;
    for (int i = 0; i < kRounds; ++i) {
      for (const char* name : {"start_recording", "stop_recording", "cancel_recording", "get_settings"}) {
        auto reply = invoke(name, "{}");
        if (reply.starts_with("!") || reply.starts_with("<")) odd.push_back(reply);
      }
    }
    return odd;
  }));
  workers.push_back(std::async(std::launch::async, [&] {
    std::vector<std::string> odd;
    for (int i = 0; i < kRounds; ++i) {
      auto reloaded = commands::reload_hotkey_listener(rig.desk.platform(), {i % 2 ? "F13" : "RightAlt"}, starter.fn());
      if (!reloaded) odd.push_back(reloaded.error().to_string());
    }
    return odd;
  }));
  workers.push_back(std::async(std::launch::async, [&] {
    // The poller's side: key presses and releases straight on the engine.
    for (int i = 0; i < kRounds; ++i) {
      rig.engine->start();
      rig.engine->stop();
    }
    return std::vector<std::string>{};
  }));

  for (auto& worker : workers) {
    if (worker.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      ADD_FAILURE() << "a worker did not finish: the commands are stuck";
      std::_Exit(1);  // the stuck threads hold the rig; nothing can be torn down
    }
    EXPECT_EQ(worker.get(), std::vector<std::string>{});
  }
  ASSERT_TRUE(rig.settle());

  // Exactly the last poller started may run; every other one was told to stop.
  const auto flags = starter.flags();
  const auto running = rig.state->ptt_stop.get();
  for (const auto& flag : flags) {
    if (flag != running) {
      EXPECT_TRUE(flag->load());
    }
  }
  if (running) {
    EXPECT_FALSE(running->load());
  }
  // The file holds what memory holds.
  EXPECT_EQ(Settings::load(rig.dir.path()).value(), rig.settings->get());
}

}  // namespace
}  // namespace orvalquin::testing
