#pragma once
// The release server's manifest ("latest.json") and what it offers this build:
//
//   {"version": "0.1.17", "notes": "…", "pub_date": "2026-05-01T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "<base64 of the .minisig file>"}}}
//
// docs/updates.md describes the package each platform entry names.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "support/semver.hpp"

namespace orvalquin::update_manifest {

struct PlatformPackage {
  std::string url;
  std::string signature;  // the minisign signature of the package, as the manifest carries it
};

struct Release {
  std::string version;  // as written
  semver::Version parsed_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, PlatformPackage, std::less<>> platforms;
};

// What a check finds for this build.
struct Offer {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  PlatformPackage package;
};

Result<Release> parse(std::string_view json_text);

// The release, if it is newer than `current`; a release that is not (the same
// version, or an older one, however well signed) offers nothing. A newer release
// without a package for `platform_key` is an error: there is an update this build
// cannot take.
Result<std::optional<Offer>> offer_for(const Release& release, const semver::Version& current,
                                       std::string_view platform_key);

// What a package's signed trusted comment says the package is. scripts/make-update-package
// writes it as "Orvalquin <version> <platform key> <SHA-256 of the package, lower-case hex>".
struct PackageClaim {
  std::string version;
  std::string platform;
  std::string sha256;
};

// Fails for a comment that is not exactly of that form (minisign's default comment,
// "timestamp:… file:…", says nothing about the release and is refused too).
Result<PackageClaim> parse_trusted_comment(std::string_view comment);

// Whether the trusted comment names the offered release: its version (a leading "v"
// aside, the same text) and `platform_key`. The manifest names the version; only the
// signed comment can vouch for it, so a manifest alone never rolls the user back to
// an older package however well signed.
Status check_claim(std::string_view trusted_comment, std::string_view version, std::string_view platform_key);

// check_claim, and the comment's SHA-256 must be that of `package`, the downloaded bytes.
// Only meaningful once the signature over the package and its comment has verified.
Status check_signed_package(std::string_view trusted_comment, std::string_view version, std::string_view platform_key,
                            std::string_view package);

// Whether the updater may fetch from `url`: HTTPS only, and plain HTTP to
// 127.0.0.1 (a release server on this machine, as tests run one).
Status check_release_url(std::string_view url);

// True for a plain-HTTP URL to 127.0.0.1, which check_release_url lets through.
bool is_loopback_http(std::string_view url);

}  // namespace orvalquin::update_manifest
