#include "platform/shell_operations.hpp"

#include <algorithm>
#include <cctype>

#include "platform/event_names.hpp"
#include "platform/shell_acl.hpp"
#include "support/http.hpp"

namespace orvalquin::platform {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// A JSON argument that must be a string.
Result<std::string> string_arg(const Json& args, std::string_view key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string()) {
    return failf("missing or invalid argument `{}`", key);
  }
  return args[key].get<std::string>();
}

Result<double> number_arg(const Json& args, std::string_view key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_number()) {
    return failf("missing or invalid argument `{}`", key);
  }
  return args[key].get<double>();
}

Json to_json(const Status& status) {
  (void)status;
  return nullptr;
}

}  // namespace

std::vector<std::string> DeepLinks::take(const std::vector<std::string>& args) {
  std::vector<std::string> urls;
  const std::string prefix = lower(scheme_) + ":";
  for (const auto& arg : args) {
    if (lower(arg.substr(0, prefix.size())) == prefix) urls.push_back(arg);
  }
  if (!urls.empty()) {
    const std::lock_guard lock(mutex_);
    current_ = urls;
    handed_over_ = false;
  }
  return urls;
}

std::optional<std::vector<std::string>> DeepLinks::hand_over() {
  const std::lock_guard lock(mutex_);
  if (!current_ || !handed_over_) {
    handed_over_ = current_.has_value();
    return current_;
  }
  std::vector<std::string> reduced;
  reduced.reserve(current_->size());
  for (const auto& url : *current_) reduced.push_back(link_scheme_and_host(url));
  return reduced;
}

void DeepLinks::mark_handed_over() {
  const std::lock_guard lock(mutex_);
  handed_over_ = true;
}

std::string link_scheme_and_host(std::string_view url) {
  const auto colon = url.find(':');
  const std::string scheme = lower(url.substr(0, colon == std::string_view::npos ? 0 : colon));
  std::string_view rest = colon == std::string_view::npos ? std::string_view() : url.substr(colon + 1);
  std::string_view host;
  if (rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // User information before "@" and a port after ":" are not the host.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    host = authority.substr(0, authority.find(':'));
  }
  return fmt::format("{}://{}", scheme, host);
}

Status check_openable_url(std::string_view url) {
  const auto colon = url.find(':');
  const std::string scheme = colon == std::string_view::npos ? "" : lower(url.substr(0, colon));
  if (scheme == "mailto" && url.size() > colon + 1) return ok();
  if (scheme == "https") {
    auto parts = http::parse_url(url);
    if (parts && !parts->host.empty()) return ok();
  }
  return failf("only https: and mailto: addresses can be opened, not \"{}\"",
               scheme.empty() ? std::string(url.substr(0, 40)) : scheme + ":");
}

void ShellOperations::call(std::string_view key, const Json& args, std::string_view window, CommandReply reply) {
  const std::string_view operation = key.substr(kShellOperationPrefix.size());
  const auto bar = operation.find('|');
  const std::string_view service = operation.substr(0, bar);
  const std::string_view name = bar == std::string_view::npos ? "" : operation.substr(bar + 1);

  Result<Json> result = fail("");
  if (service == "window") {
    result = window_operation(name, args, window);
  } else if (service == "app" && name == "version") {
    result = Json(s_.app.version);
  } else if (service == "app" && name == "name") {
    result = Json(s_.app.name);
  } else if (service == "app" && name == "identifier") {
    result = Json(s_.app.identifier);
  } else if (service == "shell" && name == "open") {
    auto url = string_arg(args, "path");
    if (url) {
      auto checked = check_openable_url(*url);
      if (checked) checked = s_.urls.open(*url);
      result = checked ? Result<Json>(nullptr) : Result<Json>(std::unexpected(checked.error()));
    } else {
      result = std::unexpected(url.error());
    }
  } else if (service == "deep-link" && name == "get_current") {
    const auto urls = s_.deep_links.hand_over();
    result = urls ? Json(*urls) : Json(nullptr);
  } else if (service == "updater") {
    updater_operation(key, name, window, std::move(reply));
    return;
  } else if (service == "process" && name == "restart") {
    s_.loop.restart(s_.restart_drops);
    return;  // the page ends with the process; the reply is dropped unanswered
  } else if (service == "process" && name == "exit") {
    const int code =
        args.is_object() && args.contains("code") && args["code"].is_number_integer() ? args["code"].get<int>() : 0;
    s_.loop.exit(code);
    return;
  } else {
    result = failf("{} is not available in this application", key);
  }
  if (result) {
    reply.resolve(*result);  // a Json becomes the reply's OrderedJson by copy either way
  } else {
    reply.reject(result.error().message());
  }
}

