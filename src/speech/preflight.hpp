#pragma once
// The preflight call: while the user still speaks, the hosted backend's `preflight`
// function wakes the transcription service and hands out a short-lived token that
// the next transcription request sends back, so the service can skip its full
// authentication. An optimisation only: every failure just means no token.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "support/http.hpp"

namespace orvalquin::preflight {

// Logged (debug) when the preflight call is refused (the status in the field).
inline constexpr std::string_view kRefusedLine =
    "preflight failed (status {}) — falling back to full auth on /transcribe";

struct Timings {
  // For the whole exchange.
  std::chrono::milliseconds request_timeout{5000};
};

// The token of one recording, shared between the engine and that recording's preflight task.
class TokenSlot {
 public:
  void store(std::optional<std::string> token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
  }
  [[nodiscard]] std::optional<std::string> load() const {
    std::lock_guard lock(mutex_);
    return token_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> token_;
};

// The call itself. Never fails: a refusal, a failure, a time-out or a stop request
// yields no token. A token that could not stand in a header counts as none.
std::optional<std::string> fetch(const http::Client& client, std::string_view backend_url,
                                 std::string_view access_token, std::stop_token stop = {}, const Timings& timings = {});

// The preflight task's body: `fetch`, the "settled" line, then the outcome into `slot`.
// Stopped before the call settles, it writes nothing and logs nothing.
std::optional<std::string> run(const http::Client& client, const std::string& backend_url,
                               const std::string& access_token, const std::shared_ptr<TokenSlot>& slot,
                               std::stop_token stop = {}, const Timings& timings = {});

}  // namespace orvalquin::preflight
