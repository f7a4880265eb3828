#pragma once
// Where a page's call goes, the same on every backend (docs/ipc.md). A backend
// turns what a web view posted into JSON, says which window and which document
// it came from, and hands it here with the reply; it delivers the replies and the
// events this router hands back. The rules live here once:
//
// - a message is `{cmd, args}`;
// - the shell's own operations ("plugin:…") pass the permission check of the
//   calling window and page first; the event operations (listen, unlisten, emit,
//   emit_to) are served here, the others by ShellOperations;
// - every other name is an application command: it is taken only from the
//   application's own pages (a view made to show another page, even about:blank,
//   gets a refusal, and the log names that page's origin only), then goes to the
//   command handler, and a name it does not know is refused with
//   "Command {} not found";
// - events go to the windows whose current page listens to them.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell_acl.hpp"
#include "platform/web_views.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace orvalquin::platform {

// One event for the listeners of one window.
struct EventDelivery {
  std::string window;
  std::string event;
  std::vector<std::int64_t> listeners;  // the page-side listener ids, in registration order
  Json payload;

  bool operator==(const EventDelivery&) const = default;
};

// How a backend hands a delivery to the page's client: it calls the function whose
// body is kDeliveryFunction with the three arguments of delivery_arguments(), all
// strings. The function makes one call per listener, in order, each with its own
// copy of the payload: window.__ORVALQUIN_IPC__.deliver({event, id, payload}).
//
// The source is the same for every event: the page's script engine compiles it once
// and keeps that, where a script with the payload written into it would be one more
// compiled program kept for the life of the web process per event.
inline constexpr std::string_view kDeliveryFunction =
    "const ipc = window.__ORVALQUIN_IPC__;"
    "if (!ipc) return;"
    "for (const id of JSON.parse(listeners)) ipc.deliver({event, id, payload: JSON.parse(payload)});";

// The function's arguments: the event's name, and the listener ids and the payload
// as JSON text. Text that is not UTF-8 is repaired, never thrown on.
struct DeliveryArguments {
  std::string event;
  std::string listeners;
  std::string payload;

  bool operator==(const DeliveryArguments&) const = default;
};
DeliveryArguments delivery_arguments(const EventDelivery& delivery);

class PageRouter {
 public:
  // Hands the deliveries of one emit to the backend, on the emitting thread (any
  // thread), without the router's lock held. It must not wait for the pages.
  using Deliver = std::function<void(std::vector<EventDelivery>)>;

  explicit PageRouter(Deliver deliver) : deliver_(std::move(deliver)) {}
  PageRouter(const PageRouter&) = delete;
  PageRouter& operator=(const PageRouter&) = delete;

  // What the windows show: the grants of the shell's own operations and, in a
  // development build, the server the pages come from instead of the embedded
  // files.
  void configure(const WebContent& content);
  void set_command_handler(CommandHandler handler);
  void set_shell_operations(ShellOperations* operations);

  // Whether `url` is a document of the application's own pages.
  [[nodiscard]] bool is_own_page(std::string_view url) const;

  // One message posted by the page at `page_url` in the window `window`. Answers
  // `reply` once (here, or later from where the call went); process exit and
  // restart end the process instead. On the main thread.
  void route(std::string_view window, std::string_view page_url, const Json& message, CommandReply reply);

  // Events from the native side: to every window, or to the window `label` only.
  Status emit(std::string_view event, const Json& payload);
  Status emit_to(std::string_view label, std::string_view event, const Json& payload);

  // The window shows a new document: the listeners of the old one are gone.
  void page_replaced(std::string_view window);

 private:
  void shell_operation(std::string_view window, std::string_view page_url, const std::string& key, const Json& args,
                       CommandReply reply);
  void event_operation(std::string_view window, std::string_view operation, const Json& args, CommandReply reply);
  void deliver(std::string_view only_window, std::string_view event, const Json& payload);

  const Deliver deliver_;
  mutable std::mutex mutex_;
  ShellAcl acl_;
  std::optional<std::string> dev_url_;
  CommandHandler command_handler_;
  ShellOperations* operations_ = nullptr;
  // window label -> event -> listener ids
  std::map<std::string, std::map<std::string, std::vector<std::int64_t>, std::less<>>, std::less<>> listeners_;
  std::int64_t next_listener_ = 1;
};

}  // namespace orvalquin::platform
