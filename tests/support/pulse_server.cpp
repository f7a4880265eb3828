/*
 * Runs a private pulseaudio server whose sinks are null sinks, and starts paplay clients against
 * it. Starting prepares a folder tree and a client configuration, then launches the server and
 * polls its socket until a connection succeeds. A restart launches again in the same folder, so
 * the address and client settings stay valid. Server and players are both held as a
 * SpawnedProcess, which owns one child pid and reaps it when stopped or found ended. Test tones
 * are written as 16-bit WAV files and played like other sound files.
 */
#include "support/pulse_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <string_view>
#include <thread>

#include <fmt/format.h>

// POSIX leaves this declaration to the program; glibc's <unistd.h> has it only under _GNU_SOURCE.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace orvalquin::testing {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kStartTimeout = 10s;
constexpr auto kStopTimeout = 5s;

// Connecting proves that a server is listening; the socket file alone does not, since a killed
// server leaves it behind.
bool socket_answers(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The path must leave room for its terminating NUL, which the copy below includes; a longer one
  // counts as no answer.
  if (text.size() >= sizeof address.sun_path) {
    ::close(fd);
    return false;
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  const bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return answered;
}

// Writes the lowest byte first whatever the host's byte order, as WAV requires: 0x1234 in 2 bytes
// becomes 0x34, 0x12.
void put_le(std::ofstream& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFFu));
}

}  // namespace

SpawnedProcess& SpawnedProcess::operator=(SpawnedProcess&& other) noexcept {
  if (this != &other) {
    // The process held so far is stopped and reaped before its pid is overwritten, as nothing else
    // here would remember it. The source is left at -1, so one handle owns the pid.
    stop();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

// The child gets this process's environment with `env` laid over it. An entry with an empty value
// removes the variable: {"DISPLAY", ""} drops an inherited DISPLAY and adds nothing back.
Result<SpawnedProcess> SpawnedProcess::spawn(const std::vector<std::string>& argv,
                                             const std::vector<std::pair<std::string, std::string>>& env,
                                             const fs::path& output) {
  if (argv.empty()) return fail("nothing to start");
  std::vector<std::string> vars;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view var(*entry);
    const std::string_view name = var.substr(0, var.find('='));
    const bool replaced = std::any_of(env.begin(), env.end(), [&](const auto& e) { return e.first == name; });
    if (!replaced) vars.emplace_back(var);
  }
  for (const auto& [name, value] : env) {
    if (!value.empty()) vars.push_back(std::string(name).append("=").append(value));
  }
  std::vector<char*> envp;
  envp.reserve(vars.size() + 1);
  // The pointers lead into the strings of `vars`, so the list must be complete by now: adding to
  // it later could move them.
  for (auto& var : vars) envp.push_back(var.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  argp.reserve(args.size() + 1);
  for (auto& arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Appending keeps the output of earlier runs, so the log of a restarted server follows that of
  // the one before.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // This must come after descriptor 1 is opened, so that errors land in the same file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number instead of setting errno.
  if (rc != 0) return failf("cannot start {}: {}", argv[0], std::strerror(rc));
  return SpawnedProcess(pid);
}

bool SpawnedProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // Zero means the child has not changed state. Any other result means it has been reaped or is no
  // longer ours to wait for, so the pid is forgotten before the kernel can reuse it, and a later
  // stop() does nothing.
  if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
  pid_ = -1;
  return false;
}

// Asks with SIGTERM, polls for up to kStopTimeout, then kills and waits without a limit. The child
// is reaped on both paths, and a second call returns at once.
void SpawnedProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  pid_ = -1;
}

void write_tone_wav(const fs::path& path, const Tone& tone) {
  const auto frames = static_cast<std::uint32_t>(tone.seconds * tone.sample_rate);
  // Two bytes per sample and channel. One second of stereo at 48000 Hz is 48000 frames of 4 bytes,
  // so `data` is 192000.
  const std::uint32_t block = 2u * tone.channels;
  const std::uint32_t data = frames * block;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write("RIFF", 4);
  // The RIFF size counts what follows it: 4 bytes for "WAVE", 24 for the format chunk, 8 for the
  // data chunk's header, then the samples.
  put_le(out, 36 + data, 4);
  out.write("WAVEfmt ", 8);
  // The format chunk: its 16-byte length, PCM (1), channels, sample rate, bytes per second, bytes
  // per frame and bits per sample. Order and widths are fixed by the format.
  put_le(out, 16, 4);
  put_le(out, 1, 2);
  put_le(out, tone.channels, 2);
  put_le(out, tone.sample_rate, 4);
  put_le(out, tone.sample_rate * block, 4);
  put_le(out, block, 2);
  put_le(out, 16, 2);
  out.write("data", 4);
  put_le(out, data, 4);
  for (std::uint32_t f = 0; f < frames; ++f) {
    const double x = tone.amplitude * std::sin(2.0 * std::numbers::pi * tone.frequency * f / tone.sample_rate);
    // Clamping first makes an amplitude above 1 flatten at the peak instead of overflowing 16
    // bits. A value of 0.5 becomes 16384.
    const auto sample = static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0, 1.0) * 32767.0));
    for (std::uint16_t c = 0; c < tone.channels; ++c) put_le(out, static_cast<std::uint16_t>(sample), 2);
  }
}

Result<std::unique_ptr<PulseServer>> PulseServer::start(Options options) {
  std::unique_ptr<PulseServer> pulse(new PulseServer());
  pulse->options_ = options;
  const fs::path& dir = pulse->dir();
  std::error_code ec;
  for (const char* sub : {"run", "home", "config", "state", "cache"}) fs::create_directories(dir / sub, ec);
  fs::permissions(dir / "run", fs::perms::owner_all, ec);
  // A client that loses this server must not start a real one for the user instead,
  // nor create its authentication cookie in the user's home folder (the server
  // lets anyone on its socket in, so the cookie's content does not matter).
  write_text(dir / "client.conf", fmt::format("autospawn = no\ncookie-file = {}\n", (dir / "cookie").string()));
  OQ_TRY(pulse->launch());
  return pulse;
}

