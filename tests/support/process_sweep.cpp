/*
 * Finds processes by reading /proc and ends them by pid. A search takes one pass over /proc into
 * snapshots, picks seeds by folder name or given pid, and widens them through the parent links of
 * that same pass. What comes back is a plain list of pid and start time. Waiting and signalling
 * reread /proc and compare that pair first, because a listed pid may since have gone to another
 * process. Nothing is kept between calls.
 */
#include "support/process_sweep.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "support/file_io.hpp"
#include "support/test_env.hpp"

namespace orvalquin::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Snapshot {
  FixtureProcess process;
  pid_t parent = 0;
  std::string cmdline;  // raw, NUL-separated
  std::string environ;  // raw, NUL-separated; empty when unreadable
};

// The whole text must be a number: "123" gives 123, while "self" and "12a" give none. Zero and
// negative values are refused because kill() takes them as process groups.
std::optional<pid_t> parse_pid(std::string_view text) {
  pid_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

// The process as /proc/<pid>/stat shows it: none for a process that is gone, a
// zombie, or a kernel thread (no command line).
std::optional<Snapshot> read_snapshot(pid_t pid, bool with_environment) {
  const fs::path dir = fs::path("/proc") / std::to_string(pid);
  const auto stat = file_io::read_file(dir / "stat");
  if (!stat) return std::nullopt;
  // "pid (comm) state ppid ..." where comm may itself hold spaces and parentheses.
  const auto open = stat->find('(');
  // The last ')' ends the name, since the name may contain one itself: "7 (a) b) S 1" gives the
  // name "a) b" and leaves " S 1" to parse.
  const auto close = stat->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  std::istringstream rest(stat->substr(close + 1));
  char state = 0;
  long long parent = 0;
  rest >> state >> parent;
  if (state == 'Z' || state == 'X') return std::nullopt;
  // Fields 5 to 21 lie between the parent and the start time (field 22).
  std::string skipped;
  // State and parent were fields 3 and 4, so 17 reads skip to field 21 and the next read yields
  // the start time.
  for (int field = 5; field <= 21; ++field) rest >> skipped;
  unsigned long long start_time = 0;
  if (!(rest >> start_time)) return std::nullopt;

  Snapshot snapshot;
  // A failed read counts as empty, so a process that ends after its stat was read is dropped here
  // too.
  snapshot.cmdline = file_io::read_file(dir / "cmdline").value_or("");
  if (snapshot.cmdline.empty()) return std::nullopt;
  if (with_environment) snapshot.environ = file_io::read_file(dir / "environ").value_or("");
  snapshot.parent = static_cast<pid_t>(parent);
  snapshot.process.pid = pid;
  snapshot.process.start_time = start_time;
  snapshot.process.name = stat->substr(open + 1, close - open - 1);
  std::string command = snapshot.cmdline;
  while (!command.empty() && command.back() == '\0') command.pop_back();
  // Joining with spaces loses the argument boundaries, so this form is for messages; matching uses
  // the raw text.
  std::replace(command.begin(), command.end(), '\0', ' ');
  snapshot.process.command = std::move(command);
  return snapshot;
}

std::vector<Snapshot> snapshot_all(bool with_environment) {
  std::vector<Snapshot> all;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const auto pid = parse_pid(it->path().filename().native());
    // The test process may itself carry the fixture's folders in its environment, and must not end
    // up in a list of processes to kill.
    if (!pid || *pid == ::getpid()) continue;
    if (auto snapshot = read_snapshot(*pid, with_environment)) all.push_back(std::move(*snapshot));
  }
  return all;
}

