#pragma once
// Text rule 4: the user's text expansions. A spoken trigger such as "my address"
// is replaced by the stored text wherever it occurs, in any letter case, even
// inside a longer word. The rule keeps nothing between calls, so a change to
// the snippets takes effect with the next dictation.

#include <concepts>
#include <cstddef>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/unicode.hpp"

namespace orvalquin::snippets {

// Logged when the triggers give no usable pattern (the reason in the field).
inline constexpr std::string_view kRegexFailedLine = "snippets: regex build failed ({}); leaving text untouched";

// One snippet as the rule reads it; views into the caller's settings.
struct SnippetRule {
  std::string_view trigger;
  std::string_view expansion;
  bool enabled = true;
};

struct Limits {
  // Pattern text beyond which the rule gives up for the call: triggers are
  // user data, and matching time grows with their total length.
  std::size_t max_pattern_bytes = unicode::Regex::kDefaultSizeLimit;
};

// The text with the enabled snippets applied. Expansions are inserted exactly
// as stored and never searched again. Never fails: when the pattern cannot be
// built, a warning is logged and the text comes back unchanged.
std::string replace_snippets(std::string_view text, std::span<const SnippetRule> snippets, const Limits& limits = {});

// Any record with `trigger`, `expansion` and `enabled` (the settings' snippet
// list) serves as well, without this area depending on where it comes from.
template <class Range>
concept SnippetRecords = !std::convertible_to<const Range&, std::span<const SnippetRule>> && requires(const Range& r) {
  { std::begin(r)->trigger } -> std::convertible_to<std::string_view>;
  { std::begin(r)->expansion } -> std::convertible_to<std::string_view>;
  { std::begin(r)->enabled } -> std::convertible_to<bool>;
};

// Views of the records as the rule reads them; valid while the records are.
template <SnippetRecords Range>
std::vector<SnippetRule> rules_of(const Range& snippets) {
  std::vector<SnippetRule> rules;
  rules.reserve(std::size(snippets));
  for (const auto& snippet : snippets)
    rules.push_back(
        {std::string_view(snippet.trigger), std::string_view(snippet.expansion), static_cast<bool>(snippet.enabled)});
  return rules;
}

template <SnippetRecords Range>
std::string replace_snippets(std::string_view text, const Range& snippets, const Limits& limits = {}) {
  return replace_snippets(text, std::span<const SnippetRule>(rules_of(snippets)), limits);
}

}  // namespace orvalquin::snippets
