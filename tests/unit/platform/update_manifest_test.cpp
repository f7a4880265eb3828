/*
 * Checks how a release manifest becomes an update offer and how a downloaded package is tied to
 * that offer. Text goes through `parse`, and the result goes with the running version and a
 * platform name to `offer_for`, which gives an offer, no offer or an error. `check_signed_package`
 * and `check_claim` then hold a signed comment against the offered version and platform, the
 * former also against the package bytes. `check_release_url` is tested apart from these. The tests
 * are tables of cases, and errors are matched by their text, so rewording a message means changing
 * the tables too.
 */
#include "platform/update_manifest.hpp"

#include <gtest/gtest.h>

namespace orvalquin::update_manifest {
namespace {

// The version is placed inside quotes but `platforms` goes in as raw JSON, so a caller can pass an
// object of any shape, even a malformed entry. Doubled braces are fmt's escape for a literal
// brace.
std::string manifest(std::string_view version, std::string_view platforms) {
  return fmt::format(R"({{"version": "{}", "notes": "Fixes", "pub_date": "2026-05-01T12:00:00Z", "platforms": {}}})",
                     version, platforms);
}

// The offer test compares the url and signature here literally, so change them in both places.
constexpr std::string_view kLinux = R"({"linux-x86_64": {"url": "https://r.example/p.br", "signature": "c2ln"}})";

// Precedence follows semver: 0.1.16-rc.1 sorts below 0.1.16, and +rebuild adds nothing to the
// order, so neither is an offer to 0.1.16. The last row shows that age is judged before the
// platform: 0.1.15 with no packages at all is "none", while 0.1.17 without this platform is an
// error.
TEST(UpdateManifest, OffersOnlyANewerReleaseThatHasThisPlatform) {
  const auto current = semver::parse("0.1.16").value();
  struct Case {
    std::string version;
    std::string_view platforms;
    const char* outcome;  // "offer", "none" or the start of the error
  };
  const Case cases[] = {
      {"0.1.17", kLinux, "offer"},
      {"v1.0.0", kLinux, "offer"},
      {"0.1.16", kLinux, "none"},
      {"0.1.15", kLinux, "none"},
      {"0.1.16-rc.1", kLinux, "none"},
      {"0.1.16+rebuild", kLinux, "none"},
      {"0.1.17", R"({"darwin-aarch64": {"url": "https://r.example/m.tar.gz", "signature": "c2ln"}})",
       "release 0.1.17 has no package for linux-x86_64"},
      {"0.1.15", R"({})", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    const auto release = parse(manifest(c.version, c.platforms));
    ASSERT_TRUE(release) << release.error().to_string();
    const auto offer = offer_for(*release, current, "linux-x86_64");
    if (std::string_view(c.outcome) == "offer") {
      // Two layers are tested: the outer one says the call succeeded, the inner one that there is
      // something to offer. Having nothing to offer is a success with an empty inner value, not an
      // error.
      ASSERT_TRUE(offer && *offer);
      // The version text is kept as the manifest wrote it, so "v1.0.0" keeps its "v" in the offer.
      EXPECT_EQ((*offer)->version, c.version);
      EXPECT_EQ((*offer)->notes, "Fixes");
      EXPECT_EQ((*offer)->pub_date, "2026-05-01T12:00:00Z");
      EXPECT_EQ((*offer)->package.url, "https://r.example/p.br");
      EXPECT_EQ((*offer)->package.signature, "c2ln");
    } else if (std::string_view(c.outcome) == "none") {
      ASSERT_TRUE(offer);
      EXPECT_FALSE(*offer);
    } else {
      ASSERT_FALSE(offer);
      EXPECT_EQ(offer.error().to_string(), c.outcome);
    }
  }
}

// The version and the platform entries are already validated while parsing, so these cases fail
// before any offer is asked for. A repeated key is refused rather than letting one of 0.1.17 and
// 9.0.0 win.
TEST(UpdateManifest, MalformedManifestsAreRefused) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "invalid release manifest"},
      {"[]", "expected a JSON object"},
      {R"({"platforms": {}})", "`version` is missing"},
      {manifest("0.1", kLinux), "invalid version \"0.1\""},
      {R"({"version": 17, "platforms": {}})", "`version` is a number"},
      {R"({"version": "0.1.17"})", "`platforms` is missing"},
      {manifest("0.1.17", R"({"linux-x86_64": {"url": "https://r.example/p.br"}})"), "`signature` is missing"},
      {manifest("0.1.17", R"({"linux-x86_64": "https://r.example/p.br"})"), "is not an object"},
      {R"({"version": "0.1.17", "version": "9.0.0", "platforms": {}})", "duplicate key"},
      {R"({"version": "0.1.17", "notes": 5, "platforms": {}})", "`notes` is a number"},
  };
  for (const auto& [text, expected] : cases) {
    const auto release = parse(text);
    ASSERT_FALSE(release) << text;
    const std::string error = release.error().to_string();
    // Each refusal carries the common lead as well as its specific reason. For the empty text the
    // expected reason is the lead itself.
    EXPECT_TRUE(error.starts_with("invalid release manifest")) << error;
    EXPECT_NE(error.find(expected), std::string::npos) << error;
  }
  // Notes and date may be missing or null.
  const auto bare = parse(R"({"version": "0.1.17", "notes": null, "platforms": {}})");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->notes);
  EXPECT_FALSE(bare->pub_date);
}

// The signed comment vouches for which release a package is; the manifest's version alone never does.
TEST(UpdateManifest, ThePackageMustBeSignedAsTheOfferedReleaseAndBytes) {
  // `digest` belongs to exactly these bytes; changing them without it makes the "ok" rows fail.
  const std::string package = "the package";
  const std::string digest =
      "ab326f16dec533ba65139949246581c016b9d4c77d0de0046e65f48e575372a3";  // SHA-256 of the package
  struct Case {
    std::string comment;
    std::string version;  // as the manifest offers it
    std::string outcome;  // "ok" or the start of the error
  };
  // The accepted comment has four fields parted by single spaces: the name, a full version, the
  // platform and 64 lowercase hex digits. The later rows break one of these at a time, such as a
  // doubled space, a 63-digit digest or uppercase digits. Versions are compared more strictly than
  // for offers: a leading "v" is ignored, but 0.1.17 does not match 0.1.17+rebuild.
  const Case cases[] = {
      {"Orvalquin 0.1.17 linux-x86_64 " + digest, "0.1.17", "ok"},
      {"Orvalquin 0.1.17 linux-x86_64 " + digest, "v0.1.17", "ok"},
      {"Orvalquin 1.0.0-rc.1+b7 linux-x86_64 " + digest, "1.0.0-rc.1+b7", "ok"},
      {"Orvalquin 0.1.2 linux-x86_64 " + digest, "9.9.9", "the package is signed as version 0.1.2, not 9.9.9"},
      {"Orvalquin 0.1.17 linux-x86_64 " + digest, "0.1.17+rebuild",
       "the package is signed as version 0.1.17, not 0.1.17+rebuild"},
      {"Orvalquin 0.1.17 darwin-aarch64 " + digest, "0.1.17",
       "the package is signed for darwin-aarch64, not linux-x86_64"},
      {"Orvalquin 0.1.17 linux-x86_64 " + std::string(64, 'a'), "0.1.17", "the package's SHA-256 is " + digest},
      {"timestamp:1700000000\tfile:orvalquin-0.1.17-linux-x86_64.br\tprehashed", "0.1.17", "the signed comment"},
      {"test signature", "0.1.17", "the signed comment"},
      {"Orvalquin 0.1.17 linux-x86_64", "0.1.17", "the signed comment"},
      {"Orvalquin 0.1.17 linux-x86_64 " + digest + " extra", "0.1.17", "the signed comment"},
      {"Orvalquin  0.1.17 linux-x86_64 " + digest, "0.1.17", "the signed comment"},
      {"orvalquin 0.1.17 linux-x86_64 " + digest, "0.1.17", "the signed comment"},
      {"Orvalquin 0.1 linux-x86_64 " + digest, "0.1", "the signed comment"},
      {"Orvalquin 0.1.17 linux-x86_64 " + std::string(64, 'A'), "0.1.17", "the signed comment"},
      {"Orvalquin 0.1.17 linux-x86_64 " + digest.substr(1), "0.1.17", "the signed comment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment + " / " + c.version);
    const auto checked = check_signed_package(c.comment, c.version, "linux-x86_64", package);
    // This call gets no package bytes, so it can judge the form, version and platform but not
    // whether the digest fits. The row with 64 times 'a' therefore fails `checked` and passes
    // `claimed`.
    const auto claimed = check_claim(c.comment, c.version, "linux-x86_64");
    if (c.outcome == "ok") {
      EXPECT_TRUE(checked) << checked.error().to_string();
      EXPECT_TRUE(claimed) << claimed.error().to_string();
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_TRUE(checked.error().to_string().starts_with(c.outcome)) << checked.error().to_string();
    // Without the bytes, only the digest cannot be judged.
    EXPECT_EQ(claimed.has_value(), c.outcome.starts_with("the package's SHA-256"));
  }
}

TEST(UpdateManifest, OnlyHttpsOrThisMachinesPlainHttp) {
  for (const char* url :
       {"https://releases.example.com/latest.json", "HTTPS://r.example/x", "http://127.0.0.1:8123/latest.json"}) {
    EXPECT_TRUE(check_release_url(url)) << url;
  }
  for (const char* url : {"http://releases.example.com/latest.json", "http://localhost:8123/latest.json",
                          "http://127.0.0.2/latest.json", "ftp://r.example/p.br", "file:///tmp/p.br", "not a url"}) {
    EXPECT_FALSE(check_release_url(url)) << url;
  }
  // The message names the scheme and host and leaves out the path.
  EXPECT_EQ(check_release_url("http://releases.example.com/latest.json").error().to_string(),
            "http://releases.example.com is not HTTPS: updates are only fetched over HTTPS");
}

}  // namespace
}  // namespace orvalquin::update_manifest
