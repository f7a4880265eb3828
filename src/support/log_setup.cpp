#include "support/log_setup.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "support/paths.hpp"

namespace orvalquin::log {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "orvalquin_lib";

std::atomic<const detail::Outputs*> g_outputs{nullptr};
std::mutex g_setup_mutex;
// The writer thread exists only in the process that installed the logger; a forked
// child that calls exit() must not wait for it.
std::atomic<pid_t> g_writer_pid{0};

// Opens the file output, or says why there is none. Records may quote what the
// user dictated: a folder that fails the private-folder check (another user's, a
// link, a no-home fallback somebody else could have prepared) gets no file.
Result<std::unique_ptr<FileWriter>> open_file_output(const fs::path& directory,
                                                     const std::function<time::UtcTime()>& clock) {
  OQ_TRY(paths::ensure_private_dir(directory));
  return FileWriter::start(FileWriterOptions{directory, clock, kQueueCapacity, {}});
}

}  // namespace

namespace detail {
const Outputs* installed_outputs() noexcept { return g_outputs.load(std::memory_order_acquire); }
}  // namespace detail

Status setup_logging() { return setup_logging(LogOptions{}); }

Status setup_logging(const LogOptions& options) {
  std::lock_guard lock(g_setup_mutex);
  if (detail::installed_outputs() != nullptr) return fail("failed to set global default subscriber");

  const fs::path directory = options.directory.empty() ? paths::log_dir() : options.directory;
  auto outputs = std::make_unique<detail::Outputs>();
  outputs->filter = options.filter_text ? Filter::from_setting(options.filter_text) : Filter::from_environment();
  outputs->to_stderr = options.to_stderr;
  outputs->clock = options.clock ? options.clock : time::utc_now;
  auto file = open_file_output(directory, outputs->clock);
  if (file) outputs->file = std::move(*file);

  g_writer_pid.store(::getpid(), std::memory_order_relaxed);
  g_outputs.store(outputs.release(), std::memory_order_release);

  static std::once_flag exit_hook;
  std::call_once(exit_hook, [] { std::atexit([] { drain(); }); });

  if (!file) {
    // Dictation works without a log file; refusing to start over it would not help the user.
    warn(kTarget, "cannot open the log file in {}: {}; logging to standard error only", directory.string(),
         file.error().to_string());
    return ok();
  }
  info(kTarget, "logging to {}/orvalquin.log (daily-rotated)", directory.string());
  return ok();
}

void drain(std::chrono::milliseconds max_wait) {
  if (::getpid() != g_writer_pid.load(std::memory_order_relaxed)) return;
  if (const auto* outputs = detail::installed_outputs(); outputs != nullptr && outputs->file) {
    outputs->file->drain(max_wait);
  }
}

void end_process(int code) {
  info(kTarget, "exiting with code {}", code);
  drain();
  std::fflush(nullptr);
  std::_Exit(code);
}

namespace testing_only {

void uninstall_logger() {
  std::lock_guard lock(g_setup_mutex);
  const auto* outputs = g_outputs.exchange(nullptr, std::memory_order_acq_rel);
  if (outputs == nullptr) return;
  // Stopped but not freed: a record racing with this call may still hold the pointer.
  if (outputs->file) outputs->file->stop();
  // Kept reachable, so that the leak checker tells this deliberate retention from a leak.
  static auto* const retired = new std::vector<const detail::Outputs*>;
  retired->push_back(outputs);
}

}  // namespace testing_only

}  // namespace orvalquin::log
