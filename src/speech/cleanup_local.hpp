#pragma once
// On-device clean-up and transforms through llama.cpp's `llama-server`, run as
// a child process on 127.0.0.1 and spoken to over HTTP (`/health`, `/completion`).
//
// At most one server lives in the process, in the slot `server_slot()`. It is
// started on first use (or ahead of use by `prewarm`), reused by every request,
// replaced when another model is wanted or the child died, and stopped by
// `invalidate_cache`. It is deliberately not stopped when the application
// quits: the next start-up's `kill_orphan_servers` ends it.
//
// Everything here blocks except `prewarm`; `cleanup` and `transform` run their
// work on the run time's blocking pool and wait for it.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "speech/cleanup_local_http.hpp"
#include "speech/cleanup_local_server.hpp"
#include "support/child_process.hpp"
#include "support/error.hpp"
#include "support/process_table.hpp"
#include "support/runtime.hpp"

namespace orvalquin::cleanup_local {

// Log lines of the local clean-up and its server slot, as format strings.
inline constexpr std::string_view kLegacyRemovedLine = "removed legacy AI model file: {}";
inline constexpr std::string_view kModelChangedLine = "model path changed — restarting llama-server";
inline constexpr std::string_view kChildExitedLine = "llama-server child exited unexpectedly ({}) — respawning";
inline constexpr std::string_view kPrewarmFailedLine = "prewarm: llama-server spawn failed: {}";
inline constexpr std::string_view kOrphanKilledLine = "killed orphan llama-server pid={}";
inline constexpr std::string_view kInputOverCapLine = "local cleanup: input {} chars exceeds cap {} — returning raw";

// Limits, in characters (Unicode scalar values).
inline constexpr std::size_t kCleanupMaxChars = 5000;
inline constexpr std::size_t kTransformMaxChars = 10000;
inline constexpr std::size_t kInstructionMaxChars = 1000;

struct LocalCleanupResult {
  std::string text;
  friend bool operator==(const LocalCleanupResult&, const LocalCleanupResult&) = default;
};

// ---------------------------------------------------------------------------
// Files

// app data / "models" / "granite-4.0-h-micro-q4_k_m.gguf".
std::filesystem::path model_path(const std::filesystem::path& app_data);
// The model file is there: a regular file (links followed) that is not empty.
bool model_is_present(const std::filesystem::path& app_data);
// The same test on the program in our own runtime folder only.
bool runtime_is_present(const std::filesystem::path& app_data);

// Removes the model files of earlier releases from app data / "models".
void remove_legacy_files(const std::filesystem::path& app_data);

// ---------------------------------------------------------------------------
// Requests

// The model's role-tag prompt around a system prompt and a user message.
std::string role_tag_prompt(std::string_view system_prompt, std::string_view user_message);
// The JSON body of a clean-up or transform completion for `prompt`.
std::string completion_request_body(std::string_view prompt);
// The JSON body of the two-token warm-up completion.
std::string warmup_request_body();
// The text a model reply's `content` stands for: the `text` of its JSON object,
// even when fenced, followed by chatter, or cut off; else the content itself
// without the model's end markers.
std::string extract_completion_text(std::string_view content);

// ---------------------------------------------------------------------------
// The slot

// Holds at most one server. A start runs with the slot locked, so concurrent
// callers wait for it and then share the new server; requests themselves run
// after the lock is released.
class ServerSlot {
 public:
  explicit ServerSlot(ServerOptions options = {}) : options_(std::move(options)) {}
  // Stops the server it holds (the process-wide slot is never destroyed).
  ~ServerSlot() = default;
  ServerSlot(const ServerSlot&) = delete;
  ServerSlot& operator=(const ServerSlot&) = delete;

  struct Connection {
    std::uint16_t port = 0;
    std::shared_ptr<LoopbackClient> client;
  };

  // A live server for `model`: the one in the slot, or a new one that replaces it
  // once ready. A failed start leaves the slot as it was.
  Result<Connection> ensure_server_running(const std::filesystem::path& model);

  // One completion of the system prompt and the user message by a live server
  // for `model`; the text read out of its reply.
  Result<LocalCleanupResult> run_completion(const std::filesystem::path& model, std::string_view system_prompt,
                                            std::string_view user_message);

  // Starts a server for `model` when the slot is empty; otherwise does nothing.
  void prewarm_blocking(const std::filesystem::path& model);

  // Takes the server out of the slot and stops it.
  void invalidate();

  // The process id of the server in the slot, if any.
  [[nodiscard]] std::optional<pid_t> server_pid() const;

  [[nodiscard]] const Locator& locator() const { return options_.locate; }

 private:
  ServerOptions options_;
  mutable std::mutex mutex_;
  std::unique_ptr<LlamaServer> server_;
};

// The process-wide slot, created on first use and never destroyed, so that
// nothing stops the server at exit.
ServerSlot& server_slot();

// server_slot().run_completion.
Result<LocalCleanupResult> run_completion(const std::filesystem::path& model, std::string_view system_prompt,
                                          std::string_view user_message);

// Stops the process-wide server: after a download or deletion of the model or
// the runtime, and when the settings no longer need local clean-up.
void invalidate_cache();

// Starts a server for app data's model ahead of use, on the blocking pool,
// unless the model or the program is missing or the slot already holds one. The
// receiver gets its value when that work has finished (or closes if it threw).
runtime::Receiver<std::monostate> prewarm(const std::filesystem::path& app_data, ServerSlot& slot = server_slot());

// ---------------------------------------------------------------------------
// Servers left behind by an earlier run

using process_table::ProcessEntry;

// The processes to end: our user's, running a program named "llama-server"
// with "--model" followed by exactly `model`, neither `self` nor one of its
// children.
std::vector<pid_t> find_orphans(std::span<const ProcessEntry> table, const std::filesystem::path& model, pid_t self,
                                uid_t uid);

// Sends SIGTERM to every server of app data's model left behind by an earlier
// run. Start-up only.
void kill_orphan_servers(const std::filesystem::path& app_data);

// ---------------------------------------------------------------------------
// Clean-up and transforms

// The clean-up of a dictated transcript. A blank transcript, or one over
// kCleanupMaxChars (with a warning), comes back unchanged.
Result<LocalCleanupResult> cleanup(const std::filesystem::path& model, std::string_view transcript,
                                   const std::optional<std::string>& screen_context,
                                   const std::vector<std::string>& vocabulary, ServerSlot& slot = server_slot());
Result<LocalCleanupResult> cleanup_blocking(const std::filesystem::path& model, std::string_view transcript,
                                            const std::optional<std::string>& screen_context,
                                            const std::vector<std::string>& vocabulary,
                                            ServerSlot& slot = server_slot());

// A transform of `text` by action identifier. A blank text comes back unchanged
// whatever the action; then the length, the instruction of `custom` and the
// target of `translate` are checked, in that order.
Result<LocalCleanupResult> transform(const std::filesystem::path& model, std::string_view action, std::string_view text,
                                     const std::optional<std::string>& target_language,
                                     const std::optional<std::string>& instruction, ServerSlot& slot = server_slot());
Result<LocalCleanupResult> transform_blocking(const std::filesystem::path& model, std::string_view action,
                                              std::string_view text, const std::optional<std::string>& target_language,
                                              const std::optional<std::string>& instruction,
                                              ServerSlot& slot = server_slot());

}  // namespace orvalquin::cleanup_local
