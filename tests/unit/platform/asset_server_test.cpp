/*
 * Checks how request paths are mapped to Brotli-compressed assets and how HTML pages leave the
 * server with a completed content security policy. Table compresses small files in memory; the
 * fixture hands its entries, a policy and two script hashes to one server, which the tests then
 * ask for paths. A served page carries the same nonces in its policy and on its tags, so the tests
 * compare the two. The functions that complete a policy and make a nonce are also called directly
 * at the end.
 */
#include "platform/asset_server.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "support/log.hpp"

namespace orvalquin::platform {
namespace {

// A table like the generated one, compressed here.
class Table {
 public:
  Table(std::initializer_list<std::pair<std::string, std::string>> files) {
    for (const auto& [key, bytes] : files) {
      std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
      // Goes in as the capacity of the buffer and comes back as the number of bytes written, so
      // the buffer is cut to it below.
      std::size_t size = out.size();
      EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                        reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                        reinterpret_cast<std::uint8_t*>(out.data())));
      out.resize(size);
      storage_.push_back({key, mime(key), bytes.size(), std::move(out)});
    }
    std::sort(storage_.begin(), storage_.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    // A second pass, after storage_ is filled and sorted: growing or sorting it later would move
    // the strings away from under any views of them.
    for (const auto& s : storage_) assets_.push_back({s.key, s.mime, s.size, s.brotli});
  }
  std::span<const EmbeddedAsset> assets() const { return assets_; }

