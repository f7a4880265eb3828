#pragma once
// A private PulseAudio server for tests that record real audio.
//
//   OQ_START_PULSE_SERVER(pulse);                // skips only when pulseaudio is not installed
//   ScopedEnv env;
//   (*pulse)->export_client_env(env);            // before the first client connects
//   auto player = (*pulse)->play(tone_wav);      // what the sink's monitor will deliver
//
// The server runs in user mode on a runtime folder, HOME and XDG folders of its
// own, never exits while idle, and has one null sink whose monitor is the source
// clients record from. Clients reach it through its socket (PULSE_SERVER). Every
// process started here is stopped by its own pid, and nothing is written outside
// its folder.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/error.hpp"
#include "support/test_env.hpp"

namespace orvalquin::testing {

// A child process that is stopped (SIGTERM, then SIGKILL) and reaped when dropped.
class SpawnedProcess {
 public:
  SpawnedProcess() = default;
  explicit SpawnedProcess(pid_t pid) : pid_(pid) {}
  SpawnedProcess(SpawnedProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  SpawnedProcess& operator=(SpawnedProcess&& other) noexcept;
  SpawnedProcess(const SpawnedProcess&) = delete;
  SpawnedProcess& operator=(const SpawnedProcess&) = delete;
  ~SpawnedProcess() { stop(); }

  // Starts `argv` (found on PATH) with `env` added to this process's environment
  // (an empty value unsets the variable), its output appended to `output`.
  static Result<SpawnedProcess> spawn(const std::vector<std::string>& argv,
                                      const std::vector<std::pair<std::string, std::string>>& env,
                                      const std::filesystem::path& output);

  [[nodiscard]] pid_t pid() const { return pid_; }
  // Whether it is still running (a process that ended is reaped).
  [[nodiscard]] bool running();
  void stop();

 private:
  pid_t pid_ = -1;
};

struct Tone {
  double frequency = 1000.0;
  double amplitude = 0.5;
  double seconds = 5.0;
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 2;
};

// Writes the tone as a 16-bit PCM WAV file (every channel the same).
void write_tone_wav(const std::filesystem::path& path, const Tone& tone);

class PulseServer {
 public:
  struct Options {
    std::uint32_t sink_rate = 48000;
    std::uint16_t sink_channels = 2;
    // A second null sink standing in for the speakers, so sounds the application
    // plays (its cue) do not reach the microphone as they would through the
    // first sink's monitor.
    bool speakers = false;
  };

  // Starts the server and waits until its socket answers. The error says why no
  // server could be started, with the server's own output.
  static Result<std::unique_ptr<PulseServer>> start(Options options);
  static Result<std::unique_ptr<PulseServer>> start() { return start(Options{}); }
  ~PulseServer();  // stops the server and removes its folders
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // "unix:<runtime folder>/native": the value of PULSE_SERVER for clients.
  [[nodiscard]] std::string server() const;
  [[nodiscard]] static std::string sink() { return "orvalquin_test_sink"; }
  [[nodiscard]] static std::string monitor_source() { return sink() + ".monitor"; }
  [[nodiscard]] static std::string speakers() { return "orvalquin_test_speakers"; }
  [[nodiscard]] pid_t pid() const { return server_.pid(); }
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }
  // The server's own output, for diagnostics.
  [[nodiscard]] std::string log_text() const;

  // PULSE_SERVER, PULSE_SINK and PULSE_SOURCE pointing at this server (PULSE_SINK
  // at the speakers when there are some), and the client configuration and cookie
  // in its folder: a client writes nothing into the home folder.
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> client_env() const;
  void export_client_env(ScopedEnv& env) const;

  // How much audio the player keeps queued in the server. The null sink renders in
  // blocks of about a third of it, and its monitor hands a recording that starts its
  // first samples only with the next block. A second rides out a player starved on a
  // loaded machine (a starved player leaves silence in the recording).
  static constexpr std::chrono::milliseconds kPlayerBuffer{1000};

  // Plays a sound file into the sink with paplay, from now until it ends or the
  // returned process is dropped. An idle null sink hands its monitor's first buffer
  // over only after up to 2 s, so start the player before recording.
  [[nodiscard]] Result<SpawnedProcess> play(const std::filesystem::path& sound_file,
                                            std::chrono::milliseconds buffer = kPlayerBuffer) const;
  // Writes the tone into the server's folder and plays it.
  [[nodiscard]] Result<SpawnedProcess> play_tone(const Tone& tone,
                                                 std::chrono::milliseconds buffer = kPlayerBuffer) const;

  // Stops the server now (a lost sound server, as clients see it).
  void kill();
  // Starts it again on the same socket, as a restarted sound server comes back.
  [[nodiscard]] Status restart();

  // Whether the pulseaudio program is on PATH: the only reason a test may skip.
  [[nodiscard]] static bool installed();

 private:
  PulseServer() = default;
  Status launch();
  TempDir dir_;
  Options options_;
  SpawnedProcess server_;
};

}  // namespace orvalquin::testing

// Starts a private server as `var` (a Result holding the server; the options, if
// any, follow) in a test body or SetUp. The test skips when pulseaudio is not installed, and fails with the
// server's output when it is installed but will not start.
#define OQ_START_PULSE_SERVER(var, ...)                                                   \
  auto var = ::orvalquin::testing::PulseServer::start(__VA_ARGS__);                       \
  if (!var) {                                                                             \
    if (!::orvalquin::testing::PulseServer::installed())                                  \
      GTEST_SKIP() << "recording needs a sound server, and pulseaudio is not installed";  \
    FAIL() << "pulseaudio is installed but would not start: " << var.error().to_string(); \
  }
