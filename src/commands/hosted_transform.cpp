#include "commands/hosted_transform.hpp"

#include <utility>

#include <fmt/format.h>

#include "commands/log_target.hpp"
#include "speech/ai.hpp"
#include "speech/hosted_backend.hpp"
#include "support/http_status.hpp"
#include "support/json.hpp"
#include "support/log.hpp"
#include "support/unicode.hpp"

namespace orvalquin::commands {
namespace {

// How much of an error reply's body reaches the log. Error pages of a backend
// may echo the request, and the request carries the user's selection.
constexpr std::size_t kLoggedBodyChars = 64;

Error transport_failure(const Error& error) {
  log::error(kLogTarget, kRequestFailedLine, error.to_string());
  // The whole description as one message: the command shows only the outermost one.
  return Error(error.to_string());
}

}  // namespace

std::string status_with_reason(int status) {
  const std::string_view phrase = http::reason_phrase(status);
  return fmt::format("{} {}", status, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

std::string hosted_transform_body(const HostedTransformRequest& request) {
  json::Json body;  // an ordinary object keeps its keys sorted
  body["action"] = request.action;
  if (request.action == "custom") body["instruction"] = request.instruction;
  body["language"] = request.language ? json::Json(*request.language) : json::Json(nullptr);
  body["mode"] = "transform";
  body["text"] = request.text;
  // A selection read from another application may carry ill-formed UTF-8.
  return body.dump(-1, ' ', false, json::Json::error_handler_t::replace);
}

Result<std::string> request_hosted_transform(const http::Client& client, const HostedTransformRequest& request,
                                             std::stop_token stop, const HostedTransformTimings& timings) {
  const std::string url = hosted_backend::function_url(request.backend_url, "cleanup");
  log::info(kLogTarget, "transform_text (cloud): action={} selected_chars={} url={}", request.action,
            unicode::code_point_count(request.text), url);

  auto built =
      hosted_backend::function_request(request.backend_url, "cleanup", request.access_token, timings.request_timeout);
  if (!built) return std::unexpected(transport_failure(built.error()));
  built->json(hosted_transform_body(request));
  auto sent = client.send(std::move(*built), std::move(stop));
  if (!sent) return std::unexpected(transport_failure(sent.error()));

  const std::string body = sent->text();
  log::info(kLogTarget, "transform_text (cloud): response status={} body_len={}", status_with_reason(sent->status),
            body.size());
  if (!sent->success()) {
    log::error(kLogTarget, "transform_text: non-success status={} body_start={:?}", status_with_reason(sent->status),
               ai::cap_chars(body, kLoggedBodyChars));
    return failf("Transform failed ({}): {}", status_with_reason(sent->status), body);
  }

  auto reply = json::parse_strict(body);
  if (!reply) return failf("Bad response: {}", reply.error().to_string());
  if (!reply->is_object()) return std::string();
  const auto text = reply->find("text");
  if (text == reply->end() || !text->is_string()) return std::string();
  return text->get<std::string>();
}

}  // namespace orvalquin::commands
