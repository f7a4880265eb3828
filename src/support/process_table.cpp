/*
 * Reads process details from the text files and links of a /proc-style folder. Each process is
 * pieced together from separate reads of its command line and status, so a table is not one
 * consistent snapshot: processes may start or end during the walk. A single lookup and the full
 * listing share the same reader, and a process it cannot describe is left out rather than reported
 * as an error.
 */
#include "support/process_table.hpp"

#include <charconv>
#include <sstream>
#include <string_view>
#include <system_error>

#include "support/file_io.hpp"

namespace orvalquin::process_table {
namespace fs = std::filesystem;

namespace {

// The whole name must be a positive number that fits pid_t: "123" passes, while "self", "12a", "0"
// and overflowing digits give none.
std::optional<pid_t> parse_pid(std::string_view text) {
  pid_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || value <= 0) return std::nullopt;
  return value;
}

// A cmdline file holds the arguments, each ended by a NUL.
std::vector<std::string> split_arguments(std::string_view raw) {
  // Empty arguments are kept, since position matters: "a", NUL, NUL, "b", NUL gives "a", "" and
  // "b". A last piece without its NUL is kept too.
  std::vector<std::string> argv;
  while (!raw.empty()) {
    const std::size_t nul = raw.find('\0');
    argv.emplace_back(raw.substr(0, nul));
    if (nul == std::string_view::npos) break;
    raw.remove_prefix(nul + 1);
  }
  return argv;
}

std::optional<ProcessEntry> read_dir(const fs::path& dir, pid_t pid) {
  ProcessEntry entry;
  entry.pid = pid;
  const auto cmdline = file_io::read_file(dir / "cmdline");
  if (!cmdline || cmdline->empty()) return std::nullopt;
  entry.argv = split_arguments(*cmdline);

  // "Uid:\t<real>\t<effective>…" and "PPid:\t<parent>".
  const auto status = file_io::read_file(dir / "status");
  if (!status) return std::nullopt;
  bool have_uid = false;
  std::istringstream lines(*status);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string key;
    long long value = -1;
    // Takes only the first number after the key, so a "Uid:" line with 1000 and 1001 yields the
    // real id, 1000.
    fields >> key >> value;
    if (key == "Uid:" && value >= 0) {
      entry.uid = static_cast<uid_t>(value);
      have_uid = true;
    } else if (key == "PPid:" && value >= 0) {
      entry.parent = static_cast<pid_t>(value);
    }
  }
  // An entry without an owner is dropped, but a missing parent is tolerated and stays 0.
  if (!have_uid) return std::nullopt;
  return entry;
}

}  // namespace

std::optional<ProcessEntry> read_entry(pid_t pid, const fs::path& proc_root) {
  return read_dir(proc_root / std::to_string(pid), pid);
}

std::vector<ProcessEntry> list(const fs::path& proc_root) {
  std::vector<ProcessEntry> table;
  std::error_code ec;
  // The error-code forms keep the walk from throwing on a directory error: an unreadable root
  // gives an empty table, and a failure midway returns the entries gathered so far.
  for (fs::directory_iterator it(proc_root, ec), end; !ec && it != end; it.increment(ec)) {
    const auto pid = parse_pid(it->path().filename().native());
    if (!pid) continue;
    if (auto entry = read_dir(it->path(), *pid)) table.push_back(std::move(*entry));
  }
  return table;
}

Result<fs::path> executable(pid_t pid, const fs::path& proc_root) {
  std::error_code ec;
  const fs::path link = proc_root / std::to_string(pid) / "exe";
  fs::path exe = fs::read_symlink(link, ec);
  if (ec) return failf("{}: {}", link.string(), ec.message());
  // The kernel marks a file replaced on disk with this suffix; the new file sits at the old path.
  constexpr std::string_view kReplaced = " (deleted)";
  // A link reading "/usr/bin/app (deleted)" becomes "/usr/bin/app". Whether a file exists there
  // now is not checked.
  if (std::string name = exe.string(); name.ends_with(kReplaced)) {
    name.resize(name.size() - kReplaced.size());
    exe = name;
  }
  return exe;
}

}  // namespace orvalquin::process_table
