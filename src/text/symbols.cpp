#include "text/symbols.hpp"

#include <array>
#include <vector>

#include "support/unicode.hpp"
#include "text/clauses.hpp"
#include "text/spoken_table.hpp"

namespace orvalquin::symbols {
namespace {

using spoken_table::Entry;
using unicode::Matches;
using unicode::Regex;

constexpr std::array<Entry, 26> kSymbols = {{
    {"forward slash", "/"},  {"slash", "/"},
    {"back slash", "\\"},    {"backslash", "\\"},
    {"underscore", "_"},     {"hyphen", "-"},
    {"dash", "-"},           {"asterisk", "*"},
    {"ampersand", "&"},      {"tilde", "~"},
    {"caret", "^"},          {"pipe", "|"},
    {"vertical bar", "|"},   {"backtick", "`"},
    {"at sign", "@"},        {"pound sign", "#"},
    {"hashtag", "#"},        {"percent sign", "%"},
    {"plus sign", "+"},      {"equals sign", "="},
    {"equal sign", "="},     {"dollar sign", "$"},
    {"colon sign", ":"},     {"semicolon sign", ";"},
    {"less than sign", "<"}, {"greater than sign", ">"},
}};

// Group 1 is the word before the name, group 2 the name, group 3 the word after it.
const Regex& PATTERN() {
  static const Regex re = Regex::compile_fixed(unicode::with_plain_word_boundaries(
      "(?i)\\b(\\w+)\\s+(" + spoken_table::alternation(kSymbols) + ")\\s+(\\w+)\\b"));
  return re;
}

std::vector<std::size_t> possible_names(std::string_view text) {
  static const std::vector<std::string_view> names = spoken_table::names(kSymbols);
  return unicode::find_ignoring_case(text, names);
}

std::string replace_once(std::string_view text) {
  return PATTERN().replace_all(text, [](const Matches& m, std::string& out) {
    const auto symbol = spoken_table::lookup(kSymbols, m.group(2));
    if (!symbol) {
      out += m.group();
      return;
    }
    out += m.group(1);
    out += *symbol;
    out += m.group(3);
  });
}

// Matches do not overlap, so in "a slash b slash c" the first pass consumes
// "b" and only the next one joins "b slash c". Every replacement shortens the
// text, so the passes end; once no name is left, another pass would change
// nothing.
std::string replace_in_clause(std::string_view clause) {
  std::string current(clause);
  for (;;) {
    std::string next = replace_once(current);
    if (next == current || possible_names(next).empty()) return next;
    current = std::move(next);
  }
}

}  // namespace

std::string replace_symbol_names(std::string_view text) {
  return clauses::by_clause(text, "", possible_names, replace_in_clause);
}

}  // namespace orvalquin::symbols
