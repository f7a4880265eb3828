#include "support/unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "support/log.hpp"

namespace orvalquin::unicode {
namespace {

constexpr std::string_view kTarget = "orvalquin_lib::unicode";

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::int32_t length32(std::string_view text) {
  return static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
}

icu::UnicodeString from_utf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), length32(text)));
}

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// ICU's UTF-8 macros cast in the old style on our own arguments.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"

// Decodes the code point at `i` and advances past it; an ill-formed sequence
// yields a negative value.
UChar32 decode_forward(std::string_view text, std::int32_t& i) {
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, length32(text), c);
  return c;
}

// Decodes the code point that ends at `i` and moves `i` to its start.
UChar32 decode_backward(std::string_view text, std::int32_t& i) {
  UChar32 c = 0;
  U8_PREV(reinterpret_cast<const std::uint8_t*>(text.data()), 0, i, c);
  return c;
}

#pragma GCC diagnostic pop

}  // namespace

namespace {

// ASCII text, the common case, maps without a round trip through UTF-16.
std::string map_case(std::string_view text, bool upper) {
  if (is_ascii(text)) {
    const char from = upper ? 'a' : 'A';
    std::string out(text);
    for (char& c : out)
      if (c >= from && c <= from + 25) c = static_cast<char>(c ^ 0x20);
    return out;
  }
  icu::UnicodeString mapped = from_utf8(text);
  if (upper)
    mapped.toUpper(icu::Locale::getRoot());
  else
    mapped.toLower(icu::Locale::getRoot());
  return to_utf8(mapped);
}

}  // namespace

std::string to_lower(std::string_view text) { return map_case(text, false); }

std::string to_upper(std::string_view text) { return map_case(text, true); }

namespace {

template <UChar32 (*decode)(std::string_view, std::int32_t&)>
std::optional<char32_t> step(std::string_view text, std::size_t& i) {
  auto at = static_cast<std::int32_t>(i);
  const UChar32 c = decode(text, at);
  i = static_cast<std::size_t>(at);
  if (c < 0) return std::nullopt;
  return static_cast<char32_t>(c);
}

}  // namespace

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) { return step<decode_forward>(text, i); }

