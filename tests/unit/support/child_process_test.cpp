#include "support/child_process.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace orvalquin::child_process {
namespace {

using namespace std::chrono_literals;

// Lines handed over by a reader thread.
class Lines {
 public:
  std::function<void(std::string_view)> sink() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    };
  }
  // The lines once there are `n` of them (or whatever came within 10 s).
  std::vector<std::string> wait_for(std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (lines_.size() >= n || std::chrono::steady_clock::now() > deadline) return lines_;
      }
      std::this_thread::sleep_for(2ms);
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

Result<Child> shell(const std::string& script) { return Child::spawn("/bin/sh", {"-c", script}); }

TEST(ChildProcess, ReportsHowTheChildEnded) {
  const struct {
    std::string script;
    std::string wording;
    bool success;
  } cases[] = {
      {"exit 0", "exit status: 0", true},
      {"exit 3", "exit status: 3", false},
      {"kill -9 $$", "signal: 9 (SIGKILL)", false},
      {"kill -TERM $$", "signal: 15 (SIGTERM)", false},
  };
  for (const auto& c : cases) {
    auto child = shell(c.script);
    ASSERT_TRUE(child) << child.error().to_string();
    auto status = child->wait();
    ASSERT_TRUE(status) << c.script;
    EXPECT_EQ(status->to_string(), c.wording);
    EXPECT_EQ(status->success(), c.success) << c.script;
  }
}

TEST(ChildProcess, InheritsOnlyTheStandardStreamsAndDefaultSignals) {
  // What a careless spawn hands down: a descriptor without close-on-exec, an
  // ignored SIGPIPE and a blocked signal.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ::sigaction(SIGPIPE, &ignore, &previous);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigset_t previous_mask;
  ::pthread_sigmask(SIG_BLOCK, &usr1, &previous_mask);

  auto child = Child::spawn("/bin/sleep", {"30"}, Stderr::Pipe);
  ::close(leaky);
  ::sigaction(SIGPIPE, &previous, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  ASSERT_TRUE(child) << child.error().to_string();

  // The spawn returns once the program runs: look at it from outside. While it
  // starts, the program may hold a file of its own for a moment (its locale
  // data), so the descriptors are read until only the inherited ones are left;
  // a descriptor we leaked would stay and fail the count.
  const std::filesystem::path proc = "/proc/" + std::to_string(child->pid());
  const auto open_descriptors = [&] {
    std::map<int, std::string> fds;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(proc / "fd", ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code gone;
      const auto target = std::filesystem::read_symlink(it->path(), gone);
      if (!gone) fds[std::stoi(it->path().filename().string())] = target.string();
    }
    return fds;
  };
  std::map<int, std::string> fds = open_descriptors();
  for (const auto deadline = std::chrono::steady_clock::now() + 10s;
       fds.size() != 3 && std::chrono::steady_clock::now() < deadline; fds = open_descriptors()) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(fds.size(), 3U);
  EXPECT_EQ(fds[0], "/dev/null");
  EXPECT_EQ(fds[1], "/dev/null");
  EXPECT_TRUE(fds[2].starts_with("pipe:")) << fds[2];

  std::map<std::string, unsigned long long> masks;
  std::ifstream status(proc / "status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Sig")) masks[line.substr(0, line.find(':'))] = std::stoull(line.substr(8), nullptr, 16);
  EXPECT_EQ(masks["SigBlk"], 0U);
  // glibc keeps its own two real-time signals ignored in a spawned child; every
  // standard signal must be back at its default.
  EXPECT_EQ(masks["SigIgn"] & ((1ULL << 31) - 1), 0U);
}

TEST(ChildProcess, TryWaitKillAndWait) {
  auto child = Child::spawn("/bin/sleep", {"30"});
  ASSERT_TRUE(child) << child.error().to_string();
  auto running = child->try_wait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->has_value());

  ASSERT_TRUE(child->kill());
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->to_string(), "signal: 9 (SIGKILL)");
  // Reaped: the status stays, and the id (perhaps someone else's by now) is never signalled.
  EXPECT_EQ(child->try_wait()->value().raw, status->raw);
  EXPECT_FALSE(child->kill());
}

TEST(ChildProcess, DroppingARunningChildKillsAndReapsIt) {
  pid_t pid = -1;
  {
    auto child = Child::spawn("/bin/sleep", {"30"});
    ASSERT_TRUE(child) << child.error().to_string();
    pid = child->pid();
    Child moved = std::move(*child);  // the moved-from one owns nothing
  }
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));  // not even a zombie
}

TEST(ChildProcess, AProgramThatCannotRunIsAnError) {
  auto child = Child::spawn("/no/such/program", {});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().to_string(), "posix_spawn: No such file or directory");
}

TEST(ChildProcess, ReadsLinesThroughBadBytesAndSplitsUnfinishedOnes) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  Lines lines;
  ASSERT_TRUE(read_lines_detached(UniqueFd(fds[0]), "test-reader", lines.sink(), 8));
  const std::string input =
      "one\r\n"
      "t\xFFo\n"
      "aaaaaaa\xC3\xA9"  // an unfinished line of 10 bytes: cut before the é, not inside it
      "b";
  ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);
  EXPECT_EQ(lines.wait_for(4), (std::vector<std::string>{"one", "t\xEF\xBF\xBDo", "aaaaaaa",
                                                         "\xC3\xA9"
                                                         "b"}));
}

TEST(ChildProcess, TheGivenVariablesReachTheChildAloneAndReplaceOurs) {
  testing::ScopedEnv env;
  env.set("OQ_CHILD_TEST_KEPT", "ours").set("OQ_CHILD_TEST_REPLACED", "ours").set("OQ_CHILD_TEST_NEW", std::nullopt);
  auto child =
      Child::spawn("/bin/sh", {"-c", R"(echo "$OQ_CHILD_TEST_KEPT $OQ_CHILD_TEST_REPLACED $OQ_CHILD_TEST_NEW" >&2)"},
                   Stderr::Pipe, {{"OQ_CHILD_TEST_REPLACED", "given"}, {"OQ_CHILD_TEST_NEW", "new value"}});
  ASSERT_TRUE(child) << child.error().to_string();
  Lines lines;
  ASSERT_TRUE(read_lines_detached(child->take_stderr(), "test-reader", lines.sink()));
  EXPECT_EQ(lines.wait_for(1), (std::vector<std::string>{"ours given new value"}));
  EXPECT_STREQ(::getenv("OQ_CHILD_TEST_REPLACED"), "ours");
  EXPECT_EQ(::getenv("OQ_CHILD_TEST_NEW"), nullptr);
}

}  // namespace
}  // namespace orvalquin::child_process
