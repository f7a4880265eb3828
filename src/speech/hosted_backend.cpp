#include "speech/hosted_backend.hpp"

#include <fmt/format.h>

#include "support/unicode.hpp"

namespace orvalquin::hosted_backend {

std::string function_url(std::string_view base_url, std::string_view name) {
  return fmt::format("{}/functions/v1/{}", base_url, name);
}

Status check_base_url(std::string_view base_url) {
  OQ_TRY_ASSIGN_CTX(auto parts, http::parse_url(base_url), "backend URL");
  if (parts.scheme == "https") return ok();
  const std::string host = unicode::to_lower(parts.host);
  if (parts.scheme == "http" && (host == "127.0.0.1" || host == "[::1]" || host == "localhost")) return ok();
  return failf("backend URL {}://{} is not HTTPS and not this machine: the access token is not sent there",
               parts.scheme, parts.host);
}

Result<http::Request> function_request(std::string_view base_url, std::string_view name, std::string_view access_token,
                                       std::chrono::milliseconds timeout) {
  OQ_TRY(check_base_url(base_url));
  OQ_TRY_ASSIGN(auto authorization, http::bearer(access_token));
  auto request = http::Request::post(function_url(base_url, name));
  request.header(std::move(authorization)).time_out(timeout);
  return request;
}

Result<json::OrderedJson> parse_object(std::string_view text) {
  OQ_TRY_ASSIGN(auto value, json::parse_strict(text));
  if (!value.is_object()) return failf("expected a JSON object, found {}", value.type_name());
  return value;
}

Result<std::optional<std::string>> optional_string(const json::OrderedJson& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return failf("invalid type for `{}`: {}, expected a string", key, it->type_name());
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> required_string(const json::OrderedJson& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return failf("missing field `{}`", key);
  if (!it->is_string()) return failf("invalid type for `{}`: {}, expected a string", key, it->type_name());
  return it->get<std::string>();
}

}  // namespace orvalquin::hosted_backend
