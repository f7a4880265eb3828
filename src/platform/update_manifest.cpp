#include "platform/update_manifest.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <vector>

#include "support/http.hpp"
#include "support/json.hpp"

namespace orvalquin::update_manifest {
namespace {

using json::OrderedJson;

Result<std::optional<std::string>> optional_text(const OrderedJson& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return failf("`{}` is a {}, not a string", key, it->type_name());
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> required_text(const OrderedJson& object, std::string_view key) {
  OQ_TRY_ASSIGN(auto text, optional_text(object, key));
  if (!text || text->empty()) return failf("`{}` is missing", key);
  return std::move(*text);
}

constexpr std::string_view kProduct = "Orvalquin";
constexpr std::size_t kSha256HexDigits = 64;

std::string_view without_v(std::string_view version) {
  if (version.starts_with('v')) version.remove_prefix(1);
  return version;
}

bool lower_hex(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Result<std::string> sha256_hex(std::string_view bytes) {
  static const int sodium_ready = sodium_init();
  if (sodium_ready < 0) return fail("libsodium could not be initialised");
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::string hex(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  hex.pop_back();  // the terminating NUL
  return hex;
}

std::vector<std::string_view> fields(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0;;) {
    const auto space = text.find(' ', at);
    out.push_back(text.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at));
    if (space == std::string_view::npos) return out;
    at = space + 1;
  }
}

Status claim_names(const PackageClaim& claim, std::string_view version, std::string_view platform_key) {
  if (without_v(claim.version) != without_v(version)) {
    return failf("the package is signed as version {}, not {}", claim.version, version);
  }
  if (claim.platform != platform_key)
    return failf("the package is signed for {}, not {}", claim.platform, platform_key);
  return ok();
}

}  // namespace

Result<PackageClaim> parse_trusted_comment(std::string_view comment) {
  const auto parts = fields(comment);
  const bool fits = parts.size() == 4 && parts[0] == kProduct && semver::parse(parts[1]).has_value() &&
                    !parts[2].empty() && parts[3].size() == kSha256HexDigits && lower_hex(parts[3]);
  if (!fits) {
    return failf("the signed comment \"{}\" is not \"{} <version> <platform> <SHA-256>\"", comment, kProduct);
  }
  return PackageClaim{std::string(parts[1]), std::string(parts[2]), std::string(parts[3])};
}

Status check_claim(std::string_view trusted_comment, std::string_view version, std::string_view platform_key) {
  OQ_TRY_ASSIGN(const auto claim, parse_trusted_comment(trusted_comment));
  return claim_names(claim, version, platform_key);
}

Status check_signed_package(std::string_view trusted_comment, std::string_view version, std::string_view platform_key,
                            std::string_view package) {
  OQ_TRY_ASSIGN(const auto claim, parse_trusted_comment(trusted_comment));
  OQ_TRY(claim_names(claim, version, platform_key));
  OQ_TRY_ASSIGN(const auto actual, sha256_hex(package));
  if (actual != claim.sha256) return failf("the package's SHA-256 is {}, its signature names {}", actual, claim.sha256);
  return ok();
}

Result<Release> parse(std::string_view json_text) {
  auto parsed = [&]() -> Result<Release> {
    OQ_TRY_ASSIGN(auto document, json::parse_strict(json_text));
    if (!document.is_object()) return failf("expected a JSON object, found {}", document.type_name());
    Release release;
    OQ_TRY_ASSIGN(release.version, required_text(document, "version"));
    OQ_TRY_ASSIGN(release.parsed_version, semver::parse(release.version));
    OQ_TRY_ASSIGN(release.notes, optional_text(document, "notes"));
    OQ_TRY_ASSIGN(release.pub_date, optional_text(document, "pub_date"));
    const auto platforms = document.find("platforms");
    if (platforms == document.end() || !platforms->is_object()) return fail("`platforms` is missing");
    for (const auto& [key, entry] : platforms->items()) {
      if (!entry.is_object()) return failf("the entry of platform \"{}\" is not an object", key);
      PlatformPackage package;
      OQ_TRY_ASSIGN_CTX(package.url, required_text(entry, "url"), fmt::format("platform \"{}\"", key));
      OQ_TRY_ASSIGN_CTX(package.signature, required_text(entry, "signature"), fmt::format("platform \"{}\"", key));
      release.platforms.emplace(key, std::move(package));
    }
    return release;
  }();
  if (!parsed) return fail(parsed.error().context("invalid release manifest"));
  return parsed;
}

Result<std::optional<Offer>> offer_for(const Release& release, const semver::Version& current,
                                       std::string_view platform_key) {
  if (release.parsed_version <= current) return std::optional<Offer>();
  const auto package = release.platforms.find(platform_key);
  if (package == release.platforms.end()) {
    return failf("release {} has no package for {}", release.version, platform_key);
  }
  return std::optional<Offer>(Offer{release.version, release.notes, release.pub_date, package->second});
}

bool is_loopback_http(std::string_view url) {
  auto parts = http::parse_url(url);
  return parts && parts->scheme == "http" && parts->host == "127.0.0.1";
}

Status check_release_url(std::string_view url) {
  OQ_TRY_ASSIGN(const auto parts, http::parse_url(url));
  if (parts.scheme == "https" || is_loopback_http(url)) return ok();
  return failf("{}://{} is not HTTPS: updates are only fetched over HTTPS", parts.scheme, parts.host);
}

}  // namespace orvalquin::update_manifest
