#include "support/semver.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace orvalquin::semver {

void PrintTo(const Version& version, std::ostream* out) {
  *out << version.major << '.' << version.minor << '.' << version.patch;
  for (std::size_t i = 0; i < version.prerelease.size(); ++i) *out << (i == 0 ? '-' : '.') << version.prerelease[i];
}

namespace {

Version v(std::string_view text) {
  auto parsed = parse(text);
  EXPECT_TRUE(parsed) << text << ": " << parsed.error().to_string();
  return parsed.value_or(Version{});
}

TEST(Semver, PrecedenceFollowsTheRules) {
  // Each version ranks below the next.
  const char* ascending[] = {"0.1.9",       "0.1.16",        "0.1.17-alpha",   "0.1.17-alpha.1", "0.1.17-alpha.beta",
                             "0.1.17-beta", "0.1.17-beta.2", "0.1.17-beta.11", "0.1.17-rc.1",    "0.1.17",
                             "0.2.0",       "1.0.0",         "10.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(v(ascending[i]), v(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(v(ascending[i + 1]), v(ascending[i])) << ascending[i + 1] << " > " << ascending[i];
  }
  EXPECT_EQ(v("0.1.16"), v("v0.1.16"));
  EXPECT_EQ(v("1.0.0+build.5"), v("1.0.0+other")) << "build metadata does not rank";
  EXPECT_EQ(v("2.3.4-rc.1+b7").build, "b7");
}

TEST(Semver, MalformedVersionsAreRefused) {
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
                           "1.2.3+", "1.2.3-ä", " 1.2.3", "1.2.99999999999999999999"}) {
    auto parsed = parse(text);
    ASSERT_FALSE(parsed) << '"' << text << '"';
    EXPECT_TRUE(parsed.error().to_string().starts_with("invalid version")) << parsed.error().to_string();
  }
}

}  // namespace
}  // namespace orvalquin::semver
