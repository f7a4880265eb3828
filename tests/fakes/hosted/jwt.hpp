#pragma once
// JSON Web Tokens signed with HS256, the form the hosted backend's tokens and API
// keys take.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvalquin::testing::hosted {

enum class JwtFault {
  Malformed,     // not three base64url parts of JSON, or another algorithm than HS256
  BadSignature,  // signed with another secret, or altered
  Expired,       // `exp` at or before now
};

std::string sign_jwt(const nlohmann::json& claims, std::string_view secret);

// The claims of a token signed with `secret` that has not expired at `now` (seconds since the epoch).
std::expected<nlohmann::json, JwtFault> verify_jwt(std::string_view token, std::string_view secret, std::int64_t now);

}  // namespace orvalquin::testing::hosted