 private:
  // Everything that is neither .html nor .js counts as CSS, so a table with another kind of file
  // needs a branch here.
  static std::string mime(const std::string& key) {
    if (key.ends_with(".html")) return "text/html";
    if (key.ends_with(".js")) return "text/javascript";
    return "text/css";
  }
  struct Stored {
    std::string key, mime;
    std::size_t size;
    std::string brotli;
  };
  std::vector<Stored> storage_;
  std::vector<EmbeddedAsset> assets_;
};

// The last element's name merely begins with "script"; a tag search by prefix alone would give it
// a nonce.
const std::string kIndex =
    "<!doctype html><html><head><script type=\"module\" src=\"/assets/app.js\"></script>"
    "<style>body{}</style><link rel=\"stylesheet\" href=\"/assets/app.css\"></head><body><div id=\"root\"></div>"
    "<scripts-are-not-tags></scripts-are-not-tags></body></html>";

class AssetServerTest : public ::testing::Test {
 protected:
  // Declared before server, which takes a span of its entries: members are built in this order and
  // destroyed in reverse.
  Table table{{"/index.html", kIndex},
              {"/assets/app.js", "console.log('app')"},
              {"/assets/app.css", "body { color: red }"},
              {"/docs/index.html", "<html>docs</html>"},
              {"/about.html", "<html>about</html>"}};
  AssetServer server{table.assets(),
                     "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:",
                     {"'sha256-AAA='", "'sha256-BBB='"}};
};

TEST_F(AssetServerTest, PathsFindTheirEntryAndEverythingElseTheEntryDocument) {
  struct Case {
    std::string path;
    std::string served;
    bool fallback;
  };
  // A missing leading slash is added, %61 is decoded to "a", and /about and /docs find their files
  // with .html or /index.html added. Only the last three rows find nothing and get the entry
  // document.
  const Case cases[] = {
      {"", "/index.html", false},
      {"/", "/index.html", false},
      {"/index.html", "/index.html", false},
      {"/assets/app.js", "/assets/app.js", false},
      {"assets/app.css", "/assets/app.css", false},
      {"/assets/%61pp.js", "/assets/app.js", false},
      {"/about", "/about.html", false},
      {"/docs", "/docs/index.html", false},
      {"/docs/", "/docs/index.html", false},
      {"/history", "/index.html", true},
      {"/settings/general", "/index.html", true},
      {"/assets/missing.js", "/index.html", true},
  };
  for (const auto& c : cases) {
    // One capture per row, so a fallback line from an earlier row can't count for this one.
    log::Capture logs;
    const auto served = server.serve(c.path);
    ASSERT_TRUE(served) << c.path << ": " << served.error().to_string();
    EXPECT_EQ(served->key, c.served) << c.path;
    const std::string line =
        fmt::format("Asset `{}` not found; fallback to index.html", c.path.starts_with('/') ? c.path : "/" + c.path);
    EXPECT_EQ(logs.contains(log::Level::Debug, line), c.fallback) << c.path;
  }
}

TEST_F(AssetServerTest, EveryEntryComesBackAsItsBytes) {
  for (const auto& asset : table.assets()) {
    const auto bytes = decompress(asset);
    ASSERT_TRUE(bytes) << asset.key;
    EXPECT_EQ(bytes->size(), asset.size) << asset.key;
  }
  const auto js = server.serve("/assets/app.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->bytes, "console.log('app')");
  EXPECT_EQ(js->mime, "text/javascript");
  EXPECT_TRUE(js->csp.empty());
}

TEST_F(AssetServerTest, ABrokenEntryIsAnErrorNotGarbage) {
  // The span below covers this one object without copying it, so it must outlive the server.
  const EmbeddedAsset broken{"/index.html", "text/html", 100, "not brotli"};
  const AssetServer bad{std::span(&broken, 1), "default-src 'self'", {}};
  const auto served = bad.serve("/");
  ASSERT_FALSE(served);
  EXPECT_NE(served.error().to_string().find("/index.html"), std::string::npos);
}

TEST_F(AssetServerTest, PagesCarryThePolicyWithHashesAndFreshNoncesOnTheirTags) {
  const auto first = server.serve("/");
  // /history has no entry and falls back to the same index.html, so both policies must fit one
  // shape and differ in their nonces.
  const auto second = server.serve("/history");
  ASSERT_TRUE(first && second);

  // Sixteen bytes make 24 Base64 characters, padding included. The search stops at the first nonce
  // in the policy, whichever directive holds it.
  const std::regex script_nonce(R"('nonce-([A-Za-z0-9+/=]{24})')");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(first->csp, m, script_nonce)) << first->csp;

  // The configured directives in their order, the style nonce added, then the scripts.
  const std::regex shape(
      R"(^default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-([^']+)'; font-src 'self' data:; )"
      R"(script-src 'self' 'sha256-AAA=' 'sha256-BBB=' 'nonce-([^']+)'$)");
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(first->csp, parts, shape)) << first->csp;
  const std::string style = parts[1], script = parts[2];
  EXPECT_NE(style, script);
  // The nonce goes in right after the tag name, before the attributes already there.
  EXPECT_NE(first->bytes.find("<script nonce=\"" + script + "\" type=\"module\""), std::string::npos) << first->bytes;
  EXPECT_NE(first->bytes.find("<style nonce=\"" + style + "\">"), std::string::npos);
  EXPECT_NE(first->bytes.find("<scripts-are-not-tags>"), std::string::npos);

  std::smatch again;
  ASSERT_TRUE(std::regex_match(second->csp, again, shape));
  EXPECT_NE(again[2].str(), script) << "each page gets its own nonces";
}

TEST(CompletePolicy, AddsAStyleDirectiveWhenThePolicyHasNone) {
  // The script nonce is passed before the style nonce: s1 ends up in script-src and t1 in
  // style-src.
  EXPECT_EQ(complete_policy("default-src 'self'", {}, "s1", "t1"),
            "default-src 'self'; style-src 'self' 'nonce-t1'; script-src 'self' 'nonce-s1'");
  // A script directive of the configuration is replaced by the completed one.
  EXPECT_EQ(complete_policy("script-src 'unsafe-eval'; img-src data:", {}, "s", "t"),
            "img-src data:; style-src 'self' 'nonce-t'; script-src 'self' 'nonce-s'");
}

TEST(FreshNonce, IsSixteenRandomBytes) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const auto nonce = fresh_nonce();
    EXPECT_EQ(nonce.size(), 24u);
    seen.insert(nonce);
  }
  // With 128 random bits a repeat among 50 is practically impossible, so a smaller set would mean
  // the bytes are not random.
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace orvalquin::platform
