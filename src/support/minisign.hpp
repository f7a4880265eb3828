#pragma once
// minisign signatures, checked with libsodium: an Ed25519 signature over the file
// itself (the legacy form, algorithm "Ed") or over its BLAKE2b-512 hash (the
// prehashed form, "ED"), made by the key whose id the signature names, and a second
// signature binding the trusted comment to the first.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace orvalquin::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// A public key as a minisign public-key file holds it; accepted as the base64 of
// that file's text (how build settings carry it), the file's text, or its key line.
Result<PublicKey> parse_public_key(std::string_view text);

// A signature file's text (".minisig"), or the base64 of that text.
Result<Signature> parse_signature(std::string_view text);

// Checks `signature` over `message` with `key`, and the trusted comment with it.
Status verify(const PublicKey& key, const Signature& signature, std::string_view message);

// The key id as minisign prints it: 16 upper-case hex digits.
std::string key_id_text(const KeyId& id);

}  // namespace orvalquin::minisign
