/*
 * Installs the logger on temporary folders and reads back what reached the log file, standard
 * error or a Capture. options() fixes the clock at 2026-03-09, which decides the file name that
 * file_text() reads. File records are queued, so drain() has to run before the file is read. The
 * process holds one logger at a time, so it is uninstalled after each test and, in the filter
 * table, after each case.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log.hpp"
#include "support/log_setup.hpp"
#include "support/test_env.hpp"
#include "support/time.hpp"

namespace orvalquin::log {
namespace {

namespace fs = std::filesystem;
using orvalquin::testing::read_text;
using orvalquin::testing::ScopedEnv;
using orvalquin::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

class LogSetup : public ::testing::Test {
 protected:
  // A logger left installed would make the next test's setup_logging fail. This runs before the
  // members are destroyed, so the logger is gone before its folder.
  void TearDown() override { testing_only::uninstall_logger(); }

  LogOptions options(bool to_stderr = false) const {
    return LogOptions{dir.path(), [] { return time::parse_rfc3339("2026-03-09T12:00:00Z").value(); }, std::nullopt,
                      to_stderr};
  }
  std::string file_text() const {
    drain();
    return read_text(dir / "orvalquin.log.2026-03-09");
  }

  TempDir dir;
  // Keeps a filter set in the developer's own environment from changing the results.
  ScopedEnv env{"ORVALQUIN_LOG", std::nullopt};
};

TEST_F(LogSetup, DefaultsInstallOnceIntoAPrivateStateFolderAndAnnounceIt) {
  // setup_logging() without options takes its folder from this variable, so the test stays out of
  // the real state folder.
  env.set("XDG_STATE_HOME", dir.path().string());
  ASSERT_TRUE(setup_logging().has_value());
  drain();

  const fs::path folder = dir / "Orvalquin";
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask drops the file-type bits of st_mode; 0700 leaves access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The default options use the real clock, so the file name follows today's UTC date and not the
  // fixture's fixed one.
  const auto today = folder / ("orvalquin.log." + time::utc_date(time::utc_now()));
  EXPECT_THAT(read_text(today),
              HasSubstr(" INFO orvalquin_lib: logging to " + folder.string() + "/orvalquin.log (daily-rotated)\n"));

  // The second call is refused although its options differ from the first.
  auto again = setup_logging(options());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().to_string(), "failed to set global default subscriber");
}

TEST_F(LogSetup, FilterComesFromTheVariableOrTheOptionElseTheDefault) {
  // When both are given the option wins: "trace" with "error" lets none of the four records
  // through, as even a warning ranks below error.
  const struct {
    std::optional<std::string> variable;
    std::optional<std::string> option;
    bool dictation_debug, hotkey_trace, other_debug, other_warn;
  } cases[] = {
      {std::nullopt, std::nullopt, true, true, false, true},
      {"warn", std::nullopt, false, false, false, true},
      {"loud", std::nullopt, true, true, false, true},  // does not parse: the default
      {"loud", "trace", true, true, true, true},
      {"trace", "error", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable.value_or("<unset>") + " / " + c.option.value_or("<none>"));
    // The clock is fixed, so each case would write to the same file name; a folder of its own
    // keeps earlier records out of the search.
    TempDir case_dir;
    ScopedEnv variable("ORVALQUIN_LOG", c.variable);
    LogOptions opts = options();
    opts.directory = case_dir.path();
    opts.filter_text = c.option;
    ASSERT_TRUE(setup_logging(opts).has_value());
    debug("orvalquin_lib::dictation", "dictation debug");
    trace("orvalquin_lib::raw_hotkey", "hotkey trace");
    debug("other_lib", "other debug");
    warn("other_lib", "other warn");
    drain();
    const auto text = read_text(case_dir / "orvalquin.log.2026-03-09");
    EXPECT_EQ(text.find("dictation debug") != std::string::npos, c.dictation_debug);
    EXPECT_EQ(text.find("hotkey trace") != std::string::npos, c.hotkey_trace);
    EXPECT_EQ(text.find("other debug") != std::string::npos, c.other_debug);
    EXPECT_EQ(text.find("other warn") != std::string::npos, c.other_warn);
    // Frees the place for the next case, whose setup_logging would otherwise fail.
    testing_only::uninstall_logger();
  }
}

TEST_F(LogSetup, StandardErrorIsColouredEvenWithNoColorAndTheFileNever) {
  env.set("NO_COLOR", "1");
  ASSERT_TRUE(setup_logging(options(/*to_stderr=*/true)).has_value());
  ::testing::internal::CaptureStderr();
  // Nothing is drained before the captured text is taken: the line has to be on standard error
  // when warn returns, while the file needs the drain in file_text().
  warn("orvalquin_lib::db", "careful {}", 1);
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_THAT(err, HasSubstr("\x1b[33m WARN\x1b[0m orvalquin_lib::db: careful 1\n"));
  const auto text = file_text();
  EXPECT_THAT(text, HasSubstr("Z  WARN orvalquin_lib::db: careful 1\n"));
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

TEST_F(LogSetup, UnopenableLogFileLeavesStandardErrorWithAWarning) {
  fs::create_directory(dir / "orvalquin.log.2026-03-09");  // a folder where the file should be
  // Has to exist before setup_logging, because the warning is logged during that call.
  Capture capture;
  ::testing::internal::CaptureStderr();
  // Losing the file is no failure of the set-up as long as standard error remains.
  ASSERT_TRUE(setup_logging(options(/*to_stderr=*/true)).has_value());
  info("orvalquin_lib", "still logging");
  drain();
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_TRUE(capture.contains(Level::Warn, "cannot open the log file in " + dir.path().string()));
  EXPECT_FALSE(capture.contains("(daily-rotated)"));
  EXPECT_THAT(err, HasSubstr("orvalquin.log.2026-03-09"));
  EXPECT_THAT(err, HasSubstr("orvalquin_lib: still logging\n"));
}

TEST_F(LogSetup, OrderlyExitWritesTheQueuedRecords) {
  constexpr int kRecords = 20'000;
  // The block runs in a child process that exits without calling drain(), so the exit itself has
  // to write out the queue. Status 2 tells a failed set-up from lost records.
  EXPECT_EXIT(
      {
        if (!setup_logging(options()).has_value()) std::exit(2);
        for (int i = 0; i < kRecords; ++i) info("orvalquin_lib::test", "record {}", i);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // The parent reads the file the child left behind: 20,000 records and the start-up line make
  // 20,001 line ends.
  const auto text = read_text(dir / "orvalquin.log.2026-03-09");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kRecords + 1);  // and the start-up line
  EXPECT_THAT(text, HasSubstr(": record 19999\n"));
}

}  // namespace
}  // namespace orvalquin::log
