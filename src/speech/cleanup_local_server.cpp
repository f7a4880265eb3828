#include "speech/cleanup_local_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "speech/cleanup_local.hpp"
#include "support/file_io.hpp"
#include "support/http_status.hpp"
#include "support/log.hpp"
#include "support/socket_owner.hpp"

namespace orvalquin::cleanup_local {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

long long millis_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// "45s", "250ms": how the limits read in messages.
std::string format_duration(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

// 32 bytes from the kernel's random source, as 64 hexadecimal digits.
Result<std::string> fresh_api_key() {
  std::array<unsigned char, 32> bytes{};
  for (std::size_t filled = 0; filled < bytes.size();) {
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error::from_errno("getrandom", errno).context("make the llama-server API key"));
    filled += static_cast<std::size_t>(n);
  }
  std::string key;
  for (const unsigned char byte : bytes) key += fmt::format("{:02x}", byte);
  return key;
}

}  // namespace

fs::path runtime_program_path(const fs::path& app_data) { return app_data / "runtime" / "llama-cpp" / kProgramName; }

// Binds 127.0.0.1:0 and returns the port the system chose. The port is free again
// once this returns; nothing guards it until the child binds it.
Result<std::uint16_t> pick_free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(Error::from_errno("socket", errno).context("bind port-probe socket"));
  const child_process::UniqueFd guard(fd);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return fail(Error::from_errno("bind 127.0.0.1:0", errno).context("bind port-probe socket"));
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return fail(Error::from_errno("getsockname", errno));
  return ntohs(address.sin_port);
}

