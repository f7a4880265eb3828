#include "speech/preflight.hpp"

#include "speech/hosted_backend.hpp"
#include "support/http_status.hpp"
#include "support/log.hpp"

namespace orvalquin::preflight {

std::optional<std::string> fetch(const http::Client& client, std::string_view backend_url,
                                 std::string_view access_token, std::stop_token stop, const Timings& timings) {
  auto request = hosted_backend::function_request(backend_url, "preflight", access_token, timings.request_timeout);
  if (!request) return std::nullopt;
  request->json(R"({"warm":true})");
  const auto response = client.send(std::move(*request), std::move(stop));
  if (!response) return std::nullopt;
  if (!response->success()) {
    log::debug("orvalquin_lib::preflight", kRefusedLine, http::status_text(response->status));
    return std::nullopt;
  }
  const auto reply = hosted_backend::parse_object(response->text());
  if (!reply) return std::nullopt;
  auto token = hosted_backend::required_string(*reply, "token");
  // The token goes back in a header: one that could break it is worth no more than none.
  if (!token || !http::is_visible_ascii(*token)) return std::nullopt;
  return std::move(*token);
}

std::optional<std::string> run(const http::Client& client, const std::string& backend_url,
                               const std::string& access_token, const std::shared_ptr<TokenSlot>& slot,
                               std::stop_token stop, const Timings& timings) {
  const auto started = std::chrono::steady_clock::now();
  auto token = fetch(client, backend_url, access_token, stop, timings);
  if (stop.stop_requested()) return std::nullopt;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  log::debug("orvalquin_lib::dictation", "preflight settled in {} ms (token: {})", elapsed.count(),
             token ? "got" : "none");
  slot->store(token);
  return token;
}

}  // namespace orvalquin::preflight
