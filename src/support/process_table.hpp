#pragma once
// The kernel's process table, read from a /proc-layout folder: one process's
// entry, every entry, a process's executable. The root is an argument so tests
// can lay out a table of their own.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/error.hpp"

namespace orvalquin::process_table {

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  uid_t uid = 0;
  std::vector<std::string> argv;

  bool operator==(const ProcessEntry&) const = default;
};

// The entry of process `pid`; none when it is gone, cannot be read, or is a
// kernel thread (no command line).
std::optional<ProcessEntry> read_entry(pid_t pid, const std::filesystem::path& proc_root = "/proc");

// Every process under `proc_root`; entries that vanish or cannot be read while
// walking are skipped.
std::vector<ProcessEntry> list(const std::filesystem::path& proc_root = "/proc");

// The executable process `pid` runs. One replaced on disk since (an update) is
// named by the path the new file now has.
Result<std::filesystem::path> executable(pid_t pid, const std::filesystem::path& proc_root = "/proc");

}  // namespace orvalquin::process_table