std::optional<char32_t> previous_code_point(std::string_view text, std::size_t& i) {
  return step<decode_backward>(text, i);
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (std::int32_t i = 0; i < length32(text); ++count) decode_forward(text, i);
  return count;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

bool is_alphabetic(char32_t c) { return u_isUAlphabetic(static_cast<UChar32>(c)) != 0; }

bool is_decimal_digit(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }

std::string_view trim_start(std::string_view text) {
  std::int32_t i = 0;
  while (i < length32(text)) {
    std::int32_t after = i;
    const UChar32 c = decode_forward(text, after);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    i = after;
  }
  return text.substr(static_cast<std::size_t>(i));
}

std::string_view trim_end(std::string_view text) {
  std::int32_t i = length32(text);
  while (i > 0) {
    std::int32_t before = i;
    const UChar32 c = decode_backward(text, before);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    i = before;
  }
  return text.substr(0, static_cast<std::size_t>(i));
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

namespace {

void append_escaped(std::string& out, char c) {
  const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  // A backslash before any ASCII sign makes it literal; before a letter or
  // digit it would start an escape, and bytes of multi-byte characters are
  // never syntax.
  if (!alnum && static_cast<unsigned char>(c) < 0x80) out.push_back('\\');
  out.push_back(c);
}

}  // namespace

std::string escape_literal(std::string_view literal) {
  std::string out;
  out.reserve(literal.size() * 2);
  for (const char c : literal) append_escaped(out, c);
  return out;
}

namespace {

// ICU tries the branches of an alternation one by one, each with a saved
// backtracking frame: a table of a hundred words costs a hundred attempts at
// every position. Sharing prefixes ("party(?: popper|ing|)") cuts that to the
// few branches that start with the character at hand.
struct TrieNode {
  bool word_ends = false;
  std::vector<std::pair<char, std::unique_ptr<TrieNode>>> children;  // in order of first use
};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Letters that differ only in case share one branch: the pattern matches them
// alike, and two branches for one letter would let a shorter word in the first
// win over a longer one in the second ("My Email" over "my email address").
void insert(TrieNode& root, std::string_view word) {
  TrieNode* node = &root;
  for (const char c : word) {
    auto child = std::find_if(node->children.begin(), node->children.end(),
                              [c](const auto& entry) { return ascii_lower(entry.first) == ascii_lower(c); });
    if (child == node->children.end()) {
      node->children.emplace_back(c, std::make_unique<TrieNode>());
      child = std::prev(node->children.end());
    }
    node = child->second.get();
  }
  node->word_ends = true;
}

// How one character of a word goes into the pattern.
using AppendChar = void (*)(std::string& out, char c);

// Words come in longest first, so a word that ends at a node is shorter than
// every word through its children: its empty branch goes last, which keeps
// the alternation's priorities.
void append_trie(std::string& out, const TrieNode& node, AppendChar append_char) {
  if (node.children.size() == 1 && !node.word_ends) {
    append_char(out, node.children.front().first);
    append_trie(out, *node.children.front().second, append_char);
    return;
  }
  if (node.children.empty()) return;
  out += "(?:";
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    if (i > 0) out += '|';
    append_char(out, node.children[i].first);
    append_trie(out, *node.children[i].second, append_char);
  }
  if (node.word_ends) out += '|';
  out += ')';
}

std::vector<std::string_view> longest_first(std::vector<std::string_view> words) {
  std::stable_sort(words.begin(), words.end(),
                   [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  return words;
}

// ASCII words as a trie of shared prefixes. Among ASCII words every character
// is one byte, so the longer of two words on one path is also the one with
// more bytes and the trie keeps the order of a flat list.
std::string ascii_trie(std::span<const std::string_view> words, AppendChar append_char) {
  TrieNode root;
  for (const std::string_view word : words) insert(root, word);
  std::string out;
  append_trie(out, root, append_char);
  return out;
}

// How one whole word goes into the pattern.
using AppendWord = void (*)(std::string& out, std::string_view word);

// The words longest first: ASCII ones as a trie, others as a flat list.
std::string alternation(std::vector<std::string_view> words, AppendChar append_char, AppendWord append_word) {
  words = longest_first(std::move(words));
  if (std::all_of(words.begin(), words.end(), is_ascii)) return ascii_trie(words, append_char);
  std::string out;
  for (const std::string_view word : words) {
    if (!out.empty()) out.push_back('|');
    append_word(out, word);
  }
  return out;
}

void append_escaped_word(std::string& out, std::string_view word) { out += escape_literal(word); }

}  // namespace

// Splitting ASCII words between branches changes no match of ASCII text. A
// character whose case folding has several (the ß of "ss", the ligatures) can
// then only match a branch it fits whole, which no spoken table lookup would
// have accepted anyway. Other words stay whole.
std::string literal_alternation(std::vector<std::string_view> words) {
  return alternation(std::move(words), append_escaped, append_escaped_word);
}

// --- Simple case folding -----------------------------------------------------

namespace {

char32_t fold_one(char32_t c) {
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

// For each simple folding that more than one character has, those characters.
// Built once over every code point: a few milliseconds, and exact whatever the
// Unicode version.
const std::unordered_map<char32_t, std::vector<char32_t>>& fold_classes() {
  static const auto classes = [] {
    std::unordered_map<char32_t, std::vector<char32_t>> found;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      if (const char32_t folded = fold_one(c); folded != c) found[folded].push_back(c);
    }
    for (auto& [folded, members] : found) {
      members.push_back(folded);
      std::sort(members.begin(), members.end());
    }
    return found;
  }();
  return classes;
}

void append_code_point(std::string& out, char32_t c) {
  if (c < 0x80) {
    append_escaped(out, static_cast<char>(c));
    return;
  }
  fmt::format_to(std::back_inserter(out), "\\x{{{:X}}}", static_cast<std::uint32_t>(c));
}

// Every character with the same simple folding as `c`, and no other.
void append_fold_class(std::string& out, char32_t c) {
  const auto& classes = fold_classes();
  const auto members = classes.find(fold_one(c));
  if (members == classes.end()) {
    append_code_point(out, c);
    return;
  }
  out += '[';
  for (const char32_t member : members->second) append_code_point(out, member);
  out += ']';
}

void append_fold_class_of_byte(std::string& out, char c) { append_fold_class(out, static_cast<unsigned char>(c)); }

void append_folded_word(std::string& out, std::string_view word) {
  for (std::size_t i = 0; i < word.size();) append_fold_class(out, next_code_point(word, i).value_or(U'\uFFFD'));
}

}  // namespace

std::string simple_fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t folded = fold_one(next_code_point(text, i).value_or(U'\uFFFD'));
    icu::UnicodeString(static_cast<UChar32>(folded)).toUTF8String(out);
  }
  return out;
}

std::string simple_fold_alternation(std::vector<std::string_view> words) {
  return alternation(std::move(words), append_fold_class_of_byte, append_folded_word);
}

// --- Word boundaries ---------------------------------------------------------

std::string with_plain_word_boundaries(std::string_view pattern) {
  static constexpr std::string_view kBoundary = R"((?:(?<=\w)(?!\w)|(?<!\w)(?=\w)))";
  std::string out;
  out.reserve(pattern.size() + 32);
  int class_depth = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      if (pattern[i + 1] == 'b' && class_depth == 0) {
        out += kBoundary;
      } else {
        out += c;
        out += pattern[i + 1];
      }
      ++i;
      continue;
    }
    if (c == '[') ++class_depth;
    if (c == ']' && class_depth > 0) --class_depth;
    out += c;
  }
  return out;
}

