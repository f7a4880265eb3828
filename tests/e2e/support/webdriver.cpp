/*
 * Starts a WebKitWebDriver process and talks to it in JSON over HTTP on the loopback address.
 * attach picks a port, spawns the driver, waits until it answers and opens the session that later
 * commands need. The public calls go through command, which adds the session's address, and then
 * request, which sends the message, unwraps the reply and turns driver errors into failed results.
 * The destructor ends the session while the driver still runs, then stops the process.
 */
#include "e2e/support/webdriver.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "support/desktop_session.hpp"
#include "support/exception_guard.hpp"

namespace orvalquin::e2e {

namespace {

using namespace std::chrono_literals;

// Collects 6 bits per character and emits a byte once 8 are there. For "TWFu", T (19) and W (22)
// make 12 bits, whose top 8 are 77, 'M'; the 4 left over begin the next byte, and the result is
// "Man". Padding and line breaks are skipped, and spare bits at the end are dropped.
std::string decode_base64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  int buffer = 0, bits = 0;
  for (const char c : text) {
    const int v = value(c);
    if (v < 0) continue;
    buffer = (buffer << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return out;
}

}  // namespace

Result<int> free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(Error::from_errno("socket", errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  // The port in addr is still 0, which lets the kernel choose one; getsockname then writes the
  // chosen port into addr.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    // Keep the code now, since close may change errno.
    const int code = errno;
    ::close(fd);
    return fail(Error::from_errno("bind a loopback port", code));
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

Result<std::unique_ptr<WebDriver>> WebDriver::attach(testing::DesktopSession& session, const std::string& inspector,
                                                     std::chrono::milliseconds timeout) {
  OQ_TRY_ASSIGN(const int port, free_loopback_port());
  OQ_TRY_ASSIGN(auto client, http::Client::create());
  OQ_TRY_ASSIGN(auto driver, session.spawn("WebKitWebDriver", {"--port=" + std::to_string(port), "--host=127.0.0.1",
                                                               "--target=" + inspector}));
  // From here on wd owns the process, so an early return below also stops it. session_ is still
  // empty then, and the destructor sends no DELETE.
  std::unique_ptr<WebDriver> wd(
      new WebDriver(std::move(driver), std::move(client), fmt::format("http://127.0.0.1:{}", port)));

  // The driver answers its status once it listens; the session once the program's
  // automation server accepted it.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto status = wd->request("GET", wd->base_ + "/status", std::nullopt, 2s);
    if (status) break;
    if (std::chrono::steady_clock::now() > deadline) {
      return fail(status.error().context("WebKitWebDriver did not start listening"));
    }
    std::this_thread::sleep_for(50ms);
  }
  // Opening the session gets what is left of the time-out but at least 1 s: if 29.8 of 30 s are
  // gone, it still has 1 s instead of 0.2 s.
  const auto remaining =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  OQ_TRY_ASSIGN(const Json created, wd->request("POST", wd->base_ + "/session", Json{{"capabilities", Json::object()}},
                                                std::max(remaining, std::chrono::milliseconds(1000))));
  if (!created.contains("sessionId")) return failf("the driver opened no session: {}", created.dump());
  wd->session_ = created["sessionId"].get<std::string>();
  return wd;
}

WebDriver::~WebDriver() {
  if (!session_.empty()) {
    (void)exception_guard::run_guarded(
        "~WebDriver", [this] { return request("DELETE", base_ + "/session/" + session_, std::nullopt, 5s); });
  }
  testing::DesktopSession::stop_child(driver_, 2s);
}

// Returns what the reply holds under "value", or the whole reply when it has no such member. A
// JSON null there is a success, not a failure. A body that is not JSON fails with its status and
// first 200 characters.
Result<Json> WebDriver::request(const std::string& method, const std::string& url, const std::optional<Json>& body,
                                std::chrono::milliseconds timeout) {
  http::Request req;
  req.method = method;
  req.url = url;
  if (body) req.json(body->dump());
  req.time_out(timeout);
  OQ_TRY_ASSIGN(const auto response, client_.send(std::move(req)));
  Json reply;
  try {
    reply = Json::parse(response.body);
  } catch (const std::exception&) {
    return failf("{} {}: status {}, not JSON: {}", method, url, response.status, response.body.substr(0, 200));
  }
  if (!response.success()) {
    const auto& value = reply.contains("value") ? reply["value"] : reply;
    // The driver's own error code goes into the text, as in "no such element"; is_session_lost
    // depends on finding it there.
    return failf("{} {}: {} {}", method, url,
                 value.value("error", std::string("status ") + std::to_string(response.status)),
                 value.value("message", std::string()));
  }
  return reply.contains("value") ? reply["value"] : reply;
}

// Needs the session attach opened: "/window" becomes base_ + "/session/<id>/window".
Result<Json> WebDriver::command(const std::string& method, const std::string& path, const std::optional<Json>& body,
                                std::chrono::milliseconds timeout) {
  return request(method, base_ + "/session/" + session_ + path, body, timeout);
}

Result<std::vector<std::string>> WebDriver::window_handles() {
  OQ_TRY_ASSIGN(const Json handles, command("GET", "/window/handles"));
  std::vector<std::string> out;
  for (const auto& h : handles) out.push_back(h.get<std::string>());
  return out;
}

// Later scripts, element lookups and screenshots then apply to this window.
Status WebDriver::switch_to_window(const std::string& handle) {
  OQ_TRY(command("POST", "/window", Json{{"handle", handle}}));
  return ok();
}

Result<Json> WebDriver::execute(const std::string& script, const Json& args) {
  return command("POST", "/execute/sync", Json{{"script", script}, {"args", args}});
}

Result<Json> WebDriver::execute_async(const std::string& script, const Json& args, std::chrono::milliseconds timeout) {
  // The HTTP exchange may last 5 s longer than `timeout`, 25 s by default; the body carries only
  // the script and its arguments.
  return command("POST", "/execute/async", Json{{"script", script}, {"args", args}}, timeout + 5s);
}

Result<std::string> WebDriver::screenshot_png() {
  OQ_TRY_ASSIGN(const Json shot, command("GET", "/screenshot", std::nullopt, 10s));
  if (!shot.is_string()) return fail("the screenshot reply holds no image");
  // The driver sends the PNG as base64 text inside the JSON reply.
  return decode_base64(shot.get<std::string>());
}

bool is_session_lost(const Error& error) { return error.to_string().find("invalid session id") != std::string::npos; }

}  // namespace orvalquin::e2e
