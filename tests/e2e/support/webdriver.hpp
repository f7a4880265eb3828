#pragma once
// A W3C WebDriver client for the application's own web views: WebKitWebDriver
// attached to a program started with `--automation` (the program listens for the
// driver on the loopback address in WEBKIT_INSPECTOR_SERVER). Every exchange has
// a client-side time-out, since a driver that waits on a hidden window never
// answers.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/error.hpp"
#include "support/http.hpp"
#include "support/json.hpp"

namespace orvalquin::testing {
class DesktopSession;
}

namespace orvalquin::e2e {

using json::Json;

class WebDriver {
 public:
  // Starts WebKitWebDriver inside `session`, attached to the program whose
  // automation server listens at `inspector` ("127.0.0.1:<port>"), and opens a
  // session on it.
  static Result<std::unique_ptr<WebDriver>> attach(testing::DesktopSession& session, const std::string& inspector,
                                                   std::chrono::milliseconds timeout = std::chrono::seconds(30));
  ~WebDriver();
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  // One command of the session ("/window/handles", "/execute/sync"); its "value".
  Result<Json> command(const std::string& method, const std::string& path, const std::optional<Json>& body = {},
                       std::chrono::milliseconds timeout = std::chrono::seconds(20));

  Result<std::vector<std::string>> window_handles();
  Status switch_to_window(const std::string& handle);
  // Runs `script` (a function body; `arguments` holds `args`) in the current window.
  Result<Json> execute(const std::string& script, const Json& args = Json::array());
  // The same with a callback: the script ends by calling arguments[arguments.length - 1].
  Result<Json> execute_async(const std::string& script, const Json& args = Json::array(),
                             std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The current window as PNG bytes (the window must be visible).
  Result<std::string> screenshot_png();

 private:
  WebDriver(child_process::Child driver, http::Client client, std::string base)
      : driver_(std::move(driver)), client_(std::move(client)), base_(std::move(base)) {}
  Result<Json> request(const std::string& method, const std::string& url, const std::optional<Json>& body,
                       std::chrono::milliseconds timeout);

  child_process::Child driver_;
  http::Client client_;
  std::string base_;  // "http://127.0.0.1:<port>"
  std::string session_;
};

// A free TCP port on 127.0.0.1 (bound, then released).
Result<int> free_loopback_port();

// Whether a command failed because the driver no longer has the session (the W3C error
// "invalid session id"): WebKitWebDriver ends it when a page's web process ends.
bool is_session_lost(const Error& error);

}  // namespace orvalquin::e2e