namespace {

// The characters outside ASCII whose full case folding has ASCII in it. Only
// characters that change when case-folded can qualify; ICU lists those.
const icu::UnicodeSet& folding_into_ascii() {
  static const icu::UnicodeSet set = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeSet changing(icu::UnicodeString(u"[:Changes_When_Casefolded:]"), status);
    icu::UnicodeSet found;
    for (std::int32_t r = 0; U_SUCCESS(status) && r < changing.getRangeCount(); ++r) {
      for (UChar32 c = std::max<UChar32>(changing.getRangeStart(r), 0x80); c <= changing.getRangeEnd(r); ++c) {
        const icu::UnicodeString folded = icu::UnicodeString(c).foldCase();
        for (std::int32_t i = 0; i < folded.length(); ++i)
          if (folded.charAt(i) < 0x80) found.add(c);
      }
    }
    if (U_FAILURE(status)) found.add(0x80, 0x10FFFF);  // no data: every character qualifies
    found.freeze();
    return found;
  }();
  return set;
}

}  // namespace

bool folds_into_ascii(char32_t c) { return c >= 0x80 && folding_into_ascii().contains(static_cast<UChar32>(c)); }

std::vector<std::size_t> find_ignoring_case(std::string_view text, std::span<const std::string_view> words) {
  std::vector<std::size_t> found;
  // One buffer per thread: the test must stay much cheaper than the search it spares.
  thread_local std::string lowered;
  lowered.assign(text);
  for (std::size_t i = 0; i < lowered.size();) {
    char& c = lowered[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      ++i;
      continue;
    }
    const std::size_t at = i;
    if (const auto code_point = next_code_point(lowered, i); code_point && folds_into_ascii(*code_point))
      found.push_back(at);
  }
  // Other bytes outside ASCII never equal an ASCII word's bytes, and the
  // characters they make up can no longer match one.
  for (const std::string_view word : words)
    for (std::size_t at = lowered.find(word); at != std::string::npos; at = lowered.find(word, at + 1))
      found.push_back(at);
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

// --- Regex -------------------------------------------------------------------

struct Regex::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;

  // Building a matcher costs about as much as scanning a short dictation, so
  // matchers are kept for reuse; ICU's matchers are single-threaded, hence one
  // per concurrent walk.
  mutable std::mutex idle_mutex;
  mutable std::vector<std::unique_ptr<icu::RegexMatcher>> idle;

  static constexpr std::size_t kMaxIdle = 8;

  std::unique_ptr<icu::RegexMatcher> take_matcher(const icu::UnicodeString& input, UErrorCode& status) const {
    {
      const std::lock_guard lock(idle_mutex);
      if (!idle.empty()) {
        std::unique_ptr<icu::RegexMatcher> matcher = std::move(idle.back());
        idle.pop_back();
        matcher->reset(input);
        return matcher;
      }
    }
    return std::unique_ptr<icu::RegexMatcher>(pattern->matcher(input, status));
  }

  void give_back(std::unique_ptr<icu::RegexMatcher> matcher) const {
    static const icu::UnicodeString nothing;
    matcher->reset(nothing);  // drops the reference to the caller's text
    const std::lock_guard lock(idle_mutex);
    if (idle.size() < kMaxIdle) idle.push_back(std::move(matcher));
  }
};

struct Matches::State {
  const Regex::Compiled* regex = nullptr;
  std::string_view text;
  // ICU matches fastest over UTF-16 held in one piece; `offsets` takes each
  // UTF-16 index (and the end) back to its byte offset in `text`. ASCII text
  // needs no table: the indexes are the offsets.
  icu::UnicodeString utf16;
  bool ascii = false;
  std::vector<std::size_t> offsets;
  std::unique_ptr<icu::RegexMatcher> matcher;
  bool done = false;

  ~State() {
    if (matcher) regex->give_back(std::move(matcher));
  }
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  [[nodiscard]] std::size_t offset(std::int32_t index) const {
    const auto i = static_cast<std::size_t>(std::max(index, 0));
    return ascii ? i : offsets[i];
  }