Status PulseServer::launch() {
  const fs::path& dir = this->dir();
  const fs::path run = dir / "run";
  // The empty entries unset inherited variables. After export_client_env this process may carry
  // the client's values, which a restart would otherwise hand to the server.
  const std::vector<std::pair<std::string, std::string>> env = {
      {"HOME", (dir / "home").string()},
      {"XDG_RUNTIME_DIR", run.string()},
      {"PULSE_RUNTIME_PATH", (run / "pulse").string()},
      {"XDG_CONFIG_HOME", (dir / "config").string()},
      {"XDG_STATE_HOME", (dir / "state").string()},
      {"XDG_CACHE_HOME", (dir / "cache").string()},
      {"PULSE_STATE_PATH", (dir / "state").string()},
      {"PULSE_SERVER", ""},
      {"PULSE_SINK", ""},
      {"PULSE_SOURCE", ""},
      // Without these the server may autolaunch a D-Bus daemon that outlives it.
      {"DBUS_SESSION_BUS_ADDRESS", ""},
      {"DISPLAY", ""},
  };
  // Staying in the foreground keeps the spawned pid the server's own, which running() and stop()
  // depend on. With -n the default script is not loaded, so the modules named here are the ones it
  // starts with.
  std::vector<std::string> argv = {
      "pulseaudio",
      "--daemonize=no",
      "--exit-idle-time=-1",
      "--disallow-exit",
      "-n",
      "--system=false",
      "--use-pid-file=false",
      "--disable-shm=true",
      "--high-priority=no",
      "--realtime=no",
      "--log-target=stderr",
      fmt::format("--load=module-null-sink sink_name={} rate={} channels={}", sink(), options_.sink_rate,
                  options_.sink_channels),
      fmt::format("--load=module-native-protocol-unix auth-anonymous=1 socket={}", (run / "native").string()),
  };
  if (options_.speakers) argv.push_back(fmt::format("--load=module-null-sink sink_name={}", speakers()));
  auto server = SpawnedProcess::spawn(argv, env, dir / "pulseaudio.log");
  if (!server) return fail(server.error().context("no PulseAudio server could be started"));
  server_ = std::move(*server);

  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (!socket_answers(run / "native")) {
    // An early exit is noticed at once rather than at the timeout, and the log goes into the error
    // to show the cause.
    if (!server_.running()) return failf("no PulseAudio server could be started: pulseaudio exited: {}", log_text());
    if (std::chrono::steady_clock::now() > deadline)
      return failf("no PulseAudio server could be started: no answer on its socket within {} s: {}",
                   std::chrono::seconds(kStartTimeout).count(), log_text());
    std::this_thread::sleep_for(10ms);
  }
  return ok();
}

// The old server must be gone before its socket is removed and a new one binds the same path.
// Folder, options and address are kept, so client settings handed out earlier still apply.
Status PulseServer::restart() {
  server_.stop();
  std::error_code ec;
  fs::remove(dir() / "run" / "native", ec);  // a killed server leaves its socket behind
  return launch();
}

bool PulseServer::installed() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view dirs(path);
  while (!dirs.empty()) {
    const auto end = dirs.find(':');
    const fs::path candidate = fs::path(dirs.substr(0, end)) / "pulseaudio";
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    // For "/a:/b" the first round leaves "/b"; the second finds no colon, takes the rest as the
    // folder and empties the view to end the loop.
    dirs = end == std::string_view::npos ? std::string_view() : dirs.substr(end + 1);
  }
  return false;
}

PulseServer::~PulseServer() = default;

std::string PulseServer::server() const { return "unix:" + (dir() / "run" / "native").string(); }

std::string PulseServer::log_text() const { return read_text(dir() / "pulseaudio.log"); }

// With the speakers option, clients that name no sink play to the speakers sink, while play()
// still names sink() itself.
std::vector<std::pair<std::string, std::string>> PulseServer::client_env() const {
  return {{"PULSE_SERVER", server()},
          {"PULSE_SINK", options_.speakers ? speakers() : sink()},
          {"PULSE_SOURCE", monitor_source()},
          {"PULSE_CLIENTCONFIG", (dir() / "client.conf").string()},
          {"PULSE_COOKIE", (dir() / "cookie").string()}};
}

void PulseServer::export_client_env(ScopedEnv& env) const {
  for (const auto& [name, value] : client_env()) env.set(name, value);
}

// The client variables go to the child directly, so this works without export_client_env.
Result<SpawnedProcess> PulseServer::play(const fs::path& sound_file, std::chrono::milliseconds buffer) const {
  return SpawnedProcess::spawn(
      {"paplay", fmt::format("--latency-msec={}", buffer.count()), "--device=" + sink(), sound_file.string()},
      client_env(), dir() / "paplay.log");
}

Result<SpawnedProcess> PulseServer::play_tone(const Tone& tone, std::chrono::milliseconds buffer) const {
  // Named by frequency alone, so a later tone of the same frequency replaces the file, whatever
  // its length or amplitude.
  const fs::path file = dir() / fmt::format("tone-{}hz.wav", tone.frequency);
  write_tone_wav(file, tone);
  return play(file, buffer);
}

// Sends SIGTERM first, and SIGKILL only if that fails. The folder and options stay, so restart()
// can bring the server back.
void PulseServer::kill() { server_.stop(); }

}  // namespace orvalquin::testing
