// transform_text on the local route with the real `llama-server` and the tiny
// random-weight model (scripts/build-llama-server). That model is rigged to close
// its JSON string at once, so its text is always empty: the command must find the
// model and the program under the application data folder, have the server
// answer, read the empty text out of the answer and refuse it, leaving the
// selection as it was.

#include <filesystem>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "app/db.hpp"
#include "commands/selection_transform.hpp"
#include "dictation/dictation.hpp"
#include "fakes/real_llama.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "speech/cleanup_local.hpp"
#include "support/http.hpp"
#include "support/log.hpp"
#include "support/log_lines.hpp"
#include "support/test_env.hpp"

namespace orvalquin::testing {
namespace {

namespace fs = std::filesystem;

TEST(LocalTransformReal, TheRealServerAnswersAndItsEmptyTextIsRefused) {
  const RealLlama real = locate_real_llama();
  // Missing files are a broken setup, never a reason to skip.
  ASSERT_TRUE(real.present()) << real.missing_message();
  // One compute thread: ggml's threads spin-wait for each other on a busy machine.
  ScopedEnv env("LLAMA_ARG_THREADS", "1");
  TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directories(data / "runtime" / "llama-cpp");
  fs::create_directories(data / "models");
  fs::create_symlink(real.server, data / "runtime" / "llama-cpp" / "llama-server");
  fs::create_symlink(real.model, cleanup_local::model_path(data));

  sim::SimDesktop desk;
  desk.paths().set_data_dir(data);
  desk.add_app({.pid = 501,
                .bundle_id = "org.example.Editor",
                .window_title = "notes.txt",
                .focused = sim::SimElement{
                    .role = "AXTextArea", .value = "Dear team, this is a draft.", .selected_text = "this is a draft"}});
  desk.set_frontmost(501);
  Settings initial;
  initial.transcribe_engine = TranscribeEngine::Local;
  auto settings = std::make_shared<SharedSettings>(initial);
  auto db = Db::open(dir / "orvalquin.sqlite");
  ASSERT_TRUE(db) << db.error().to_string();
  auto engine = DictationEngine::create(desk.platform(), settings, *db);  // the real local steps
  AppState state("http://127.0.0.1:9", engine, settings, *db,
                 std::make_shared<http::Client>(http::Client::create().value()));
  state.auth_token.replace(std::string("access-local"));

  log::Capture capture;
  auto outcome = commands::transform_text(desk.platform(), state, {"translate", "de"});
  cleanup_local::invalidate_cache();
  EXPECT_TRUE(capture.contains(testing::lead(cleanup_local::kSpawningLine)));
  EXPECT_TRUE(capture.contains(log::Level::Info, fmt::format(commands::kLocalTransformLine, "translate", 15)));
  EXPECT_TRUE(capture.contains(log::Level::Info, testing::lead(commands::kLocalCompletedLine)));
  EXPECT_TRUE(capture.contains(log::Level::Info, fmt::format(commands::kParsedResultLine, 0)));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "Transform returned empty text");
  EXPECT_EQ(desk.focused(501)->value, "Dear team, this is a draft.");
  EXPECT_TRUE(engine->shutdown(std::chrono::seconds(5)));
}

}  // namespace
}  // namespace orvalquin::testing
