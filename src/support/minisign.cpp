/*
 * Parses minisign public keys and signatures from text and checks a signature over a message held
 * in memory with libsodium. Both parsers unwrap an optional outer base64 layer, split the text
 * into lines, decode the base64 lines and cut fixed-size fields out of them. Malformed input comes
 * back as an error saying which part was wrong. Verification takes the parsed values, makes sure
 * libsodium is initialised, compares key ids, and then needs two signature checks to pass: one
 * over the message or its hash, one over the trusted comment. The only state kept between calls is
 * the result of the library's initialisation.
 */
#include "support/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace orvalquin::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kKeyLineBytes = 2 + 8 + 32;        // algorithm, key id, Ed25519 public key
constexpr std::size_t kSignatureLineBytes = 2 + 8 + 64;  // algorithm, key id, Ed25519 signature

// The static runs sodium_init once per process, and threads arriving together wait for it. The
// call returns 1 when the library was already initialised, so only a negative value is a failure;
// that failure is remembered and every later call reports it too.
Status ensure_sodium() {
  static const int initialised = sodium_init();
  if (initialised < 0) return fail("the signature library cannot be initialised");
  return ok();
}

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Standard base64 with padding; the whole text must decode.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  text = trim(text);
  // Room for every full group of four characters plus one spare group: a 56-character key line
  // gets 45 bytes and fills 42. The vector is cut to the decoded length below.
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // No characters are ignored, so a line break inside the text stops the decoder. Given an end
  // pointer, libsodium reports success even when it stopped early, which is why `end` must also
  // equal the end of the text. Empty text decodes to zero bytes, and callers reject that by size
  // or prefix.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

// The views point into `text`, which must outlive them. Blank lines at the end are dropped but
// those in the middle are kept, so they count in the callers' line checks: "a\r\n\nb\n\n" gives
// "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (newline == std::string_view::npos) break;
    text.remove_prefix(newline + 1);
  }
  while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
  return lines;
}

// The file's own text: as given, or decoded from the base64 that carries it.
std::optional<std::string> file_text(std::string_view text) {
  if (trim(text).starts_with(kUntrustedPrefix)) return std::string(trim(text));
  auto decoded = decode_base64(text);
  if (!decoded) return std::nullopt;
  std::string inner(decoded->begin(), decoded->end());
  if (!trim(inner).starts_with(kUntrustedPrefix)) return std::nullopt;
  return std::string(trim(inner));
}

Result<PublicKey> key_from_line(std::string_view line) {
  auto bytes = decode_base64(line);
  if (!bytes || bytes->size() != kKeyLineBytes) return fail("the key line is not a base64 minisign key");
  // The size check above must come first, since it makes these two reads and the fixed offsets
  // below valid: id at byte 2, key at byte 10, 42 bytes in all.
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail("the key is not an Ed25519 minisign key");
  PublicKey key;
  std::copy_n(bytes->begin() + 2, key.key_id.size(), key.key_id.begin());
  std::copy_n(bytes->begin() + 10, key.key.size(), key.key.begin());
  return key;
}

}  // namespace

std::string key_id_text(const KeyId& id) {
  // minisign reads the eight bytes as a little-endian number and prints it in
  // hexadecimal without leading zeros; the same text lets a user match the two.
  std::uint64_t number = 0;
  // Walking from the last byte to the first makes the last byte the most significant: the bytes 01
  // 02 03 04 05 06 07 08 give "807060504030201".
  for (auto it = id.rbegin(); it != id.rend(); ++it) number = (number << 8) | *it;
  return fmt::format("{:X}", number);
}

Result<PublicKey> parse_public_key(std::string_view text) {
  // The lambda is called at once so that each early return inside it passes through the one place
  // below that adds the context.
  auto parsed = [&]() -> Result<PublicKey> {
    if (auto file = file_text(text)) {
      const auto lines = lines_of(*file);
      if (lines.size() != 2) return fail("a key file has a comment line and a key line");
      return key_from_line(lines[1]);
    }
    // A bare key line is itself valid base64, but its decoded bytes do not begin with the
    // untrusted-comment prefix, so file_text returns none and the line is read here.
    return key_from_line(text);
  }();
  if (!parsed) return fail(parsed.error().context("invalid minisign public key"));
  return parsed;
}

Result<Signature> parse_signature(std::string_view text) {
  auto parsed = [&]() -> Result<Signature> {
    const auto file = file_text(text);
    if (!file) return fail("neither a signature file nor the base64 of one");
    const auto lines = lines_of(*file);
    if (lines.size() != 4) return fail("a signature file has four lines");
    if (!lines[2].starts_with(kTrustedPrefix)) return fail("the trusted comment is missing");

    auto signature_bytes = decode_base64(lines[1]);
    if (!signature_bytes || signature_bytes->size() != kSignatureLineBytes) {
      return fail("the signature line is not a base64 minisign signature");
    }
    Signature signature;
    // The view is only two bytes into the decoded buffer; the size check above guarantees they
    // exist.
    const std::string_view algorithm(reinterpret_cast<const char*>(signature_bytes->data()), 2);
    if (algorithm == "ED") {
      signature.prehashed = true;
    } else if (algorithm != "Ed") {
      return failf("unknown signature algorithm \"{}\"", algorithm);
    }
    std::copy_n(signature_bytes->begin() + 2, signature.key_id.size(), signature.key_id.begin());
    std::copy_n(signature_bytes->begin() + 10, signature.signature.size(), signature.signature.begin());
    signature.trusted_comment = lines[2].substr(kTrustedPrefix.size());

    auto global = decode_base64(lines[3]);
    if (!global || global->size() != signature.global_signature.size()) {
      return fail("the trusted comment's signature is not 64 bytes of base64");
    }
    std::ranges::copy(*global, signature.global_signature.begin());
    return signature;
  }();
  if (!parsed) return fail(parsed.error().context("invalid minisign signature"));
  return parsed;
}

Status verify(const PublicKey& key, const Signature& signature, std::string_view message) {
  OQ_TRY(ensure_sodium());
  // The id only names a key and proves nothing. Comparing it first turns a wrong key into a
  // message naming both ids instead of a plain mismatch.
  if (signature.key_id != key.key_id) {
    return failf("signed with another key (key id {}, expected {})", key_id_text(signature.key_id),
                 key_id_text(key.key_id));
  }
  const auto* data = reinterpret_cast<const unsigned char*>(message.data());
  int checked = 0;
  if (signature.prehashed) {
    // The prehashed form signs the full 64-byte unkeyed hash, so the digest length must stay at
    // the maximum; a shorter BLAKE2b output is a different hash, not a prefix of this one.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data, message.size(), nullptr, 0);
    checked = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    checked = crypto_sign_verify_detached(signature.signature.data(), data, message.size(), key.key.data());
  }
  if (checked != 0) return fail("the signature does not match the file");

  // The trusted comment is signed together with the file's signature.
  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  // The signed bytes are the 64 raw signature bytes followed directly by the comment text without
  // its prefix. The string may hold NUL bytes, so its explicit size is passed on.
  signed_comment += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  key.key.data()) != 0) {
    return fail("the trusted comment's signature does not match");
  }
  return ok();
}

}  // namespace orvalquin::minisign
