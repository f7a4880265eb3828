#include "platform/update_manifest.hpp"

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

}  // namespace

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