// Whether `text` names `folder` or a path below it (and not a sibling whose name
// merely starts the same way).
bool names_folder(std::string_view text, std::string_view folder) {
  // A rejected hit does not end the search: for "/tmp/a" in "/tmp/ab:/tmp/a/x", the first hit is
  // followed by 'b' and refused, the second by '/' and accepted.
  for (auto at = text.find(folder); at != std::string_view::npos; at = text.find(folder, at + 1)) {
    const std::size_t after = at + folder.size();
    if (after == text.size()) return true;
    const auto next = static_cast<unsigned char>(text[after]);
    if (!std::isalnum(next) && next != '_' && next != '-' && next != '.') return true;
  }
  return false;
}

// `seeds` and everything descending from them in `all`.
std::vector<FixtureProcess> with_descendants(const std::vector<Snapshot>& all, std::set<pid_t> seeds) {
  std::multimap<pid_t, pid_t> children;
  // A parent needs no snapshot to be a key here, so children of this process, or of a root that
  // has ended, are still found.
  for (const auto& s : all) children.emplace(s.parent, s.process.pid);
  std::vector<pid_t> pending(seeds.begin(), seeds.end());
  while (!pending.empty()) {
    const pid_t pid = pending.back();
    pending.pop_back();
    const auto [first, last] = children.equal_range(pid);
    for (auto it = first; it != last; ++it) {
      // `seeds` doubles as the visited set: a pid is queued only when newly inserted, so the walk
      // ends even if the parent links were to form a loop.
      if (seeds.insert(it->second).second) pending.push_back(it->second);
    }
  }
  std::vector<FixtureProcess> found;
  for (const auto& s : all) {
    if (seeds.contains(s.process.pid)) found.push_back(s.process);
  }
  return found;
}

void signal_if_running(const FixtureProcess& process, int signal) {
  if (still_running(process)) ::kill(process.pid, signal);
}

}  // namespace

std::string FixtureProcess::describe() const { return fmt::format("{} (pid {}: {})", name, pid, command); }

std::vector<FixtureProcess> fixture_processes(const std::vector<fs::path>& folders, const std::vector<pid_t>& roots) {
  const auto all = snapshot_all(true);
  std::set<pid_t> seeds(roots.begin(), roots.end());
  for (const auto& s : all) {
    for (const auto& folder : folders) {
      if (names_folder(s.cmdline, folder.native()) || names_folder(s.environ, folder.native())) {
        seeds.insert(s.process.pid);
      }
    }
  }
  return with_descendants(all, seeds);
}

std::vector<FixtureProcess> descendants_of(pid_t root) {
  auto found = with_descendants(snapshot_all(false), {root});
  // The root was a seed, so it comes back with its descendants when it is running.
  std::erase_if(found, [&](const FixtureProcess& p) { return p.pid == root; });
  return found;
}

bool still_running(const FixtureProcess& process) {
  const auto now = read_snapshot(process.pid, false);
  return now && now->process.start_time == process.start_time;
}

std::vector<FixtureProcess> wait_for_end(const std::vector<FixtureProcess>& processes,
                                         std::chrono::milliseconds timeout) {
  std::vector<FixtureProcess> left = processes;
  (void)wait_until(
      [&] {
        // The list only shrinks, so a process seen to end is not looked up again, and what remains
        // at the timeout is the answer.
        std::erase_if(left, [](const FixtureProcess& p) { return !still_running(p); });
        return left.empty();
      },
      timeout);
  return left;
}

std::vector<FixtureProcess> end_processes(const std::vector<FixtureProcess>& processes,
                                          std::chrono::milliseconds grace) {
  // All are asked before any waiting, so they share one grace period instead of taking one each.
  for (const auto& p : processes) signal_if_running(p, SIGTERM);
  auto left = wait_for_end(processes, grace);
  for (const auto& p : left) signal_if_running(p, SIGKILL);
  // A killed process is gone once its parent (or init) has reaped it.
  return wait_for_end(left, 10s);
}

std::string describe(const std::vector<FixtureProcess>& processes) {
  std::string text;
  for (const auto& p : processes) text += (text.empty() ? "" : ", ") + p.describe();
  return text;
}

}  // namespace orvalquin::testing
