#pragma once
// The five text rules in the order every dictation goes through them before it
// is inserted: the baseline clean-up, spoken file extensions, spoken symbol
// names, the user's snippets and spoken emoji names. Each rule works on what
// the one before left, so the order is part of the result (a snippet that
// expands to "rocket emoji" still ends as the emoji); anything that produces or
// shows what a dictation becomes calls this one function.

#include <span>
#include <string>
#include <string_view>

#include "text/snippets.hpp"

namespace orvalquin::text_rules {

// Never fails; any number of threads may call it at once.
std::string apply(std::string_view text, std::span<const snippets::SnippetRule> snippets);

template <snippets::SnippetRecords Range>
std::string apply(std::string_view text, const Range& snippets) {
  return apply(text, std::span<const snippets::SnippetRule>(snippets::rules_of(snippets)));
}

}  // namespace orvalquin::text_rules
