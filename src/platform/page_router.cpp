#include "platform/page_router.hpp"

#include <fmt/format.h>

#include "platform/shell_operations.hpp"
#include "support/exception_guard.hpp"
#include "support/log.hpp"

namespace orvalquin::platform {

namespace {

// Compact JSON text, with text that is not UTF-8 repaired.
std::string to_json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

constexpr std::string_view kTarget = "orvalquin_lib::shell";

// What a log may say of a page's address: its scheme and host, never its path or
// query ("about:", "https://example.com").
std::string origin_of(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return "(no address)";
  std::string origin(url.substr(0, colon + 1));
  std::string_view rest = url.substr(colon + 1);
  if (rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    origin += "//";
    origin += authority;
  }
  return origin;
}

std::optional<std::string> string_arg(const Json& args, std::string_view key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
  return args[key].get<std::string>();
}

}  // namespace

DeliveryArguments delivery_arguments(const EventDelivery& delivery) {
  return {delivery.event, to_json_text(Json(delivery.listeners)), to_json_text(delivery.payload)};
}

void PageRouter::configure(const WebContent& content) {
  const std::lock_guard lock(mutex_);
  acl_ = content.acl;
  dev_url_ = content.dev_url;
}

void PageRouter::set_command_handler(CommandHandler handler) {
  const std::lock_guard lock(mutex_);
  command_handler_ = std::move(handler);
}

void PageRouter::set_shell_operations(ShellOperations* operations) {
  const std::lock_guard lock(mutex_);
  operations_ = operations;
}

bool PageRouter::is_own_page(std::string_view url) const {
  if (url.starts_with(kPageOrigin) && url.substr(kPageOrigin.size()).starts_with('/')) return true;
  const std::lock_guard lock(mutex_);
  return dev_url_ && url.starts_with(*dev_url_) && url.substr(dev_url_->size()).starts_with('/');
}

void PageRouter::route(std::string_view window, std::string_view page_url, const Json& message, CommandReply reply) {
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    reply.reject("invalid message: expected {cmd, args}");
    return;
  }
  const auto cmd = message["cmd"].get<std::string>();
  Json args = message.contains("args") && !message["args"].is_null() ? message["args"] : Json::object();

  if (is_shell_operation(cmd)) {
    shell_operation(window, page_url, cmd, args, std::move(reply));
    return;
  }
  // The commands read and change the user's data and session: only the
  // application's own pages may call them, whatever a window was made to show.
  if (!is_own_page(page_url)) {
    log::warn(kTarget, "shell: a command from a page outside the application in {} was refused (origin {})", window,
              origin_of(page_url));
    reply.reject(fmt::format("Command {} refused: the calling page is not one of the application's own", cmd));
    return;
  }
  CommandHandler handler;
  {
    const std::lock_guard lock(mutex_);
    handler = command_handler_;
  }
  CommandCall call{cmd, std::move(args), std::string(window), std::move(reply)};
  bool handled = false;
  if (handler) {
    (void)exception_guard::run_guarded("command handler", [&] { handled = handler(call); });
  }
  if (!handled) call.reply.reject(fmt::format("Command {} not found", cmd));
}

void PageRouter::shell_operation(std::string_view window, std::string_view page_url, const std::string& key,
                                 const Json& args, CommandReply reply) {
  const bool own_page = is_own_page(page_url);
  ShellOperations* operations = nullptr;
  {
    const std::lock_guard lock(mutex_);
    if (auto allowed = acl_.check(key, window, own_page); !allowed) {
      if (!own_page) {
        log::warn(kTarget, "shell: an operation from a page outside the application in {} was refused (origin {})",
                  window, origin_of(page_url));
      }
      reply.reject(allowed.error().message());
      return;
    }
    operations = operations_;
  }
  const std::string_view operation = std::string_view(key).substr(kShellOperationPrefix.size());
  if (operation.starts_with("event|")) {
    event_operation(window, operation.substr(std::string_view("event|").size()), args, std::move(reply));
  } else if (operations != nullptr) {
    operations->call(key, args, window, std::move(reply));
  } else {
    reply.reject(fmt::format("{} is not available in this application", key));
  }
}

void PageRouter::event_operation(std::string_view window, std::string_view operation, const Json& args,
                                 CommandReply reply) {
  const auto event = string_arg(args, "event");
  if (!event || !is_valid_event_name(*event)) {
    reply.reject("invalid args `event`: event names are letters, digits and \"-/:_\"");
    return;
  }
  const Json payload = args.is_object() && args.contains("payload") ? args["payload"] : Json(nullptr);
  if (operation == "listen") {
    const std::lock_guard lock(mutex_);
    const std::int64_t id = next_listener_++;
    listeners_[std::string(window)][*event].push_back(id);
    reply.resolve(id);
  } else if (operation == "unlisten") {
    if (!args.contains("eventId") || !args["eventId"].is_number_integer()) {
      reply.reject("invalid args `eventId`: expected an integer");
      return;
    }
    const auto id = args["eventId"].get<std::int64_t>();
    {
      const std::lock_guard lock(mutex_);
      if (auto events = listeners_.find(window); events != listeners_.end()) {
        if (auto ids = events->second.find(*event); ids != events->second.end()) std::erase(ids->second, id);
      }
    }
    reply.resolve(nullptr);
  } else if (operation == "emit") {
    deliver({}, *event, payload);
    reply.resolve(nullptr);
  } else if (operation == "emit_to") {
    const auto target = string_arg(args, "target");
    if (!target) {
      reply.reject("invalid args `target`: expected a window label");
      return;
    }
    deliver(*target, *event, payload);
    reply.resolve(nullptr);
  } else {
    reply.reject(fmt::format("plugin:event|{} is not available in this application", operation));
  }
}

void PageRouter::deliver(std::string_view only_window, std::string_view event, const Json& payload) {
  std::vector<EventDelivery> deliveries;
  {
    const std::lock_guard lock(mutex_);
    for (const auto& [label, events] : listeners_) {
      if (!only_window.empty() && label != only_window) continue;
      const auto ids = events.find(event);
      if (ids == events.end() || ids->second.empty()) continue;
      deliveries.push_back({label, std::string(event), ids->second, payload});
    }
  }
  if (!deliveries.empty() && deliver_) deliver_(std::move(deliveries));
}

Status PageRouter::emit(std::string_view event, const Json& payload) {
  if (!is_valid_event_name(event)) return failf("invalid event name \"{}\"", event);
  deliver({}, event, payload);
  return ok();
}

Status PageRouter::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  if (!is_valid_event_name(event)) return failf("invalid event name \"{}\"", event);
  if (label.empty()) return fail("no window label");
  deliver(label, event, payload);
  return ok();
}

void PageRouter::page_replaced(std::string_view window) {
  const std::lock_guard lock(mutex_);
  if (auto events = listeners_.find(window); events != listeners_.end()) listeners_.erase(events);
}

}  // namespace orvalquin::platform
