#include "text/text_rules.hpp"

#include "text/emoji.hpp"
#include "text/file_extensions.hpp"
#include "text/symbols.hpp"
#include "text/text_cleanup.hpp"

namespace orvalquin::text_rules {

std::string apply(std::string_view text, std::span<const snippets::SnippetRule> snippets) {
  std::string out = text_cleanup::baseline_cleanup(text);
  out = file_extensions::join_file_extensions(out);
  out = symbols::replace_symbol_names(out);
  out = snippets::replace_snippets(out, snippets);
  return emoji::replace_emoji_names(out);
}

}  // namespace orvalquin::text_rules
