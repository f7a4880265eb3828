#pragma once
// The few cryptographic pieces the fake hosted backend needs, over OpenSSL:
// base64url, SHA-256, HMAC-SHA-256 and random identifiers.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvalquin::testing::hosted {

// Unpadded base64url (RFC 4648 §5), as JSON Web Tokens and PKCE use it.
std::string base64url_encode(std::string_view bytes);
// Accepts unpadded text only; nothing for a character outside the alphabet.
std::optional<std::string> base64url_decode(std::string_view text);

std::string sha256(std::string_view bytes);
std::string hmac_sha256(std::string_view key, std::string_view bytes);
// Compares two secrets in time that does not depend on where they differ.
bool equal_secrets(std::string_view a, std::string_view b);

// `length` random characters from [A-Za-z0-9].
std::string random_token(std::size_t length);
// A random (version 4) UUID in its usual lower-case text form.
std::string random_uuid();

}  // namespace orvalquin::testing::hosted
