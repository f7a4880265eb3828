#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "speech/cleanup_local.hpp"
#include "support/child_process.hpp"
#include "support/log.hpp"
#include "unit/speech/llama_fake_fixture.hpp"

namespace orvalquin::cleanup_local {
namespace {

using namespace fake;
using testing::TempDir;
using testing::write_text;

void make_executable(const fs::path& path) {
  write_text(path, "#!/bin/sh\n");
  fs::permissions(path, fs::perms::owner_all);
}

// ---------------------------------------------------------------------------
// Finding the program

TEST(LlamaServerPath, SearchesRuntimeThenPathThenFixedPlaces) {
  TempDir dir;
  const fs::path data = dir / "data";
  const fs::path runtime = data / "runtime" / "llama-cpp" / "llama-server";
  fs::create_directories(runtime.parent_path());
  write_text(runtime, "x");  // our own download need not be marked executable yet
  fs::create_directories(dir / "not-exec");
  write_text(dir / "not-exec" / "llama-server", "x");
  fs::create_directories(dir / "exec");
  make_executable(dir / "exec" / "llama-server");
  fs::create_directories(dir / "a-folder" / "llama-server");
  write_text(dir / "fixed", "x");

  const std::string path_env =
      fmt::format("{}:{}:{}", (dir / "a-folder").string(), (dir / "not-exec").string(), (dir / "exec").string());
  const std::vector<fs::path> fixed = {dir / "missing", dir / "fixed"};
  const std::vector<fs::path> no_fixed;

  const struct {
    const char* name;
    std::optional<fs::path> app_data;
    std::string path_env;
    const std::vector<fs::path>& fixed;
    std::optional<fs::path> found;
  } cases[] = {
      {"own runtime first", data, path_env, fixed, runtime},
      {"no app data: PATH, skipping folders and files we cannot run", std::nullopt, path_env, fixed,
       dir / "exec" / "llama-server"},
      {"app data without a runtime", dir / "elsewhere", path_env, fixed, dir / "exec" / "llama-server"},
      {"then the fixed places, the first that exists", std::nullopt, "", fixed, dir / "fixed"},
      {"empty PATH entries are not the current folder", std::nullopt, "::", no_fixed, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_llama_server(c.app_data, c.path_env, c.fixed), c.found) << c.name;
}

TEST(CleanupLocalFiles, PresenceMeansANonEmptyRegularFile) {
  TempDir dir;
  const fs::path& data = dir.path();
  const fs::path model = model_path(data);
  EXPECT_EQ(model, data / "models" / "granite-4.0-h-micro-q4_k_m.gguf");
  const fs::path program = data / "runtime" / "llama-cpp" / "llama-server";
  fs::create_directories(model.parent_path());
  fs::create_directories(program.parent_path());

  EXPECT_FALSE(model_is_present(data));
  write_text(model, "");
  EXPECT_FALSE(model_is_present(data));
  write_text(dir / "real.gguf", "GGUF");
  fs::remove(model);
  fs::create_symlink(dir / "real.gguf", model);
  EXPECT_TRUE(model_is_present(data));

  fs::create_directory(program);
  EXPECT_FALSE(runtime_is_present(data));
  fs::remove(program);
  write_text(program, "ELF");
  EXPECT_TRUE(runtime_is_present(data));
}

TEST(CleanupLocalFiles, LegacyModelsAreRemovedAndNothingElse) {
  log::Capture capture;
  TempDir dir;
  const fs::path models = dir / "models";
  fs::create_directories(models);
  write_text(models / "qwen2.5-3b-instruct-q4_k_m.gguf", "old");
  write_text(models / "llama-3.2-3b-instruct-q4_k_m.gguf", "old");
  fs::create_directory(models / "phi-3.5-mini-instruct-q4_k_m.gguf");  // not a file: left alone
  write_text(model_path(dir.path()), "current");
  write_text(models / "notes.txt", "mine");

  remove_legacy_files(dir.path());

  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(models)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"granite-4.0-h-micro-q4_k_m.gguf", "notes.txt",
                                            "phi-3.5-mini-instruct-q4_k_m.gguf"}));
  EXPECT_TRUE(capture.contains(log::Level::Info,
                               fmt::format(kLegacyRemovedLine, (models / "qwen2.5-3b-instruct-q4_k_m.gguf").string())));
  remove_legacy_files(dir / "no-such-folder");
}

// ---------------------------------------------------------------------------
// Servers left behind by an earlier run

TEST(OrphanFilter, OnlyOurUsersServersOfOurModel) {
  const fs::path model = "/home/u/.local/share/orvalquin/models/granite-4.0-h-micro-q4_k_m.gguf";
  const std::string m = model.string();
  constexpr pid_t self = 500;
  constexpr uid_t me = 1000;
  const std::vector<ProcessEntry> table = {
      {101, 1, me, {"/home/u/.local/share/orvalquin/runtime/llama-cpp/llama-server", "--model", m, "--port", "1"}},
      {102, 77, me, {"llama-server", "--port", "1", "--model", m}},
      {103, 1, 1001, {"/usr/bin/llama-server", "--model", m}},         // another user's
      {self, 1, me, {"/usr/bin/llama-server", "--model", m}},          // this process
      {105, self, me, {"/usr/bin/llama-server", "--model", m}},        // our own live child
      {106, 1, me, {"/usr/bin/llama-server", "--model", m + ".bak"}},  // the path only as a prefix
      {107, 1, me, {"/usr/bin/llama-server", "--model", "/other/model.gguf"}},
      {108, 1, me, {"vim", m, "llama-server.txt"}},  // both words, but an editor
      {109, 1, me, {"/usr/bin/llama-server-wrapper", "--model", m}},
      {110, 1, me, {"/usr/bin/llama-server", m, "--model"}},  // no path after --model
      {111, 1, me, {"tail", "-f", "/tmp/llama-server --model " + m}},
      {112, 1, me, {}},
  };
  EXPECT_EQ(find_orphans(table, model, self, me), (std::vector<pid_t>{101, 102}));
}

class OrphanKill : public FakeLlamaTest {
 protected:
  // Starts the fake server through a shell that exits at once, so the server is
  // left without its parent, as after a quit; returns its process id.
  pid_t leave_orphan(const fs::path& model) {
    const std::size_t before = starts();
    auto shell = child_process::Child::spawn(
        "/bin/sh", {"-c", R"("$0" --model "$1" --port 0 --host 127.0.0.1 &)", program().string(), model.string()});
    EXPECT_TRUE(shell);
    if (!shell) return -1;
    EXPECT_TRUE(shell->wait());
    EXPECT_TRUE(eventually([&] { return starts() > before; }));
    return events("start").back()["pid"].get<pid_t>();
  }
};

TEST_F(OrphanKill, EndsTheServersOfOurModelOnly) {
  log::Capture capture;
  const pid_t ours = leave_orphan(default_model());
  const pid_t other = leave_orphan(model("other.gguf"));
  ASSERT_GT(ours, 0);
  ASSERT_GT(other, 0);

  kill_orphan_servers(app_data());

  EXPECT_TRUE(eventually([&] { return process_ended(ours); }));
  EXPECT_TRUE(capture.contains(log::Level::Info, fmt::format(kOrphanKilledLine, ours)));
  EXPECT_TRUE(process_alive(other));
  ::kill(other, SIGKILL);
}

}  // namespace
}  // namespace orvalquin::cleanup_local
