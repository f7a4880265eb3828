#pragma once
// Blocking HTTP to a server of our own on 127.0.0.1. Plain HTTP, and never
// through a proxy, whatever the environment's proxy variables say: a proxy
// would be handed every prompt and could not reach our loopback anyway.
//
// Thread-safe: each exchange borrows an idle transfer handle (or makes one) and
// puts it back afterwards, so a connection to the server is reused by the next
// request and several requests may run at once.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "support/http.hpp"

namespace orvalquin::cleanup_local {

// "HTTP status 500 Internal Server Error": a non-2xx reply in error messages.
std::string status_error(int status);

class LoopbackClient {
 public:
  // `timeout` bounds each whole exchange unless a request names its own. A
  // non-empty `api_key` goes with every request as a bearer token.
  static Result<std::shared_ptr<LoopbackClient>> create(std::chrono::milliseconds timeout, std::string api_key = {});
  ~LoopbackClient();
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  [[nodiscard]] Result<http::Response> get(std::uint16_t port, std::string_view path,
                                           std::optional<std::chrono::milliseconds> timeout = {}) const;
  [[nodiscard]] Result<http::Response> post_json(std::uint16_t port, std::string_view path, std::string_view body,
                                                 std::optional<std::chrono::milliseconds> timeout = {}) const;

  struct Handle;

 private:
  LoopbackClient(std::chrono::milliseconds timeout, std::string api_key);
  Result<http::Response> perform(std::uint16_t port, std::string_view path, const std::string* body,
                                 std::optional<std::chrono::milliseconds> timeout) const;

  std::chrono::milliseconds timeout_;
  std::string api_key_;
  mutable std::mutex mutex_;
  mutable std::vector<std::unique_ptr<Handle>> idle_;
};

}  // namespace orvalquin::cleanup_local