ShellOperations::~ShellOperations() {
  const std::lock_guard lock(tasks_mutex_);
  for (const auto& task : tasks_) task.abort();
  for (const auto& task : tasks_) task.join();
}

void ShellOperations::updater_operation(std::string_view key, std::string_view operation, std::string_view window,
                                        CommandReply reply) {
  if (s_.updater == nullptr || (operation != "check" && operation != "download_and_install")) {
    reply.reject(fmt::format("{} is not available in this application", key));
    return;
  }
  // A task body must be copyable; the reply is answered once, from the task.
  auto answer = std::make_shared<CommandReply>(std::move(reply));
  Updater& updater = *s_.updater;
  std::function<void(std::stop_token)> body;
  std::string name;
  if (operation == "check") {
    name = "oq-update-check";
    body = [&updater, answer](std::stop_token stop) {
      auto found = updater.check(std::move(stop));
      if (!found) {
        answer->reject(found.error().to_string());
      } else {
        answer->resolve(*found ? to_json(**found) : json::OrderedJson());
      }
    };
  } else {
    name = "oq-update-install";
    body = [&updater, events = s_.web_views, label = std::string(window), answer](std::stop_token stop) {
      auto installed = updater.download_and_install(
          [&](const DownloadProgress& progress) {
            if (events != nullptr) (void)events->emit_to(label, events::kUpdaterDownloadProgress, to_json(progress));
          },
          std::move(stop));
      if (!installed) {
        answer->reject(installed.error().to_string());
      } else {
        answer->resolve(nullptr);
      }
    };
  }

  const std::lock_guard lock(tasks_mutex_);
  std::erase_if(tasks_, [](const runtime::Task& task) { return task.finished(); });
  auto task = runtime::spawn(std::move(name), std::move(body));
  if (!task) {
    answer->reject(task.error().context(fmt::format("{} could not start", key)).to_string());
    return;
  }
  tasks_.push_back(std::move(*task));
}

Result<Json> ShellOperations::window_operation(std::string_view operation, const Json& args, std::string_view window) {
  // The window an operation is about: the one named, else the calling one.
  std::string label(window);
  if (args.is_object() && args.contains("label")) {
    if (!args["label"].is_string()) return fail("invalid argument `label`");
    label = args["label"].get<std::string>();
  }
  if (!s_.windows.has_window(label)) return failf("window not found: {}", label);

  auto done = [](const Status& status) -> Result<Json> {
    if (!status) return std::unexpected(status.error());
    return to_json(status);
  };
  if (operation == "show") return done(s_.windows.show(label));
  if (operation == "hide") return done(s_.windows.hide(label));
  if (operation == "set_focus") return done(s_.windows.set_focus(label));
  if (operation == "close") return done(s_.windows.close(label));
  if (operation == "start_dragging") return done(s_.windows.start_dragging(label));
  if (operation == "is_visible") {
    OQ_TRY_ASSIGN(const bool visible, s_.windows.is_visible(label));
    return Json(visible);
  }
  if (operation == "is_focused") {
    OQ_TRY_ASSIGN(const bool focused, s_.windows.is_focused(label));
    return Json(focused);
  }
  if (operation == "set_size") {
    OQ_TRY_ASSIGN(const double width, number_arg(args, "width"));
    OQ_TRY_ASSIGN(const double height, number_arg(args, "height"));
    return done(s_.windows.set_size(label, LogicalSize{width, height}));
  }
  if (operation == "set_position") {
    OQ_TRY_ASSIGN(const double x, number_arg(args, "x"));
    OQ_TRY_ASSIGN(const double y, number_arg(args, "y"));
    return done(s_.windows.set_position(label, LogicalPosition{x, y}));
  }
  return failf("plugin:window|{} is not available in this application", operation);
}

}  // namespace orvalquin::platform
