// The shell's main loop on GTK: closures from other threads run on it in order,
// and a second launch of the application hands its command line to the running
// process and ends instead of starting a second copy.

#include <unistd.h>

#include <filesystem>
#include <numeric>

#include <gtest/gtest.h>

#include "e2e/support/e2e_desktop.hpp"

namespace orvalquin::e2e {
namespace {

TEST(ShellE2e, ClosuresFromOtherThreadsRunOnTheLoopInOrder) {
  REQUIRE_DESKTOP();
  auto& shell = desktop().backend->loop();
  EXPECT_FALSE(shell.on_main_thread());
  auto order = std::make_shared<runtime::Guarded<std::vector<int>>>();
  std::vector<runtime::Receiver<bool>> replies;
  for (int i = 0; i < 20; ++i) {
    auto rx = runtime::run_on_main(shell, [order, i, &shell] {
      order->with([&](auto& v) { v.push_back(i); });
      return shell.on_main_thread();
    });
    ASSERT_TRUE(rx);
    replies.push_back(std::move(*rx));
  }
  for (auto& rx : replies) {
    auto on_main_thread = rx.recv_for(5s);
    ASSERT_TRUE(on_main_thread);
    EXPECT_TRUE(*on_main_thread);
  }
  std::vector<int> expected(20);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order->get(), expected);
}

// The second launch is a program of its own (shell_second_launch): run as a test
// of this program, it could only ever have skipped.
TEST(ShellE2e, ASecondLaunchHandsItsCommandLineToTheRunningShell) {
  REQUIRE_DESKTOP();
  testing::TempDir folder;
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  auto status = desktop().session->run(std::filesystem::path(ORVALQUIN_TEST_PROGRAM_DIR) / "shell_second_launch",
                                       {std::string(kShellId), "--autostart", "orvalquin://auth?code=abc"}, 20s);
  std::filesystem::current_path(here);
  ASSERT_TRUE(status) << status.error().to_string();
  EXPECT_TRUE(status->success()) << status->to_string();

  ASSERT_TRUE(eventually([] { return !desktop().second_launches.get().empty(); }));
  EXPECT_EQ(desktop().second_launches.get().front(),
            (std::vector<std::string>{"--autostart", "orvalquin://auth?code=abc"}));
  EXPECT_EQ(desktop().second_launch_dirs.get().front(), folder.path().string());
}

}  // namespace
}  // namespace orvalquin::e2e
