// The real `llama-server`, built from the pinned llama.cpp source by
// scripts/build-llama-server, with the tiny random-weight model it generates.
// The answers are noise; what is checked is that the program starts with our
// arguments, answers our requests, and is reused.

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/real_llama.hpp"
#include "speech/cleanup_local.hpp"
#include "support/log.hpp"
#include "support/log_lines.hpp"
#include "support/test_env.hpp"

namespace orvalquin::cleanup_local {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::size_t count(const log::Capture& capture, std::string_view text) {
  std::size_t n = 0;
  for (const auto& message : capture.messages()) n += message.find(text) != std::string::npos ? 1 : 0;
  return n;
}

bool logged_by_server(const log::Capture& capture) {
  for (const auto& record : capture.records())
    if (record.target == kServerLogTarget) return true;
  return false;
}

class LlamaServerReal : public ::testing::Test {
 protected:
  void SetUp() override {
    const testing::RealLlama real = testing::locate_real_llama();
    // Missing files are a broken setup, never a reason to skip.
    ASSERT_TRUE(real.present()) << real.missing_message();
    // One compute thread is plenty for the tiny model, and ggml's threads wait for
    // each other spinning: on a machine busy with other tests, one that loses its
    // CPU holds up the rest, turning a second's work into half a minute.
    env_.set("LLAMA_ARG_THREADS", "1");
    fs::create_directories(data() / "runtime" / "llama-cpp");
    fs::create_directories(data() / "models");
    fs::create_symlink(real.server, data() / "runtime" / "llama-cpp" / "llama-server");
    fs::create_symlink(real.model, model_path(data()));
  }

  [[nodiscard]] fs::path data() const { return dir_.path() / "data"; }

  testing::TempDir dir_;
  testing::ScopedEnv env_;
};

TEST_F(LlamaServerReal, CleansUpAndTransformsWithOneServer) {
  log::Capture capture;
  ServerSlot slot;
  const fs::path model = model_path(data());

  auto cleaned = cleanup(model, "so um this is a test of the dictation", std::nullopt, {"Orvalquin"}, slot);
  ASSERT_TRUE(cleaned) << cleaned.error().to_string();
  const auto pid = slot.server_pid();
  ASSERT_TRUE(pid);

  auto improved = transform(model, "improve", "this text could be better", std::nullopt, std::nullopt, slot);
  ASSERT_TRUE(improved) << improved.error().to_string();
  EXPECT_EQ(slot.server_pid(), pid);
  EXPECT_EQ(count(capture, testing::lead(kSpawningLine)), 1U);
  EXPECT_EQ(count(capture, testing::lead(kHealthReadyLine)), 1U);
  // The real server took our warm-up request as well.
  EXPECT_EQ(count(capture, kWarmupTookLine), 1U);
  EXPECT_FALSE(capture.contains(log::Level::Warn, kWarmupFailedLine));

  // Whatever the server wrote to its error output is in our log, under its own target.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!logged_by_server(capture) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(logged_by_server(capture));
}

TEST_F(LlamaServerReal, PrewarmedServerIsTheOneThatAnswers) {
  ServerSlot slot;
  ASSERT_TRUE(prewarm(data(), slot).recv());
  const auto pid = slot.server_pid();
  ASSERT_TRUE(pid);

  auto translated = transform(model_path(data()), "custom", "good morning", std::nullopt, "make it shorter", slot);
  ASSERT_TRUE(translated) << translated.error().to_string();
  EXPECT_EQ(slot.server_pid(), pid);

  slot.invalidate();
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(*pid)));
}

}  // namespace
}  // namespace orvalquin::cleanup_local
