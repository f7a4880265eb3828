#pragma once
// What every call to a hosted-backend function shares: the address, the bearer
// header, and reading the JSON object of a reply.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "support/http.hpp"
#include "support/json.hpp"

namespace orvalquin::hosted_backend {

// "{base}/functions/v1/{name}", the base used as it is.
std::string function_url(std::string_view base_url, std::string_view name);

// Whether the access token may be sent to `base_url`: over HTTPS to any host, or
// over plain HTTP only to this machine (127.0.0.1, ::1 or localhost). Anything else
// would hand the token to whoever sits on the network path.
Status check_base_url(std::string_view base_url);

// A POST to the function with the user's access token and a time-out for the whole
// exchange. Fails, without sending anything, when the token cannot stand in a header
// or the base URL may not carry it (check_base_url).
Result<http::Request> function_request(std::string_view base_url, std::string_view name, std::string_view access_token,
                                       std::chrono::milliseconds timeout);

// The JSON object of a reply body. A key given twice, or anything but an object, is an error.
Result<json::OrderedJson> parse_object(std::string_view text);

// A string field that must be there.
Result<std::string> required_string(const json::OrderedJson& object, std::string_view key);
// A string field that may be missing; null counts as missing.
Result<std::optional<std::string>> optional_string(const json::OrderedJson& object, std::string_view key);

}  // namespace orvalquin::hosted_backend
