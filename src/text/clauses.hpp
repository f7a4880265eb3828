#pragma once
// Running a text rule clause by clause. Scanning with ICU's regular-expression
// engine costs on the order of 100 ns per character, while most clauses of a
// dictation hold nothing a rule could change; a cheap search for the places
// where a match could be lets the engine see only the clauses around them.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvalquin::clauses {

// An ASCII punctuation mark or symbol that is not in `kept`.
constexpr bool ends_clause(char c, std::string_view kept) {
  const bool punctuation =
      (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`' && c != '_') || (c >= '{' && c <= '~');
  return punctuation && kept.find(c) == std::string_view::npos;
}

// `rule` applied to each clause of `text` that holds one of the byte offsets
// `candidates(text)` returns (ascending), the other clauses and the marks
// between them copied unchanged. Clauses are the stretches between ASCII
// punctuation marks other than those in `kept`.
//
// The same as applying `rule` to the whole text when every match of the rule
// lies within one clause and holds a candidate: the marks are neither word
// characters, white space, combining marks nor format characters, so a word
// boundary sees one exactly as it sees either end of the text.
template <class Candidates, class Rule>
std::string by_clause(std::string_view text, std::string_view kept, Candidates&& candidates, Rule&& rule) {
  const std::vector<std::size_t> hits = candidates(text);
  if (hits.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  auto hit = hits.begin();
  for (std::size_t begin = 0; begin <= text.size();) {
    std::size_t end = begin;
    while (end < text.size() && !ends_clause(text[end], kept)) ++end;
    while (hit != hits.end() && *hit < begin) ++hit;
    const std::string_view clause = text.substr(begin, end - begin);
    if (hit != hits.end() && *hit < end)
      out += rule(clause);
    else
      out += clause;
    if (end < text.size()) out += text[end];
    begin = end + 1;
  }
  return out;
}

}  // namespace orvalquin::clauses
