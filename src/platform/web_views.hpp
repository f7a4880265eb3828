#pragma once
// The pages in the windows' web views, as the native side sees them: the commands
// they call, each answered once, and the events sent to them (to every window or
// to one). The transport itself is the backend's (docs/ipc.md).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/asset_server.hpp"
#include "platform/shell_acl.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace orvalquin::platform {

using json::Json;

// The pages' own origin: the embedded files, served under the application's own
// URI scheme on host localhost ("orvalquin-app://localhost/index.html").
inline constexpr std::string_view kPageScheme = "orvalquin-app";
inline constexpr std::string_view kPageOrigin = "orvalquin-app://localhost";

// ---------------------------------------------------------------------------
// Commands from the web views. A call is answered once: a JSON value, or a
// rejection carrying a plain message. Replies keep the key order their command
// gave them.

using CommandResult = std::expected<json::OrderedJson, std::string>;

class CommandReply {
 public:
  CommandReply() = default;
  explicit CommandReply(std::move_only_function<void(CommandResult)> deliver) : deliver_(std::move(deliver)) {}
  CommandReply(CommandReply&&) noexcept = default;
  CommandReply& operator=(CommandReply&&) noexcept = default;
  CommandReply(const CommandReply&) = delete;
  CommandReply& operator=(const CommandReply&) = delete;
  // A call nobody answered must not leave the page waiting for ever.
  ~CommandReply() { send(std::unexpected(std::string("command ended without a reply"))); }

  void resolve(json::OrderedJson value) { send(std::move(value)); }
  void reject(std::string message) { send(std::unexpected(std::move(message))); }
  [[nodiscard]] bool answered() const { return !deliver_; }

 private:
  void send(CommandResult result) {
    if (!deliver_) return;
    auto deliver = std::move(deliver_);
    deliver_ = nullptr;
    deliver(std::move(result));
  }
  std::move_only_function<void(CommandResult)> deliver_;
};

struct CommandCall {
  std::string name;
  Json args;           // the JSON argument object
  std::string window;  // label of the calling window
  CommandReply reply;
  // Set when the transport carried raw bytes instead of a JSON object; `args` is
  // then empty. No command reads bytes: one that takes arguments rejects the call.
  std::optional<std::vector<std::uint8_t>> raw_payload{};
};

// Returns false for a name it does not know; the web views then reject the call
// with "Command {} not found".
using CommandHandler = std::function<bool(CommandCall& call)>;

// Event names the pages accept: non-empty, letters, digits and "-/:_".
bool is_valid_event_name(std::string_view name);

// What the web views show and how they let their pages in.
struct WebContent {
  // The pages, served under the application's own URI scheme.
  std::shared_ptr<const AssetServer> pages;
  // Development builds load the pages from this server instead ("http://127.0.0.1:1420").
  std::optional<std::string> dev_url;
  // Grants of the shell's own operations.
  ShellAcl acl;
  // What every page finds in window.__ORVALQUIN__ before its scripts run (its
  // window label is added per window).
  Json page_globals = Json::object();
  // The views' persistent data (local storage, caches); made private.
  std::filesystem::path data_dir;
  // The windows' icon: 32 x 32 RGBA, or empty.
  std::vector<std::uint8_t> icon_rgba;
  // Lets a WebDriver drive the views (the program's --automation option).
  bool automation = false;
};

class ShellOperations;

class WebViews {
 public:
  virtual ~WebViews() = default;
  // Set before the loop runs; called on the main thread for each command.
  virtual void set_command_handler(CommandHandler handler) = 0;
  // Set before the loop runs: the shell's own operations the pages may call
  // ("plugin:window|show", …), once the permission check let them through.
  virtual void set_shell_operations(ShellOperations* operations) = 0;
  // An event to every window.
  virtual Status emit(std::string_view event, const Json& payload) = 0;
  // An event to the window `label` only.
  virtual Status emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;
};

}  // namespace orvalquin::platform
