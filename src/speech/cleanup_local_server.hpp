#pragma once
// The `llama-server` child process behind on-device clean-up: finding the
// program, starting it on a loopback port with a fresh API key, waiting until
// it is ready and is really the one listening, warming it up and stopping it.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "speech/cleanup_local_http.hpp"
#include "support/child_process.hpp"
#include "support/error.hpp"
#include "support/runtime.hpp"

namespace orvalquin::cleanup_local {

inline constexpr std::string_view kLogTarget = "orvalquin_lib::cleanup_local";
inline constexpr std::string_view kProgramName = "llama-server";
// The server's own error output is logged under this target, at debug.
inline constexpr std::string_view kServerLogTarget = "llama_server";
// What a user is told when no llama-server can be found.
inline constexpr std::string_view kNotFound =
    "llama-server not found. Open Settings \u2192 Offline and click 'Install runtime' to download it (~10 MB), or "
    "install llama.cpp's llama-server into /usr/local/bin.";
// The warm-up completion's log lines.
inline constexpr std::string_view kWarmupFailedLine = "llama-server warmup completion failed";
inline constexpr std::string_view kWarmupTookLine = "llama-server warmup took";
// The server's life in the log, as format strings.
inline constexpr std::string_view kSpawningLine = "spawning llama-server: {} --model {} --port {}";
inline constexpr std::string_view kHealthReadyLine = "llama-server health-ready in {} ms (port {})";
inline constexpr std::string_view kPortTakenLine =
    "llama-server port {} is held by another process; trying another port";
inline constexpr std::string_view kShutDownLine = "llama-server (pid was) shut down";

struct Timings {
  // Every request to the server unless it names its own limit.
  std::chrono::milliseconds request_timeout{60'000};
  // Each `/health` probe while waiting for the server.
  std::chrono::milliseconds health_timeout{2'000};
  // How long a new server may take to answer `/health`.
  std::chrono::milliseconds ready_limit{45'000};
  // The pause after a missed probe, doubled after each miss up to `max_backoff`.
  std::chrono::milliseconds first_backoff{50};
  std::chrono::milliseconds max_backoff{800};
  // The two-token warm-up completion.
  std::chrono::milliseconds warmup_timeout{30'000};
};

// app data / "runtime" / "llama-cpp" / "llama-server".
std::filesystem::path runtime_program_path(const std::filesystem::path& app_data);

// The program to run: our runtime folder's, then the first executable
// "llama-server" along PATH, then /usr/local/bin and /usr/bin.
std::optional<std::filesystem::path> llama_server_path(const std::optional<std::filesystem::path>& app_data);

// The search itself, with PATH and the fixed places given.
std::optional<std::filesystem::path> find_llama_server(const std::optional<std::filesystem::path>& app_data,
                                                       std::string_view path_env,
                                                       std::span<const std::filesystem::path> fixed_paths);

// The arguments the server is started with (after the program).
std::vector<std::string> server_arguments(const std::filesystem::path& model, std::uint16_t port);

// ---------------------------------------------------------------------------
// One running server

using Locator = std::function<std::optional<std::filesystem::path>(const std::optional<std::filesystem::path>&)>;

// A loopback port free at the moment of the call. Nothing holds it afterwards:
// another process may take it before the server binds it.
Result<std::uint16_t> pick_free_loopback_port();

// How many ports a start tries when another process holds the one picked.
inline constexpr int kPortAttempts = 3;
// The variable through which the server receives its API key (an argument
// would show the key to every user in the process table).
inline constexpr std::string_view kApiKeyVariable = "LLAMA_API_KEY";

struct ServerOptions {
  Timings timings;
  // Finds the program for an app data folder.
  Locator locate = llama_server_path;
  // Waits between two `/health` probes (tests watch the pauses through it).
  std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds d) { runtime::sleep_for(d); };
  // The clock of `ready_limit`.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  // Chooses the port of a new server.
  std::function<Result<std::uint16_t>()> pick_port = pick_free_loopback_port;
};

class LlamaServer {
 public:
  // Finds the program, starts it on a free loopback port with a fresh random API
  // key, waits until it answers `/health` and warms it up with a two-token
  // completion (whose failure only warns). A `/health` answer counts only while
  // the child is alive and is the one listening on the port; when another
  // process took the port first, the start is tried again on another one. Any
  // failure after the start stops the child.
  static Result<std::unique_ptr<LlamaServer>> spawn(const std::filesystem::path& model,
                                                    const ServerOptions& options = {});

  // Kills the child and waits for it.
  ~LlamaServer();
  LlamaServer(const LlamaServer&) = delete;
  LlamaServer& operator=(const LlamaServer&) = delete;

  [[nodiscard]] const std::filesystem::path& model() const { return model_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] pid_t pid() const { return child_.pid(); }
  [[nodiscard]] const std::shared_ptr<LoopbackClient>& client() const { return client_; }
  // Without blocking: nothing while the child runs, its status once it exited.
  Result<std::optional<child_process::ExitStatus>> try_wait() { return child_.try_wait(); }

 private:
  LlamaServer(std::filesystem::path model, child_process::Child child, std::shared_ptr<LoopbackClient> client,
              std::uint16_t port)
      : model_(std::move(model)), child_(std::move(child)), client_(std::move(client)), port_(port) {}
  // Whether the server became ready; false when it exited while another
  // process held its port.
  Result<bool> wait_until_ready(const ServerOptions& options);
  static Result<std::unique_ptr<LlamaServer>> start_once(const std::filesystem::path& program,
                                                         const std::filesystem::path& model,
                                                         const ServerOptions& options);

  std::filesystem::path model_;
  child_process::Child child_;
  std::shared_ptr<LoopbackClient> client_;
  std::uint16_t port_;
};

}  // namespace orvalquin::cleanup_local
