#pragma once
// The hosted route of a selection transform: one request to the hosted backend's
// `cleanup` function with the selection and the transform, answered with the
// rewritten text. Nothing is retried: a 401 is a failure like any other status,
// since the overlay asks the user again anyway.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "support/http.hpp"

namespace orvalquin::commands {

inline constexpr std::string_view kRequestFailedLine = "transform_text: HTTP request failed: {}";
inline constexpr std::string_view kUnreadableReplyLine = "transform_text: unreadable reply: {}";

struct HostedTransformTimings {
  // For the whole exchange, from connecting to the end of the reply body.
  std::chrono::milliseconds request_timeout{20000};
};

struct HostedTransformRequest {
  std::string_view backend_url;
  std::string_view access_token;
  std::string_view action;
  // Sent exactly as the caller gave it, also for transforms that ignore it; none is sent as null.
  std::optional<std::string_view> language;
  // The trimmed instruction; sent for `custom` only.
  std::string_view instruction;
  std::string_view text;
};

// The JSON body, keys in sorted order: action, [instruction,] language, mode, text.
std::string hosted_transform_body(const HostedTransformRequest& request);

// Sends the request and returns the text at `text` of the reply; "" when the reply
// object has no string there (the caller refuses an empty result). A failure's
// outermost message is the short sentence of its BackendFailure, which the command
// shows; the detail behind it ("Transform failed (<status>)", "Bad response: …",
// the transport error) is logged here.
Result<std::string> request_hosted_transform(const http::Client& client, const HostedTransformRequest& request,
                                             std::stop_token stop = {}, const HostedTransformTimings& timings = {});

// "500 Internal Server Error"; "599 <unknown status code>" for a code without a
// registered phrase.
std::string status_with_reason(int status);

}  // namespace orvalquin::commands
