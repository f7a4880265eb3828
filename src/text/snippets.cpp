#include "text/snippets.hpp"

#include <algorithm>
#include <unordered_map>

#include "support/log.hpp"

namespace orvalquin::snippets {
namespace {

constexpr std::string_view kTarget = "orvalquin_lib::snippets";

}  // namespace

std::string replace_snippets(std::string_view text, std::span<const SnippetRule> snippets, const Limits& limits) {
  std::vector<SnippetRule> active;
  for (const SnippetRule& snippet : snippets)
    if (snippet.enabled && !snippet.trigger.empty()) active.push_back(snippet);
  if (active.empty()) return std::string(text);

  // Longest trigger first, so that among triggers matching at one position the
  // longest wins; equal lengths keep the settings' order.
  std::stable_sort(active.begin(), active.end(),
                   [](const SnippetRule& a, const SnippetRule& b) { return a.trigger.size() > b.trigger.size(); });

  std::vector<std::string_view> triggers;
  triggers.reserve(active.size());
  for (const SnippetRule& snippet : active) triggers.push_back(snippet.trigger);
  auto pattern = unicode::Regex::compile("(?i)(" + unicode::literal_alternation(std::move(triggers)) + ")",
                                         limits.max_pattern_bytes);
  if (!pattern) {
    log::warn(kTarget, "snippets: regex build failed ({}); leaving text untouched", pattern.error());
    return std::string(text);
  }

  // Of two triggers equal once lower-cased, the later in the sorted order wins.
  std::unordered_map<std::string, std::string_view> expansions;
  for (const SnippetRule& snippet : active) expansions[unicode::to_lower(snippet.trigger)] = snippet.expansion;

  return pattern->replace_all(text, [&](const unicode::Matches& m, std::string& out) {
    const auto found = expansions.find(unicode::to_lower(m.group()));
    out += found != expansions.end() ? found->second : m.group();
  });
}

}  // namespace orvalquin::snippets
