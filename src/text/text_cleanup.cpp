#include "text/text_cleanup.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/unicode.hpp"

namespace orvalquin::text_cleanup {
namespace {

using unicode::Matches;
using unicode::Regex;

// Joined into the filler pattern in this order.
constexpr std::array<std::string_view, 18> kFillerWords = {"um",   "umm",  "ummm", "uh",  "uhh",  "uhhh",
                                                           "uhm",  "uhmm", "erm",  "er",  "ah",   "ahh",
                                                           "ahhh", "hmm",  "hmmm", "mhm", "mmhm", "mhmm"};

// Replaced in this order: the spaced forms first, so " — " leaves no blank
// before its comma.
constexpr std::array<std::string_view, 6> kDashes = {" \u2014 ", " \u2013 ", " -- ", "\u2014", "\u2013", "--"};

struct Patterns {
  Regex FILLER_RE;
  Regex MERIDIEM_RE;
  Regex DOT_TIME_RE;
  Regex MULTI_WS_RE;
  Regex SPACE_BEFORE_PUNCT_RE;
  Regex MISSING_SPACE_AFTER_PUNCT_RE;
};

// Built once on first use and shared by every thread; the patterns are
// constants, so a failure to compile them ends the process.
const Patterns& patterns() {
  static const Patterns built = [] {
    std::string fillers;
    for (const std::string_view word : kFillerWords) {
      if (!fillers.empty()) fillers += '|';
      fillers += word;
    }
    return Patterns{
        .FILLER_RE = Regex::compile_fixed("(?i)\\b(" + fillers + ")\\b[,.!?]?\\s*"),
        .MERIDIEM_RE = Regex::compile_fixed(R"((?i)\b(\d{1,2}(?::\d{2})?)\s*([ap])\.\s?m\b\.?)"),
        .DOT_TIME_RE = Regex::compile_fixed(R"((?i)\b(\d{1,2})\.([0-5]\d)\s*(am|pm)\b)"),
        .MULTI_WS_RE = Regex::compile_fixed("[ \\t]{2,}"),
        .SPACE_BEFORE_PUNCT_RE = Regex::compile_fixed(R"(\s+([,.!?;:]))"),
        .MISSING_SPACE_AFTER_PUNCT_RE = Regex::compile_fixed("([,.!?;:])([A-Za-z])"),
    };
  }();
  return built;
}

std::string replace_literal(std::string_view text, std::string_view from, std::string_view to) {
  // Skips ahead by the pattern's length instead of stopping at every blank
  // that begins " -- ".
  const std::boyer_moore_horspool_searcher searcher(from.begin(), from.end());
  std::string out;
  out.reserve(text.size());
  auto copied = text.begin();
  for (auto at = std::search(copied, text.end(), searcher); at != text.end();
       at = std::search(copied, text.end(), searcher)) {
    out.append(copied, at);
    out.append(to);
    copied = at + static_cast<std::ptrdiff_t>(from.size());
  }
  out.append(copied, text.end());
  return out;
}

// The scans below are cheap tests that spare the regular-expression engine a
// pass which could not match; each errs on the side of searching.

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_punctuation(char c) { return std::string_view(",.!?;:").find(c) != std::string_view::npos; }

bool has_blank_run(std::string_view text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i)
    if (is_blank(text[i]) && is_blank(text[i + 1])) return true;
  return false;
}

bool is_filler(std::string_view word) {
  std::string lowered(word);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::find(kFillerWords.begin(), kFillerWords.end(), lowered) != kFillerWords.end();
}

// Where a filler can start. A match is a filler between word boundaries; while
// no character that case-folds into ASCII is around, that makes it a whole run
// of ASCII letters (a letter beside it would be a word character), so the runs
// that spell a filler are the only places to try. nullopt: such a character is
// present, and the whole text must be searched.
std::optional<std::vector<std::size_t>> filler_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) {
      const std::optional<char32_t> c = unicode::next_code_point(text, i);
      if (c && unicode::folds_into_ascii(*c)) return std::nullopt;
    } else if (!is_ascii_letter(text[i])) {
      ++i;
    } else {
      std::size_t end = i;
      while (end < text.size() && is_ascii_letter(text[end])) ++end;
      if (end - i <= 4 && is_filler(text.substr(i, end - i))) starts.push_back(i);
      i = end;
    }
  }
  return starts;
}

