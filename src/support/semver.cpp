/*
 * Turns version text into a Version and ranks two such values. Parsing narrows one view step by
 * step: it cuts off the build metadata, then the pre-release, and splits what remains into three
 * numbers, giving up at the first part that breaks a rule. Comparison relies on parsing having
 * refused leading zeros, since it orders numeric identifiers by length before looking at their
 * digits.
 */
#include "support/semver.hpp"

#include <algorithm>
#include <charconv>

namespace orvalquin::semver {
namespace {

bool is_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// With the text known to be digits only, the conversion can fail only on overflow, that is above
// 18446744073709551615.
Result<std::uint64_t> number(std::string_view text, std::string_view what) {
  if (!is_digits(text)) return failf("the {} \"{}\" is not a number", what, text);
  if (text.size() > 1 && text.front() == '0') return failf("the {} \"{}\" has a leading zero", what, text);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return failf("the {} \"{}\" is too large", what, text);
  return value;
}

// Empty pieces are kept, so "1..2" gives "1", "" and "2", and empty text gives one empty piece;
// callers reject these through their own checks. The pieces are views into the caller's text.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// Numeric identifiers rank below alphanumeric ones and compare as numbers.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_numeric = is_digits(a);
  const bool b_numeric = is_digits(b);
  // Nothing is converted, so identifiers too long for 64 bits still compare: "9" is below "10" by
  // length, "10" below "11" by digits.
  if (a_numeric && b_numeric) {
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros: longer is larger
    return a <=> b;
  }
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;
}

}  // namespace

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.prerelease.empty() || b.prerelease.empty()) {
    // false orders before true: 1.0.0 against 1.0.0-rc compares true with false and comes out
    // greater.
    return a.prerelease.empty() <=> b.prerelease.empty();  // the release ranks above its pre-releases
  }
  const std::size_t common = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto c = compare_identifier(a.prerelease[i], b.prerelease[i]); c != 0) return c;
  }
  // With all shared identifiers equal, the longer list wins: alpha ranks below alpha.1.
  return a.prerelease.size() <=> b.prerelease.size();
}

Result<Version> parse(std::string_view text) {
  const std::string_view original = text;
  auto invalid = [&](const Error& cause) {
    return fail(cause.context(fmt::format("invalid version \"{}\"", original)));
  };
  if (text.starts_with('v') || text.starts_with('V')) text.remove_prefix(1);

  Version version;
  // Build metadata must go first because it may contain a dash: in "1.0.0+a-b" that dash starts no
  // pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    const std::string_view build = text.substr(plus + 1);
    for (const auto part : split(build, '.')) {
      if (!is_identifier(part)) return invalid(Error(fmt::format("bad build metadata \"{}\"", build)));
    }
    version.build = build;
    text = text.substr(0, plus);
  }
  // Only the first dash separates; "1.0.0-x-y.2" yields the identifiers "x-y" and "2".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (const auto part : split(text.substr(dash + 1), '.')) {
      if (!is_identifier(part)) return invalid(Error(fmt::format("bad pre-release identifier \"{}\"", part)));
      if (is_digits(part) && part.size() > 1 && part.front() == '0') {
        return invalid(Error(fmt::format("the pre-release identifier \"{}\" has a leading zero", part)));
      }
      version.prerelease.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const auto parts = split(text, '.');
  if (parts.size() != 3) return invalid(Error("expected MAJOR.MINOR.PATCH"));
  auto major = number(parts[0], "major version");
  if (!major) return invalid(major.error());
  auto minor = number(parts[1], "minor version");
  if (!minor) return invalid(minor.error());
  auto patch = number(parts[2], "patch version");
  if (!patch) return invalid(patch.error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

}  // namespace orvalquin::semver
