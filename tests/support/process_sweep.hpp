#pragma once
// Finding and ending the processes a test fixture started, wherever they went.
//
// A fixture's helpers start helpers of their own (a bus launcher its bus, a bus
// the services it activates, a browser its renderers), and a process whose
// parent ends is handed to init: its parent's pid no longer leads to it. What
// still ties it to the fixture is what it inherited: its environment (HOME, the
// bus address, the runtime folder) or its command line names one of the
// fixture's private folders. So a fixture's processes are those that name one of
// its folders, and everything descending from them or from its own children.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace orvalquin::testing {

struct FixtureProcess {
  pid_t pid = 0;
  unsigned long long start_time = 0;  // in clock ticks since boot: with the pid, the process's identity
  std::string name;                   // as the kernel lists it (comm)
  std::string command;                // its arguments, separated by spaces

  // "dbus-daemon (pid 123: dbus-daemon --config-file=...)"
  [[nodiscard]] std::string describe() const;
};

// The running processes, other than this one, whose command line or environment
// names one of `folders` (the folder itself or anything below it), with every
// process descending from one of them or from one of `roots`, and the `roots`
// themselves. Zombies count as ended.
std::vector<FixtureProcess> fixture_processes(const std::vector<std::filesystem::path>& folders,
                                              const std::vector<pid_t>& roots = {});

// The running processes descending from `root` (not `root` itself).
std::vector<FixtureProcess> descendants_of(pid_t root);

// Whether that very process still runs (a pid handed to a newer process does not count).
bool still_running(const FixtureProcess& process);

// Waits up to `timeout` for every one of `processes` to end; those still running.
std::vector<FixtureProcess> wait_for_end(const std::vector<FixtureProcess>& processes,
                                         std::chrono::milliseconds timeout);

// Asks each of `processes` to end (SIGTERM), gives them `grace`, kills those
// still running (SIGKILL) and waits for them to go. Those that outlived even that
// (a process stuck in the kernel).
std::vector<FixtureProcess> end_processes(const std::vector<FixtureProcess>& processes,
                                          std::chrono::milliseconds grace);

// "a (pid 1: a), b (pid 2: b --x)".
std::string describe(const std::vector<FixtureProcess>& processes);

}  // namespace orvalquin::testing
