// The local-component commands bound to the speech modules' real paths and caches.

#include "commands/local_component_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/sim/sim_desktop.hpp"
#include "support/test_env.hpp"

namespace orvalquin::testing {
namespace {

namespace fs = std::filesystem;
using platform::Json;

// Puts tiny files at the paths where the commands look for the two models and checks that the
// status follows the file: absent, present with its size, and absent again after a delete.
TEST(LocalComponentCommands, LookWhereTheSpeechModulesKeepTheirModels) {
  TempDir data;
  sim::SimDesktop desk;
  desk.paths().set_data_dir(data.path());
  EXPECT_EQ(local_components::local_model_status(desk.platform()), (Json{{"state", "notDownloaded"}}));
  fs::create_directories(data / "models");
  // Five bytes here and three in the next file: the different sizes show that each status reads
  // its own file. Presence and size are enough for `ready`, as the content is no valid model.
  write_text(data / "models/ggml-large-v3-turbo-q4_k.bin", "12345");
  write_text(data / "models/granite-4.0-h-micro-q4_k_m.gguf", "123");
  EXPECT_EQ(local_components::local_model_status(desk.platform()), (Json{{"state", "ready"}, {"sizeBytes", 5}}));
  EXPECT_EQ(local_components::local_ai_model_status(desk.platform()), (Json{{"state", "ready"}, {"sizeBytes", 3}}));
  local_components::cancel_local_model_download();  // nothing runs: no effect
  ASSERT_TRUE(local_components::delete_local_ai_model(desk.platform()).has_value());
  EXPECT_EQ(local_components::local_ai_model_status(desk.platform()), (Json{{"state", "notDownloaded"}}));
}

}  // namespace
}  // namespace orvalquin::testing
