/*
 * Signs and checks compact tokens, whose HMAC covers the encoded header and claims joined by a
 * dot. Checking goes from shape and algorithm to signature to expiry, so a token both altered and
 * expired reports BadSignature.
 */
#include "fakes/hosted/jwt.hpp"

#include <vector>

#include "fakes/hosted/crypto.hpp"
#include "fakes/hosted/exchange.hpp"

namespace orvalquin::testing::hosted {
namespace {

std::optional<nlohmann::json> decode_object(std::string_view part) {
  const auto text = base64url_decode(part);
  if (!text) return std::nullopt;
  // With exceptions off, bad JSON becomes a discarded value, which is no object either.
  auto value = nlohmann::json::parse(*text, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  return value;
}

}  // namespace

std::string sign_jwt(const nlohmann::json& claims, std::string_view secret) {
  const nlohmann::json header = {{"alg", "HS256"}, {"typ", "JWT"}};
  std::string signing_input = base64url_encode(header.dump()) + "." + base64url_encode(claims.dump());
  const std::string signature = base64url_encode(hmac_sha256(secret, signing_input));
  return signing_input + "." + signature;
}

std::expected<nlohmann::json, JwtFault> verify_jwt(std::string_view token, std::string_view secret, std::int64_t now) {
  const auto parts = http_text::split(token, ".");
  if (parts.size() != 3) return std::unexpected(JwtFault::Malformed);
  const auto header = decode_object(parts[0]);
  auto claims = decode_object(parts[1]);
  const auto signature = base64url_decode(parts[2]);
  if (!header || !claims || !signature) return std::unexpected(JwtFault::Malformed);
  // Only the one algorithm: a token naming "none" or another one is refused outright.
  if (header->value("alg", "") != "HS256") return std::unexpected(JwtFault::Malformed);
  // The signature covers the text as received, since re-encoding the JSON could change its bytes.
  // Parts of 20 and 40 characters give the first 61.
  const auto signing_input = token.substr(0, parts[0].size() + 1 + parts[1].size());
  if (!equal_secrets(*signature, hmac_sha256(secret, signing_input))) return std::unexpected(JwtFault::BadSignature);
  // A token without `exp` does not expire here; one that isn't a number counts as expired.
  if (const auto exp = claims->find("exp"); exp != claims->end()) {
    if (!exp->is_number() || exp->get<double>() <= static_cast<double>(now)) return std::unexpected(JwtFault::Expired);
  }
  return std::move(*claims);
}

}  // namespace orvalquin::testing::hosted
