#pragma once
// Calls made straight to a dispatcher, as a transport would make them, and their
// replies as text: the compact JSON of a result, or "!" and the rejection.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatch.hpp"
#include "support/runtime.hpp"

namespace orvalquin::testing {

struct SentCall {
  bool handled = false;
  runtime::Receiver<platform::CommandResult> reply;

  // The reply, waiting up to `limit` for it; "<no reply>" when none came.
  std::string answer(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto result = reply.recv_for(limit);
    if (!result) return "<no reply>";
    return *result ? (*result)->dump() : "!" + result->error();
  }
  // The reply if it is there already.
  std::optional<std::string> answer_now() {
    auto result = reply.try_recv();
    if (!result) return std::nullopt;
    return *result ? (*result)->dump() : "!" + result->error();
  }
};

inline SentCall send_call(commands::Dispatcher& dispatcher, std::string name, json::Json args,
                          std::optional<std::vector<std::uint8_t>> raw_payload = std::nullopt) {
  auto [tx, rx] = runtime::one_slot<platform::CommandResult>();
  platform::CommandCall call{
      std::move(name), std::move(args), "main",
      platform::CommandReply([tx = std::move(tx)](platform::CommandResult r) mutable { tx.send(std::move(r)); }),
      std::move(raw_payload)};
  SentCall sent;
  sent.handled = dispatcher.dispatch(call);
  sent.reply = std::move(rx);
  return sent;
}

// The text of a JSON argument object, parsed as a transport parses it.
inline json::Json args(std::string_view text) { return json::Json::parse(text); }

}  // namespace orvalquin::testing
