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
  // Case-insensitive by simple folding, one character for one: the engine's own
  // "(?i)" folds fully and would let "ß" match "ss", or a ligature its letters,
  // and so consume text another trigger was meant to find.
  auto pattern = unicode::Regex::compile("(" + unicode::simple_fold_alternation(std::move(triggers)) + ")",
                                         limits.max_pattern_bytes);
  if (!pattern) {
    log::warn(kTarget, kRegexFailedLine, pattern.error());
    return std::string(text);
  }

  // Of two triggers equal once lower-cased, the later in the sorted order wins.
  // Lower-casing and folding differ for a few characters (the final sigma, the
  // long s), so a match whose lower-casing names no trigger is looked up by its
  // folding: it matched a trigger, and keeps its expansion.
  std::unordered_map<std::string, std::string_view> by_lower;
  std::unordered_map<std::string, std::string_view> by_folding;
  for (const SnippetRule& snippet : active) {
    by_lower[unicode::to_lower(snippet.trigger)] = snippet.expansion;
    by_folding[unicode::simple_fold(snippet.trigger)] = snippet.expansion;
  }

  return pattern->replace_all(text, [&](const unicode::Matches& m, std::string& out) {
    if (const auto found = by_lower.find(unicode::to_lower(m.group())); found != by_lower.end()) {
      out += found->second;
    } else if (const auto folded = by_folding.find(unicode::simple_fold(m.group())); folded != by_folding.end()) {
      out += folded->second;
    } else {
      out += m.group();
    }
  });
}

}  // namespace orvalquin::snippets
