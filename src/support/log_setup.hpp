#pragma once
// Installing the process-wide logger: the filter, the standard-error output and
// the daily file output, once, as the very first step of start-up.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/error.hpp"
#include "support/log.hpp"
#include "support/log_file.hpp"
#include "support/log_filter.hpp"
#include "support/time.hpp"

namespace orvalquin::log {

struct LogOptions {
  std::filesystem::path directory;         // empty = paths::log_dir()
  std::function<time::UtcTime()> clock;    // empty = system clock
  std::optional<std::string> filter_text;  // empty = read ORVALQUIN_LOG
  bool to_stderr = true;
};

// Installs the filter and both outputs once and logs
// "logging to {}/orvalquin.log (daily-rotated)". When the log file cannot be
// opened, logging goes on to standard error only, with a warning saying why.
// A second call fails with "failed to set global default subscriber".
Status setup_logging();  // defaults: paths::log_dir(), system clock, ORVALQUIN_LOG
Status setup_logging(const LogOptions& options);

// Waits for the queued records to reach the file while the writer makes progress,
// giving up after max_wait without any (a stuck disk). Runs by itself
// at an orderly exit, so the last lines before exit() are kept.
void drain(std::chrono::milliseconds max_wait = std::chrono::seconds(1));

// Ends the process with `code` after logging "exiting with code {code}" and
// draining the log, without running destructors or exit handlers under threads
// that still run. Every way out of the application ends here.
[[noreturn]] void end_process(int code);

namespace detail {

// What setup_logging installs. Once published it is never freed: any thread may
// be using it at any time.
struct Outputs {
  Filter filter;
  bool to_stderr = true;
  std::function<time::UtcTime()> clock;
  std::unique_ptr<FileWriter> file;  // none when the file could not be opened
};

// The installed outputs, or none before setup_logging.
const Outputs* installed_outputs() noexcept;

}  // namespace detail

namespace testing_only {

// FOR TESTS ONLY. Removes the installed logger, writing its queued records and
// ending its writer thread, so that a test can install another. The application
// never calls this: its logger lives until the process ends. No other thread may
// be logging while it runs.
void uninstall_logger();

}  // namespace testing_only

}  // namespace orvalquin::log