std::optional<fs::path> find_llama_server(const std::optional<fs::path>& app_data, std::string_view path_env,
                                          std::span<const fs::path> fixed_paths) {
  if (app_data) {
    fs::path own = runtime_program_path(*app_data);
    if (regular_file(own)) return own;
  }
  // As `which` would: the first executable regular file along PATH. Empty entries
  // (the current folder, to a shell) are skipped: nothing is run from wherever we
  // happen to be.
  std::size_t start = 0;
  while (start <= path_env.size()) {
    const std::size_t end = std::min(path_env.find(':', start), path_env.size());
    const std::string_view dir = path_env.substr(start, end - start);
    if (!dir.empty()) {
      fs::path candidate = fs::path(dir) / kProgramName;
      if (regular_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  for (const fs::path& fixed : fixed_paths)
    if (regular_file(fixed)) return fixed;
  return std::nullopt;
}

std::optional<fs::path> llama_server_path(const std::optional<fs::path>& app_data) {
  static const std::array<fs::path, 2> kFixed = {"/usr/local/bin/llama-server", "/usr/bin/llama-server"};
  const char* path_env = std::getenv("PATH");
  return find_llama_server(app_data, path_env != nullptr ? path_env : "", kFixed);
}

std::vector<std::string> server_arguments(const fs::path& model, std::uint16_t port) {
  return {"--model", model.string(),   "--port", std::to_string(port), "--host",    "127.0.0.1", "--ctx-size",
          "4096",    "--n-gpu-layers", "99",     "--log-disable",      "--no-webui"};
}

// ---------------------------------------------------------------------------
// One running server

Result<std::unique_ptr<LlamaServer>> LlamaServer::spawn(const fs::path& model, const ServerOptions& options) {
  std::optional<fs::path> app_data;
  if (model.has_parent_path() && model.parent_path().has_parent_path()) app_data = model.parent_path().parent_path();
  const std::optional<fs::path> program = options.locate(app_data);
  if (!program) return fail(std::string(kNotFound));
  if (!regular_file(model)) return failf("model file missing at {}", model.string());

  for (int attempt = 1;; ++attempt) {
    OQ_TRY_ASSIGN(auto server, start_once(*program, model, options));
    if (server) return server;
    if (attempt == kPortAttempts)
      return failf("llama-server could not listen: another process took its port {} times", kPortAttempts);
  }
}

// One start on one port: the server, or null when another process held the port
// and the child gave up on it.
Result<std::unique_ptr<LlamaServer>> LlamaServer::start_once(const fs::path& program, const fs::path& model,
                                                             const ServerOptions& options) {
  OQ_TRY_ASSIGN(const std::uint16_t port, options.pick_port());
  OQ_TRY_ASSIGN(std::string api_key, fresh_api_key());
  log::info(kLogTarget, kSpawningLine, program.string(), model.string(), port);
  const auto started = Clock::now();

  OQ_TRY_ASSIGN_CTX(auto child,
                    child_process::Child::spawn(program, server_arguments(model, port), child_process::Stderr::Pipe,
                                                {{std::string(kApiKeyVariable), api_key}}),
                    fmt::format("spawn llama-server at {}", program.string()));
  // From here on, returning early drops the child, which kills it.
  if (auto reader = child_process::read_lines_detached(
          child.take_stderr(), "llama-stderr", [](std::string_view line) { log::debug(kServerLogTarget, "{}", line); });
      !reader) {
    return fail(std::move(reader).error().context("failed to spawn thread"));
  }
  OQ_TRY_ASSIGN_CTX(auto client, LoopbackClient::create(options.timings.request_timeout, std::move(api_key)),
                    "build blocking HTTP client for llama-server");

  std::unique_ptr<LlamaServer> server(new LlamaServer(model, std::move(child), std::move(client), port));
  OQ_TRY_ASSIGN(const bool ready, server->wait_until_ready(options));
  if (!ready) return std::unique_ptr<LlamaServer>();
  log::info(kLogTarget, kHealthReadyLine, millis_since(started), port);

  const auto warm_started = Clock::now();
  auto warm = server->client_->post_json(port, "/completion", warmup_request_body(), options.timings.warmup_timeout);
  if (!warm) {
    log::warn(kLogTarget, "{}: {}", kWarmupFailedLine, warm.error().context("warmup /completion request"));
  } else if (!warm->success()) {
    log::warn(kLogTarget, "{}: {}", kWarmupFailedLine,
              Error(status_error(warm->status)).context("warmup /completion non-2xx"));
  } else {
    log::info(kLogTarget, "{} {} ms (total spawn-to-warm: {} ms)", kWarmupTookLine, millis_since(warm_started),
              millis_since(started));
  }
  return server;
}

Result<bool> LlamaServer::wait_until_ready(const ServerOptions& options) {
  const Timings& timings = options.timings;
  const auto deadline = options.now() + timings.ready_limit;
  auto delay = timings.first_backoff;
  for (;;) {
    // A child that died while loading will never answer: say so now rather than
    // after the whole limit, with the slot locked all that time. One that could
    // not bind because another process holds the port is tried again elsewhere.
    if (auto status = child_.try_wait(); status && *status) {
      if (auto listeners = socket_owner::loopback_listeners(port_); listeners && !listeners->empty()) {
        log::warn(kLogTarget, kPortTakenLine, port_);
        return false;
      }
      return failf("llama-server exited before it became ready ({})", (*status)->to_string());
    }
    auto reply = client_->get(port_, "/health", timings.health_timeout);
    if (reply && reply->success()) {
      // Only our own child may hear the user's text: an answer from a listener
      // that is not the child's is not the server we started.
      auto ours = socket_owner::port_held_only_by(child_.pid(), port_);
      if (!ours) return fail(std::move(ours).error().context("check who listens on the llama-server port"));
      if (*ours) return true;
    }
    if (options.now() >= deadline)
      return failf("llama-server failed to become ready within {}", format_duration(timings.ready_limit));
    options.pause(delay);
    delay = std::min(delay * 2, timings.max_backoff);
  }
}

LlamaServer::~LlamaServer() {
  const pid_t pid = child_.pid();
  (void)child_.kill();
  (void)child_.wait();
  if (log::enabled(log::Level::Info, kLogTarget))
    log::write(log::Level::Info, kLogTarget, std::string(kShutDownLine), {{"pid", std::to_string(pid)}});
}

}  // namespace orvalquin::cleanup_local