  // False when the text does not fit in memory as UTF-16.
  bool convert() {
    ascii = is_ascii(text);
    // No code point takes more UTF-16 units than it takes bytes.
    char16_t* units = utf16.getBuffer(std::max(length32(text), 1));
    if (units == nullptr) return false;
    std::int32_t written = 0;
    if (ascii) {
      for (const char c : text) units[written++] = static_cast<char16_t>(c);
    } else {
      offsets.resize(text.size() + 1);
      for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        const auto byte = static_cast<unsigned char>(text[i]);
        char32_t c = byte;
        if (byte < 0x80)
          ++i;
        else
          c = next_code_point(text, i).value_or(U'\uFFFD');
        if (c >= 0x10000) {
          offsets[static_cast<std::size_t>(written)] = at;
          units[written++] = static_cast<char16_t>(0xD7C0 + (c >> 10));
          c = 0xDC00 | (c & 0x3FF);
        }
        offsets[static_cast<std::size_t>(written)] = at;
        units[written++] = static_cast<char16_t>(c);
      }
      offsets[static_cast<std::size_t>(written)] = text.size();
      offsets.resize(static_cast<std::size_t>(written) + 1);
    }
    utf16.releaseBuffer(written);
    return true;
  }
};

Regex::Regex(std::unique_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

Result<Regex> Regex::compile(std::string_view pattern, std::size_t size_limit) {
  if (pattern.size() > size_limit)
    return failf("pattern of {} bytes exceeds the size limit of {} bytes", pattern.size(), size_limit);
  UParseError where{};
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(from_utf8(pattern), 0, where, status));
  if (U_FAILURE(status) || !compiled) {
    if (where.offset >= 0) return failf("{} at offset {}", u_errorName(status), where.offset);
    return failf("{}", u_errorName(status));
  }
  auto regex = std::make_unique<Compiled>();
  regex->pattern = std::move(compiled);
  return Regex(std::move(regex));
}

Regex Regex::compile_fixed(std::string_view pattern) {
  auto compiled = compile(pattern, pattern.size());
  if (!compiled) {
    log::error(kTarget, "constant pattern \"{}\" does not compile: {}", pattern, compiled.error());
    std::abort();
  }
  return std::move(*compiled);
}

Matches Regex::find_all(std::string_view text) const {
  auto state = std::make_unique<Matches::State>();
  state->regex = compiled_.get();
  state->text = text;
  if (!state->convert()) {
    log::warn(kTarget, "cannot start matching: out of memory");
    state->done = true;
    return Matches(std::move(state));
  }
  UErrorCode status = U_ZERO_ERROR;
  state->matcher = compiled_->take_matcher(state->utf16, status);
  if (U_FAILURE(status) || !state->matcher) {
    log::warn(kTarget, "cannot start matching: {}", u_errorName(status));
    state->matcher.reset();
    state->done = true;
  }
  return Matches(std::move(state));
}

// --- Matches -----------------------------------------------------------------

Matches::Matches(std::unique_ptr<State> state) : state_(std::move(state)) {}
Matches::Matches(Matches&&) noexcept = default;
Matches& Matches::operator=(Matches&&) noexcept = default;
Matches::~Matches() = default;

bool Matches::next() {
  if (!state_ || state_->done) return false;
  UErrorCode status = U_ZERO_ERROR;
  if (state_->matcher->find(status) && U_SUCCESS(status)) return true;
  if (U_FAILURE(status))
    log::warn(kTarget, "matching stopped early: {}; the rest of the text is left as it is", u_errorName(status));
  state_->done = true;
  return false;
}

bool Matches::match_at(std::size_t offset) {
  if (!state_ || !state_->matcher) return false;
  std::int32_t index = 0;
  if (state_->ascii) {
    index = static_cast<std::int32_t>(offset);
  } else {
    const auto& offsets = state_->offsets;
    index = static_cast<std::int32_t>(std::lower_bound(offsets.begin(), offsets.end(), offset) - offsets.begin());
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::RegexMatcher& matcher = *state_->matcher;
  matcher.region(index, state_->utf16.length(), status);
  matcher.useTransparentBounds(true);
  matcher.useAnchoringBounds(false);
  const bool found = matcher.lookingAt(status) && U_SUCCESS(status);
  if (U_FAILURE(status)) log::warn(kTarget, "matching failed: {}", u_errorName(status));
  return found;
}

std::size_t Matches::start(int i) const {
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t at = state_->matcher->start(i, status);
  if (U_FAILURE(status) || at < 0) {
    status = U_ZERO_ERROR;
    at = state_->matcher->start(0, status);
  }
  return state_->offset(at);
}

std::size_t Matches::end(int i) const {
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t at = state_->matcher->end(i, status);
  if (U_FAILURE(status) || at < 0) return start(i);
  return state_->offset(at);
}

std::string_view Matches::group(int i) const {
  const std::size_t from = start(i);
  return state_->text.substr(from, end(i) - from);
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (!next_code_point(text, i)) return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    if (next_code_point(text, i)) {
      out.append(text.substr(start, i - start));
    } else {
      out.append("\xEF\xBF\xBD");
    }
  }
  return out;
}

}  // namespace orvalquin::unicode
