/*
 * Starts child processes with posix_spawn, tracks each until it is reaped, and reads error output
 * on a thread. Child::spawn lets prepare fill in the signal and descriptor setup, builds argv and
 * the environment, and returns a Child owning the process id and, with a pipe, its read end. That
 * end can go through take_stderr to read_lines_detached. In Child, status_ marks a reaped process:
 * try_wait and wait set it, and once it is set neither kill nor the destructor signals the id.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "support/runtime.hpp"
#include "support/unicode.hpp"

// POSIX leaves this declaration to the program; glibc's <unistd.h> has it only under _GNU_SOURCE.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace orvalquin::child_process {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

// Closes the descriptor held before taking `fd`, so `fd` must not be the one already held.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool ExitStatus::exited() const { return WIFEXITED(raw); }
int ExitStatus::code() const { return WEXITSTATUS(raw); }
bool ExitStatus::signalled() const { return WIFSIGNALED(raw); }
int ExitStatus::signal() const { return WTERMSIG(raw); }

std::string ExitStatus::to_string() const {
  if (exited()) return fmt::format("exit status: {}", code());
  if (signalled()) {
    // sigabbrev_np gives the name without its prefix, "KILL" for 9, and null for a number it does
    // not know, which is then printed alone.
    const char* name = sigabbrev_np(signal());
    if (name != nullptr) return fmt::format("signal: {} (SIG{})", signal(), name);
    return fmt::format("signal: {}", signal());
  }
  return fmt::format("unrecognised wait status: {}", raw);
}

namespace {

// posix_spawn's attribute and file-action objects, destroyed on every path out.
struct SpawnSetup {
  posix_spawnattr_t attr{};
  posix_spawn_file_actions_t actions{};
  bool attr_ready = false;
  bool actions_ready = false;

  SpawnSetup() = default;
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attr_ready) posix_spawnattr_destroy(&attr);
  }
};

// For the posix_spawn family, which returns the error number instead of setting errno.
Status check(int code, const char* what) {
  if (code != 0) return fail(Error::from_errno(what, code));
  return ok();
}

Status prepare(SpawnSetup& s, Stderr stderr_mode, int stderr_write_end) {
  OQ_TRY(check(posix_spawnattr_init(&s.attr), "posix_spawnattr_init"));
  // Set only after the init succeeded, so the destructor does not destroy an object that was never
  // initialised.
  s.attr_ready = true;
  OQ_TRY(check(posix_spawn_file_actions_init(&s.actions), "posix_spawn_file_actions_init"));
  s.actions_ready = true;

  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&defaults, sig);
  OQ_TRY(check(posix_spawnattr_setsigmask(&s.attr, &empty), "posix_spawnattr_setsigmask"));
  OQ_TRY(check(posix_spawnattr_setsigdefault(&s.attr, &defaults), "posix_spawnattr_setsigdefault"));
  // Without these flags posix_spawn ignores both signal sets stored above.
  OQ_TRY(check(posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
               "posix_spawnattr_setflags"));

  OQ_TRY(check(posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0), "redirect stdin"));
  OQ_TRY(check(posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0), "redirect stdout"));
  if (stderr_mode == Stderr::Pipe) {
    // File actions run in the child in the order they are added, so this copy must come before the
    // closing of descriptors from 3 up, which takes the original write end. The copy at 2 does not
    // carry close-on-exec and survives into the program.
    OQ_TRY(check(posix_spawn_file_actions_adddup2(&s.actions, stderr_write_end, 2), "redirect stderr"));
  } else {
    OQ_TRY(check(posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0), "redirect stderr"));
  }
  // Whatever else is open here (sockets, the database, the log file, another
  // child's pipe) stays ours, even where a library forgot close-on-exec.
  OQ_TRY(check(posix_spawn_file_actions_addclosefrom_np(&s.actions, 3), "close inherited descriptors"));
  return ok();
}

}  // namespace

Result<Child> Child::spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                           Stderr stderr_mode, const std::vector<std::pair<std::string, std::string>>& environment) {
  UniqueFd read_end;
  // Closed when spawn returns, on success too: a write end left open in this process would keep
  // the reader from ever seeing the end of the stream.
  UniqueFd write_end;
  if (stderr_mode == Stderr::Pipe) {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) return fail(Error::from_errno("create stderr pipe", errno));
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
  }

  SpawnSetup setup;
  OQ_TRY(prepare(setup, stderr_mode, write_end.get()));

  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  storage.push_back(program.string());
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  // These pointers lead into the strings of `storage`, so it must not grow or change from here
  // until posix_spawn has returned.
  for (auto& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Ours, less the variables the caller sets, then the caller's.
  std::vector<std::string> env_storage;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // For "LANG=C" the name is "LANG"; an entry without an equals sign counts as a name as a
    // whole.
    const std::string_view name = text.substr(0, text.find('='));
    const bool replaced = std::any_of(environment.begin(), environment.end(),
                                      [&](const auto& variable) { return variable.first == name; });
    if (!replaced) env_storage.emplace_back(text);
  }
  for (const auto& [name, value] : environment) env_storage.push_back(std::string(name).append("=").append(value));
  std::vector<char*> envp;
  envp.reserve(env_storage.size() + 1);
  for (auto& variable : env_storage) envp.push_back(variable.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int code = ::posix_spawn(&pid, storage.front().c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (code != 0) return fail(Error::from_errno("posix_spawn", code));
  return Child(pid, std::move(read_end));
}

// The source is left with pid -1, so its destructor does not kill the child that now belongs here.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(other.status_), stderr_(std::move(other.stderr_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The child held so far is ended first; once its id is overwritten nothing could reap it. This
    // waits until that child is gone.
    kill_and_reap();
    pid_ = std::exchange(other.pid_, -1);
    status_ = other.status_;
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

Child::~Child() { kill_and_reap(); }

void Child::kill_and_reap() noexcept {
  if (pid_ <= 0 || status_) return;
  ::kill(pid_, SIGKILL);
  (void)wait();
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return fail("no child process");
  int raw = 0;
  pid_t got = 0;
  do {
    got = ::waitpid(pid_, &raw, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return fail(Error::from_errno("waitpid", errno));
  // With WNOHANG, 0 means the child exists but has not ended; status_ stays empty and a later call
  // asks again.
  if (got == 0) return std::optional<ExitStatus>{};
  status_ = ExitStatus{raw};
  return status_;
}

Result<ExitStatus> Child::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return fail("no child process");
  int raw = 0;
  pid_t got = 0;
  do {
    got = ::waitpid(pid_, &raw, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return fail(Error::from_errno("waitpid", errno));
  status_ = ExitStatus{raw};
  return *status_;
}

// Only sends the signal: the child still has to be reaped by wait, try_wait or the destructor.
Status Child::kill() {
  if (pid_ <= 0) return fail("no child process");
  if (status_) return fail("the child has already been reaped");
  if (::kill(pid_, SIGKILL) != 0) return fail(Error::from_errno("kill", errno));
  return ok();
}

namespace {

void emit(std::string_view line, const std::function<void(std::string_view)>& on_line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  on_line(unicode::to_valid_utf8(line));
}

}  // namespace

Status read_lines_detached(UniqueFd fd, std::string thread_name, std::function<void(std::string_view)> on_line,
                           std::size_t max_line) {
  // With 0 the cutting loop below would take empty pieces and never end.
  if (max_line == 0) max_line = 1;
  // UniqueFd cannot be copied; holding it through a shared pointer keeps the lambda copyable.
  auto shared_fd = std::make_shared<UniqueFd>(std::move(fd));
  auto task =
      runtime::spawn(std::move(thread_name), [shared_fd, on_line = std::move(on_line), max_line](std::stop_token) {
        std::array<char, 8192> buffer{};
        std::string pending;
        for (;;) {
          const ssize_t n = ::read(shared_fd->get(), buffer.data(), buffer.size());
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          pending.append(buffer.data(), static_cast<std::size_t>(n));
          std::size_t start = 0;
          for (;;) {
            const std::size_t newline = pending.find('\n', start);
            if (newline == std::string::npos) break;
            emit(std::string_view(pending).substr(start, newline - start), on_line);
            start = newline + 1;
          }
          // Drops the finished lines in one go: "ab\ncd\nef" has given "ab" and "cd", start is 6
          // and "ef" stays for the next read. Only this unfinished rest is cut to max_line; a line
          // whose line feed has arrived was handed on whole.
          pending.erase(0, start);
          while (pending.size() >= max_line) {
            // Cut at a character boundary so that the pieces stay readable.
            std::size_t cut = max_line;
            while (cut > 0 && (static_cast<unsigned char>(pending[cut]) & 0xC0U) == 0x80U) --cut;
            // With max_line 4 and "abc" followed by a two-byte character, index 4 is a
            // continuation byte, so the cut moves back to 3 and the character stays whole in
            // `pending`. If only continuation bytes were found down to 0, cutting at max_line
            // keeps the loop moving.
            if (cut == 0) cut = max_line;
            emit(std::string_view(pending).substr(0, cut), on_line);
            pending.erase(0, cut);
          }
        }
        // The stream may end without a line feed; the last line is still delivered.
        if (!pending.empty()) emit(pending, on_line);
        shared_fd->reset();
      });
  if (!task) return fail(std::move(task).error());
  return ok();
}

}  // namespace orvalquin::child_process
