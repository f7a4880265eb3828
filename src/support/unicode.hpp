#pragma once
// Unicode text helpers over ICU: regular expressions with Unicode `\w`, `\b` and
// `\s` and leftmost-first alternation, case mapping, code-point counting and
// trimming. Text is UTF-8 throughout; match positions are byte offsets into it.
//
// Replacements are never parsed: callers append whatever text they like for
// each match, so a "$1" or "\" in user-provided text stays as it is.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace orvalquin::unicode {

// Full Unicode case mapping in the root locale ("ß" upper-cases to "SS").
// Whether `text` is well-formed UTF-8 throughout.
bool is_valid_utf8(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD: for bytes from outside
// (device names, process output, paths) that must become JSON or log text.
std::string to_valid_utf8(std::string_view text);

std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// Code points in UTF-8 text; an ill-formed sequence counts as one, as the
// U+FFFD that would replace it.
std::size_t code_point_count(std::string_view text);

// The code point that starts at byte `i`, moving `i` past it; an ill-formed
// sequence gives nullopt and `i` moves past it all the same.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i);

// The code point that ends at byte `i`, moving `i` to its start; an ill-formed
// sequence gives nullopt.
std::optional<char32_t> previous_code_point(std::string_view text, std::size_t& i);

// The Unicode White_Space (what a pattern's \s matches) and Alphabetic
// properties, and the decimal digits (what \d matches).
bool is_white_space(char32_t c);
bool is_alphabetic(char32_t c);
bool is_decimal_digit(char32_t c);

// Without the Unicode white space at the start, the end, or both.
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);

// A pattern fragment that matches `literal` and nothing else.
std::string escape_literal(std::string_view literal);

// A pattern fragment for a case-insensitive "(?i)" pattern, matching any of the
// words literally, where among words that match at one position the longest (in
// bytes) wins and equal lengths go by the given order. ASCII words share their
// prefixes regardless of case ("party(?: popper|ing|)"), which the engine tries
// far faster than a flat list of a hundred words.
std::string literal_alternation(std::vector<std::string_view> words);

// Unicode simple case folding, character by character: each character maps to
// exactly one ("ẞ" to "ß", the Kelvin sign to "k"), never to several as full
// folding would ("ß" to "ss"), so a text and its folding have as many
// characters. An ill-formed sequence becomes U+FFFD, as matching sees it.
std::string simple_fold(std::string_view text);

// A pattern fragment for a pattern without "(?i)", matching any of the words
// literally under simple case folding: a character matches every character
// with the same simple folding and nothing else, so "ß" never matches "ss" nor
// "ﬁ" "fi". Among words that match at one position the longest (in bytes) wins
// and equal lengths go by the given order.
std::string simple_fold_alternation(std::vector<std::string_view> words);

// `pattern` with every `\b` outside a character class made the plain word
// boundary: between a `\w` character and one that is not (or an end of the
// text). The engine's own `\b` sees no boundary before a combining mark or a
// format character and looks past them for the character before, so "b"
// followed by a soft hyphen or a zero-width space would not end a word.
std::string with_plain_word_boundaries(std::string_view pattern);

// Whether `c`, outside ASCII, case-folds to something with ASCII in it (the
// long s, the Kelvin sign, the "fi" ligature): a case-insensitive pattern may
// then match it where it expects ASCII letters.
bool folds_into_ascii(char32_t c);

// Where one of `words` may match `text` under the case-insensitive matching of
// a "(?i)" pattern, as ascending byte offsets: every occurrence regardless of
// ASCII case, and every character that folds into ASCII. Empty means no word
// can match anywhere: a cheap test before a costly search. `words` are ASCII in
// lower case.
std::vector<std::size_t> find_ignoring_case(std::string_view text, std::span<const std::string_view> words);

class Regex;

// The matches of one pattern in one text, left to right, not overlapping.
// A matcher failure (the backtracking stack exhausted) ends the walk early
// with a warning; what was found before it stays valid.
class Matches {
 public:
  Matches(Matches&&) noexcept;
  Matches& operator=(Matches&&) noexcept;
  ~Matches();

  // Advances to the next match; false once there is none.
  bool next();

  // Whether the pattern matches starting exactly at byte `offset`, with the
  // text on both sides visible to look-arounds and word boundaries; on success
  // the match is the current one.
  bool match_at(std::size_t offset);

  // Byte offsets of group `i` (0 is the whole match) in the text; a group that
  // took no part in the match is empty at the offset of the whole match.
  [[nodiscard]] std::size_t start(int i = 0) const;
  [[nodiscard]] std::size_t end(int i = 0) const;
  [[nodiscard]] std::string_view group(int i = 0) const;

 private:
  friend class Regex;
  struct State;
  explicit Matches(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A compiled pattern in ICU syntax; flags inline, as in "(?i)". One instance
// may serve any number of threads at the same time; a walk over its matches
// (Matches) must end before the Regex goes.
class Regex {
 public:
  // Pattern text (in bytes) beyond which compile refuses: a pattern built from
  // user data must not grow without bound.
  static constexpr std::size_t kDefaultSizeLimit = std::size_t{1} << 20;

  static Result<Regex> compile(std::string_view pattern, std::size_t size_limit = kDefaultSizeLimit);

  // For the program's own constant patterns: one that does not compile is a
  // programming error, logged before the process ends.
  static Regex compile_fixed(std::string_view pattern);

  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  ~Regex();

  [[nodiscard]] Matches find_all(std::string_view text) const;

  // The text with every match replaced by what `append(matches, out)` appends
  // to `out`; the text between matches is copied unchanged.
  template <class Append>
  std::string replace_all(std::string_view text, Append&& append) const {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    Matches matches = find_all(text);
    while (matches.next()) {
      out.append(text.substr(copied, matches.start() - copied));
      append(static_cast<const Matches&>(matches), out);
      copied = matches.end();
    }
    out.append(text.substr(copied));
    return out;
  }

  // The same as replace_all for a caller that knows every position where a
  // match can start: `starts`, ascending. Only those positions are tried, which
  // spares the engine a scan of the whole text.
  template <class Append>
  std::string replace_at(std::string_view text, std::span<const std::size_t> starts, Append&& append) const {
    if (starts.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    Matches matches = find_all(text);
    for (const std::size_t start : starts) {
      if (start < copied || !matches.match_at(start)) continue;
      out.append(text.substr(copied, start - copied));
      append(static_cast<const Matches&>(matches), out);
      copied = matches.end();
    }
    out.append(text.substr(copied));
    return out;
  }

 private:
  friend class Matches;
  struct Compiled;
  explicit Regex(std::unique_ptr<const Compiled> compiled);
  std::unique_ptr<const Compiled> compiled_;
};

}  // namespace orvalquin::unicode
