#pragma once
// Semantic versions ("1.4.0", "2.0.0-rc.1+build.7"): parsing and precedence as the
// Semantic Versioning 2.0.0 rules define them. Build metadata is kept but never
// compared.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace orvalquin::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers after "-"
  std::string build;                    // after "+"

  // Precedence: a pre-release ranks below its release; build metadata is ignored.
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

// Parses "MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]". A leading "v" is accepted, as
// release tags often carry one.
Result<Version> parse(std::string_view text);

}  // namespace orvalquin::semver
