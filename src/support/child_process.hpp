#pragma once
// Child processes that inherit nothing of ours: standard input and output on the
// null device, standard error either on the null device or on a pipe that the
// caller reads, and every other descriptor of this process closed in the child
// (ours are close-on-exec as well, so a child started by any other path cannot
// keep them either). Signal dispositions and the signal mask are reset to the
// defaults, since an ignored SIGPIPE would otherwise be inherited.
//
// A Child is reaped exactly once: by wait, by a try_wait that saw it exit, or by
// its destructor, which kills a child still running. After reaping, its process
// id is never signalled again (it may already belong to someone else).

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.hpp"

namespace orvalquin::child_process {

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// How a child ended, as waitpid reported it.
struct ExitStatus {
  int raw = 0;

  [[nodiscard]] bool exited() const;
  [[nodiscard]] int code() const;  // meaningful when exited()
  [[nodiscard]] bool signalled() const;
  [[nodiscard]] int signal() const;  // meaningful when signalled()
  [[nodiscard]] bool success() const { return exited() && code() == 0; }
  // "exit status: 1", "signal: 9 (SIGKILL)".
  [[nodiscard]] std::string to_string() const;
};

enum class Stderr { Null, Pipe };

class Child {
 public:
  // Starts `program` (a path, not looked up in PATH) with `args` (argv[1..]).
  // With Stderr::Pipe the read end of the child's standard error is available
  // through take_stderr.
  // `environment` adds variables to (or replaces them in) ours for the child
  // alone: a secret passed this way is not visible in the process table the
  // way an argument is.
  static Result<Child> spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                             Stderr stderr_mode = Stderr::Null,
                             const std::vector<std::pair<std::string, std::string>>& environment = {});

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills and reaps a child that is still running.
  ~Child();

  [[nodiscard]] pid_t pid() const { return pid_; }

  // The read end of standard error (once; invalid afterwards or without a pipe).
  UniqueFd take_stderr() { return std::move(stderr_); }

  // Without blocking: nothing while the child runs, its status once it has
  // exited (it is then reaped).
  Result<std::optional<ExitStatus>> try_wait();
  // Blocks until the child has exited and reaps it; the same status again if it
  // was reaped before.
  Result<ExitStatus> wait();
  // SIGKILL. Fails once the child has been reaped.
  Status kill();

 private:
  Child(pid_t pid, UniqueFd stderr_fd) : pid_(pid), stderr_(std::move(stderr_fd)) {}
  void kill_and_reap() noexcept;

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  UniqueFd stderr_;
};

// Reads `fd` line by line on a new thread named `thread_name` (detached) and
// hands each line, without its line feed (or a trailing carriage return), to
// `on_line`. Bytes that are not valid UTF-8 are replaced by U+FFFD: one bad byte
// must not end the reading, or the writer would block on a full pipe, or die of
// SIGPIPE once the read end is closed. A line still unfinished after `max_line`
// bytes is handed on in pieces of at most that size, cut between characters. The thread ends at the end of the stream
// or at a read error and closes `fd`. Fails when the thread cannot be created
// (`fd` is then closed).
Status read_lines_detached(UniqueFd fd, std::string thread_name, std::function<void(std::string_view)> on_line,
                           std::size_t max_line = std::size_t{64} << 10);

}  // namespace orvalquin::child_process
