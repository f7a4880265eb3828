#include "commands/hosted_transform.hpp"

#include <utility>

#include <fmt/format.h>

#include "commands/log_target.hpp"
#include "speech/ai.hpp"
#include "speech/backend_failure.hpp"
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

// The command shows the outermost message only: the failure's sentence. Its detail goes to the log.
std::unexpected<Error> transport_failure(BackendFailure failure, const Error& detail) {
  log::error(kLogTarget, kRequestFailedLine, detail.to_string());
  return std::unexpected(failure.explain(detail));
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
  if (!built) return transport_failure({BackendFailure::Kind::NotSent}, built.error());
  built->json(hosted_transform_body(request));
  auto sent = client.exchange(std::move(*built), std::move(stop));
  if (!sent) return transport_failure(BackendFailure::of(sent.error().kind), sent.error().error);

  const std::string body = sent->text();
  log::info(kLogTarget, "transform_text (cloud): response status={} body_len={}", status_with_reason(sent->status),
            body.size());
  if (!sent->success()) {
    log::error(kLogTarget, "transform_text: non-success status={} body_start={:?}", status_with_reason(sent->status),
               ai::cap_chars(body, kLoggedBodyChars));
    // The body stays out of the message as well: it may echo the selection.
    return fail(BackendFailure::of_status(sent->status)
                    .explain(Error::format("Transform failed ({})", status_with_reason(sent->status))));
  }

  auto reply = json::parse_strict(body);
  if (!reply) {
    log::error(kLogTarget, kUnreadableReplyLine, reply.error().to_string());
    return fail(BackendFailure{BackendFailure::Kind::BadReply}.explain(
        Error::format("Bad response: {}", reply.error().to_string())));
  }
  if (!reply->is_object()) return std::string();
  const auto text = reply->find("text");
  if (text == reply->end() || !text->is_string()) return std::string();
  return text->get<std::string>();
}

}  // namespace orvalquin::commands
