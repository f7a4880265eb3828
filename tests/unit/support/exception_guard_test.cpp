#include "support/exception_guard.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/log.hpp"

namespace orvalquin::exception_guard {
namespace {

std::vector<std::string> guard_errors(const log::Capture& capture) {
  std::vector<std::string> out;
  for (const auto& r : capture.records()) {
    if (r.target == kLogTarget && r.level == log::Level::Error) out.push_back(r.message);
  }
  return out;
}

std::size_t install_lines(const log::Capture& capture) {
  std::size_t n = 0;
  for (const auto& m : capture.messages()) n += m == kInstalledLine;
  return n;
}

// The install is once per process, so this runs in a fresh process of its own.
void install_concurrently() {
  log::Capture capture;
  std::latch go(4);
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      go.arrive_and_wait();
      install_uncaught_handler();
    });
  }
  for (auto& t : threads) t.join();
  install_uncaught_handler();
  std::exit(install_lines(capture) == 1 ? 0 : 3);
}

TEST(ExceptionGuardDeathTest, InstallHappensOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(install_concurrently(), ::testing::ExitedWithCode(0), "");
}

TEST(ExceptionGuard, TurnsEveryFailureOfTheBodyIntoALoggedAbsence) {
  install_uncaught_handler();
  struct Case {
    const char* name;
    std::function<int()> body;
    std::optional<int> result;
    std::string error;          // what the caller is told instead of a result
    std::string logged_prefix;  // empty: nothing logged
    std::string logged_suffix;
  };
  const Case cases[] = {
      {"value", [] { return 42; }, 42, "", "", ""},
      {"std exception", []() -> int { throw std::out_of_range("index 7 past the end"); }, std::nullopt,
       "index 7 past the end",
       fmt::format("[selection_tracker] {}: name=std::out_of_range reason=index 7 past the end\nstack:\n",
                   kExceptionCaught),
       ""},
      {"thrown non-exception", []() -> int { throw 5; }, std::nullopt, std::string(kNonStringPayload),
       "[selection_tracker] panic caught in guarded call: <non-string panic payload>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::Capture capture;
    const auto got = run_guarded("selection_tracker", c.body);
    EXPECT_EQ(got ? std::optional<int>(*got) : std::nullopt, c.result);
    if (!got) {
      EXPECT_EQ(got.error().to_string(), c.error);
    }
    auto errors = guard_errors(capture);
    if (c.logged_prefix.empty()) {
      EXPECT_TRUE(errors.empty());
      continue;
    }
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_TRUE(errors[0].starts_with(c.logged_prefix)) << errors[0];
    EXPECT_TRUE(errors[0].ends_with(c.logged_suffix)) << errors[0];
  }
}

TEST(ExceptionGuard, VoidBodiesReportWhetherTheyCompleted) {
  EXPECT_EQ(run_guarded("clipboard_restore", [] {}), true);
  EXPECT_FALSE(run_guarded("clipboard_restore", [] { throw std::runtime_error("x"); }).has_value());
}

TEST(ExceptionGuard, DescriptionsOfMissingOrBrokenText) {
  EXPECT_EQ(describe_exception(nullptr).name, "<null>");
  EXPECT_EQ(describe_exception(nullptr).reason, "<null>");
  EXPECT_EQ(describe_exception(nullptr).stack, "");
  EXPECT_EQ(exception_message(nullptr), "<null>");
  EXPECT_EQ(exception_message(""), "<no utf8>");
  EXPECT_EQ(exception_message("caf\xc3\xa9 \xff!"), "caf\xc3\xa9 \xef\xbf\xbd!");
}

TEST(ExceptionGuardDeathTest, AnUncaughtExceptionIsReportedBeforeTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        install_uncaught_handler();
        std::thread([] { throw std::invalid_argument("nobody catches this"); }).join();
      },
      fmt::format("{} name=std::invalid_argument reason=nobody catches this", kUncaughtException));
}

}  // namespace
}  // namespace orvalquin::exception_guard