// Where a time can start: both time patterns begin with a digit at a word
// boundary. An ASCII digit right after an ASCII word character is inside a
// word; every other ASCII digit is a place to try. nullopt: a decimal digit
// outside ASCII is present, and the whole text must be searched.
std::optional<std::vector<std::size_t>> time_starts(std::string_view text) {
  const auto word_byte = [](char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_'; };
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    if (static_cast<unsigned char>(text[i]) >= 0x80) {
      const std::optional<char32_t> c = unicode::next_code_point(text, i);
      if (c && unicode::is_decimal_digit(*c)) return std::nullopt;
      continue;
    }
    if (text[i] >= '0' && text[i] <= '9' && (at == 0 || !word_byte(text[at - 1]))) starts.push_back(at);
    ++i;
  }
  return starts;
}

// Where white space before a punctuation mark starts: the beginning of each
// run of white space that a mark follows. (A pattern's \s is exactly the
// White_Space property.)
std::vector<std::size_t> space_before_punctuation_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t mark = 0; mark < text.size(); ++mark) {
    if (!is_punctuation(text[mark])) continue;
    std::size_t start = mark;
    for (std::size_t i = mark; i > 0;) {
      const std::optional<char32_t> c = unicode::previous_code_point(text, i);
      if (!c || !unicode::is_white_space(*c)) break;
      start = i;
    }
    if (start < mark) starts.push_back(start);
  }
  return starts;
}

// Where a punctuation mark meets an ASCII letter: exactly the matches of the
// missing-space pattern, which are two characters long and cannot overlap.
std::vector<std::size_t> punctuation_before_letter(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 1 < text.size(); ++i)
    if (is_punctuation(text[i]) && is_ascii_letter(text[i + 1])) starts.push_back(i);
  return starts;
}

template <class Append>
std::string replace_times(std::string_view text, const Regex& pattern, Append&& append) {
  if (const auto starts = time_starts(text)) return pattern.replace_at(text, *starts, append);
  return pattern.replace_all(text, append);
}

std::string remove_fillers(std::string_view text) {
  const auto drop = [](const Matches&, std::string&) {};
  if (const auto starts = filler_starts(text)) return patterns().FILLER_RE.replace_at(text, *starts, drop);
  return patterns().FILLER_RE.replace_all(text, drop);
}

// The first letter of the text, and the first after a ".", "!" or "?" that
// only white space separates from it, is upper-cased; any other character in
// between (a digit, a quote mark) cancels the capital.
std::string capitalise_sentences(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool capital = true;
  for (std::size_t i = 0; i < text.size();) {
    const char byte = text[i];
    if (static_cast<unsigned char>(byte) < 0x80) {
      const bool letter = is_ascii_letter(byte);
      out += (capital && letter && byte >= 'a') ? static_cast<char>(byte - 'a' + 'A') : byte;
      if (byte == '.' || byte == '!' || byte == '?')
        capital = true;
      else if (letter || (byte != ' ' && (byte < '\t' || byte > '\r')))
        capital = false;
      ++i;
      continue;
    }
    const std::size_t at = i;
    const std::optional<char32_t> c = unicode::next_code_point(text, i);
    const std::string_view character = text.substr(at, i - at);
    if (capital && c && unicode::is_alphabetic(*c)) {
      out += unicode::to_upper(character);
      capital = false;
    } else {
      out += character;
      if (!c || !unicode::is_white_space(*c)) capital = false;
    }
  }
  return out;
}

}  // namespace

std::string baseline_cleanup(std::string_view text) {
  std::string out = remove_fillers(text);
  out = std::string(unicode::trim_start(out));

  out = replace_times(out, patterns().MERIDIEM_RE, [](const Matches& m, std::string& o) {
    o += m.group(1);
    const std::string_view letter = m.group(2);
    o += (letter == "a" || letter == "A") ? " AM" : " PM";
  });
  out = replace_times(out, patterns().DOT_TIME_RE, [](const Matches& m, std::string& o) {
    o += m.group(1);
    o += ':';
    o += m.group(2);
    o += ' ';
    o += unicode::to_upper(m.group(3));
  });

  for (const std::string_view dash : kDashes) out = replace_literal(out, dash, ", ");

  if (has_blank_run(out))
    out = patterns().MULTI_WS_RE.replace_all(out, [](const Matches&, std::string& o) { o += ' '; });
  out = patterns().SPACE_BEFORE_PUNCT_RE.replace_at(out, space_before_punctuation_starts(out),
                                                    [](const Matches& m, std::string& o) { o += m.group(1); });
  out = patterns().MISSING_SPACE_AFTER_PUNCT_RE.replace_at(out, punctuation_before_letter(out),
                                                           [](const Matches& m, std::string& o) {
                                                             o += m.group(1);
                                                             o += ' ';
                                                             o += m.group(2);
                                                           });

  out = capitalise_sentences(out);
  return std::string(unicode::trim(out));
}

}  // namespace orvalquin::text_cleanup
