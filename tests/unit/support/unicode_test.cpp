#include "support/unicode.hpp"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace orvalquin::unicode {
namespace {

struct Case {
  std::string_view given;
  std::string_view expected;
};

// Brackets every match, so a test sees the spans the matcher reports.
std::string bracket(const Regex& re, std::string_view text) {
  return re.replace_all(text, [](const Matches& m, std::string& out) {
    out += '[';
    out += m.group();
    out += ']';
  });
}

TEST(UnicodeCase, MapsFullUnicodeCase) {
  const Case upper[] = {{"abc XyZ 1!", "ABC XYZ 1!"},
                        {"stra\u00dfe", "STRASSE"},
                        {"\u00e9t\u00e9", "\u00c9T\u00c9"},
                        {"\u0149", "\u02bcN"},
                        {"", ""}};
  for (const auto& [given, expected] : upper) EXPECT_EQ(to_upper(given), expected) << given;
  const Case lower[] = {{"ABC xYz", "abc xyz"},
                        {"\u00c9T\u00c9", "\u00e9t\u00e9"},
                        {"\u212a", "k"},
                        {"\u0130", "i\u0307"},
                        {"\u017f", "\u017f"}};
  for (const auto& [given, expected] : lower) EXPECT_EQ(to_lower(given), expected) << given;
}

TEST(UnicodeText, CountsCodePoints) {
  const struct {
    std::string_view text;
    std::size_t count;
  } cases[] = {{"", 0},
               {"abc", 3},
               {"\u00e9t\u00e9", 3},
               {"\u6771\u4eac", 2},
               {"\u2764\uFE0F", 2},
               {"\U0001F680!", 2},
               {"a\xff"
                "b",
                3},
               {"\xe2\x82", 1}};
  for (const auto& [text, count] : cases) EXPECT_EQ(code_point_count(text), count) << text;
}

TEST(UnicodeText, StepsThroughCodePointsBothWays) {
  const std::string text = "a\u00e9\U0001F600\xff";
  std::size_t i = 0;
  std::vector<std::optional<char32_t>> forward;
  while (i < text.size()) forward.push_back(next_code_point(text, i));
  EXPECT_EQ(forward, (std::vector<std::optional<char32_t>>{U'a', U'\u00e9', U'\U0001F600', std::nullopt}));
  i = text.size() - 1;
  EXPECT_EQ(previous_code_point(text, i), U'\U0001F600');
  EXPECT_EQ(i, 3u);
  EXPECT_EQ(previous_code_point(text, i), U'\u00e9');
  EXPECT_EQ(i, 1u);
  EXPECT_TRUE(is_decimal_digit(U'\u0663'));
  EXPECT_FALSE(is_decimal_digit(U'\u00bd'));
}

TEST(UnicodeText, TrimsUnicodeWhiteSpace) {
  const Case cases[] = {
      {" \t\n a b \r\n", "a b"},
      {"\u00a0\u3000x\u2003\u0085", "x"},
      {"\u200bx", "\u200bx"},  // a zero-width space is no white space
      {"   ", ""},
      {"\xff ", "\xff"},  // an ill-formed byte ends the trim
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(trim(given), expected) << given;
  EXPECT_EQ(trim_start("  a  "), "a  ");
  EXPECT_EQ(trim_end("  a  "), "  a");
}

TEST(UnicodeRegex, ReportsSpansAsByteOffsetsIntoMultiByteText) {
  const Regex re = *Regex::compile("(b+)(x)?");
  const std::string text = "\u00e4bb\U0001F600b\u00fc";
  Matches m = re.find_all(text);
  ASSERT_TRUE(m.next());
  EXPECT_EQ(m.start(), 2u);
  EXPECT_EQ(m.end(), 4u);
  EXPECT_EQ(m.group(1), "bb");
  EXPECT_EQ(m.group(2), "");  // took no part in the match
  ASSERT_TRUE(m.next());
  EXPECT_EQ(m.start(), 8u);
  EXPECT_EQ(m.group(), "b");
  EXPECT_FALSE(m.next());
  EXPECT_FALSE(m.next());
}

TEST(UnicodeRegex, WordClassesAndBoundariesAreUnicodeAware) {
  const Case cases[] = {
      {"na\u00efve \u6771\u4eac my_var x-y", "[na\u00efve] [\u6771\u4eac] [my_var] [x]-[y]"},
      {"\u043a\u043e\u0442\u0443 \u00e9l\u00e8ve", "[\u043a\u043e\u0442\u0443] [\u00e9l\u00e8ve]"},
  };
  const Regex words = *Regex::compile("\\b\\w+\\b");
  for (const auto& [given, expected] : cases) EXPECT_EQ(bracket(words, given), expected) << given;
  EXPECT_EQ(bracket(*Regex::compile("\\s+"), "a\u00a0b\u3000c"), "a[\u00a0]b[\u3000]c");
}

TEST(UnicodeRegex, KeepsIllFormedBytesOutsideMatches) {
  EXPECT_EQ(bracket(*Regex::compile("b"),
                    "a\xff"
                    "b\xc3"),
            "a\xff[b]\xc3");
}

TEST(UnicodeRegex, EscapedLiteralsMatchOnlyThemselves) {
  const std::string signs = " !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~\t\n\u00e9";
  const Regex re =
      *Regex::compile("(?i)" + escape_literal(signs) + "|" + escape_literal("a.c") + "|" + escape_literal("\\E\\Q"));
  EXPECT_EQ(bracket(re, "x" + signs + "y"), "x[" + signs + "]y");
  EXPECT_EQ(bracket(re, "abc a.c A.C \\E\\Q"), "abc [a.c] [A.C] [\\E\\Q]");
}

TEST(UnicodeRegex, AlternationPrefersTheLongestWordThenListOrder) {
  const struct {
    std::vector<std::string_view> words;
    std::string_view text;
    std::string_view expected;
  } cases[] = {
      {{"a", "abc", "ab", "x", "xy", "yz"}, "abcd ab a xyz", "[abc]d [ab] [a] [xy]z"},
      {{"party", "party popper", "partying", "par"},
       "party popper partying partyx par pa",
       "[party popper] [partying] [party]x [par] pa"},
      {{"a.b", "a+", "a"}, "a.b a+ axb", "[a.b] [a+] [a]xb"},
      // Words that differ only in case must not hide a longer word behind a shorter one.
      {{"My Email Signature", "my email address", "My Email"},
       "my email address, MY EMAIL",
       "[my email address], [MY EMAIL]"},
      {{"\u00e9", "\u00e9t\u00e9", "x"}, "\u00c9T\u00c9 \u00e9x", "[\u00c9T\u00c9] [\u00e9][x]"},
  };
  for (const auto& [words, text, expected] : cases) {
    const Regex re = *Regex::compile("(?i)(" + literal_alternation(words) + ")");
    EXPECT_EQ(bracket(re, text), expected) << text;
  }
}

// One character for one: the sharp s and the ligatures stay whole, while the
// characters that fold to an ASCII letter (Kelvin sign, long s) match it.
TEST(UnicodeRegex, SimpleFoldAlternationMatchesOneCharacterForOne) {
  const struct {
    std::vector<std::string_view> words;
    std::string_view text;
    std::string_view expected;
  } cases[] = {
      {{"ss", "fi", "k"}, "\u00df SS \ufb01 Fi \u212a K \u017fs", "\u00df [SS] \ufb01 [Fi] [\u212a] [K] [\u017fs]"},
      {{"\u00df", "\ufb01", "\u03c3"}, "ss \u1e9e \ufb01 fi \u03a3\u03c2", "ss [\u1e9e] [\ufb01] fi [\u03a3][\u03c2]"},
      // Longest first, equal lengths in the given order, ASCII or not.
      {{"my", "My Email", "my email address"},
       "MY EMAIL ADDRESS, my email, my",
       "[MY EMAIL ADDRESS], [my email], [my]"},
      {{"\u00e9", "\u00e9t\u00e9", "a.b"}, "\u00c9T\u00c9 \u00e9x axb a.b", "[\u00c9T\u00c9] [\u00e9]x axb [a.b]"},
  };
  for (const auto& [words, text, expected] : cases) {
    const Regex re = *Regex::compile("(" + simple_fold_alternation(words) + ")");
    EXPECT_EQ(bracket(re, text), expected) << text;
  }
  EXPECT_EQ(simple_fold("Stra\u00dfe \u1e9e \u212a \ufb01 \u03a3\u03c2 \u0130"),
            "stra\u00dfe \u00df k \ufb01 \u03c3\u03c3 \u0130");
}

// The plain boundary: a soft hyphen, a zero-width space or a combining mark
// after a blank is a non-word character like any other.
TEST(UnicodeRegex, PlainWordBoundariesEndWordsAtEveryNonWordCharacter) {
  const Regex words = *Regex::compile(with_plain_word_boundaries(R"(\b\w+\b)"));
  const Case cases[] = {
      {"ab\u00adcd x\u200by", "[ab]\u00ad[cd] [x]\u200b[y]"},
      {"a\u200db \u0301x caf\u00e9\u0301", "[a\u200db] [\u0301x] [caf\u00e9\u0301]"},
      {"\U00010428\U00010429 \U0001F525x", "[\U00010428\U00010429] \U0001F525[x]"},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(bracket(words, given), expected) << given;
  // Only a boundary escape is rewritten: not an escaped backslash before a "b",
  // nor anything inside a character class.
  EXPECT_EQ(with_plain_word_boundaries(R"(\\b[\b]\B)"), R"(\\b[\b]\B)");
  EXPECT_EQ(bracket(*Regex::compile(with_plain_word_boundaries(R"(\\b)")), "\\b \\"), "[\\b] \\");
}

TEST(UnicodeRegex, ReplaceAtTriesOnlyTheGivenStarts) {
  const Regex re = *Regex::compile(R"(\bcat\w*)");
  const std::string text = "concat cats \u00e9cat cat";
  const auto mark = [](const Matches& m, std::string& out) { out += "<" + std::string(m.group()) + ">"; };
  EXPECT_EQ(re.replace_all(text, mark), "concat <cats> \u00e9cat <cat>");
  // Word boundaries see the text before the start: "cat" inside "concat" and
  // after "\u00e9" is no match; a start inside an earlier match is skipped.
  const std::vector<std::size_t> starts = {3, 7, 9, 14, 18};
  EXPECT_EQ(re.replace_at(text, starts, mark), "concat <cats> \u00e9cat <cat>");
  EXPECT_EQ(re.replace_at(text, std::vector<std::size_t>{18}, mark), "concat cats \u00e9cat <cat>");
  EXPECT_EQ(re.replace_at(text, std::vector<std::size_t>{}, mark), text);
}

TEST(UnicodeRegex, OneRegexServesManyThreads) {
  const Regex re = *Regex::compile(R"((?i)\b(\w+)\s+slash\s+(\w+)\b)");
  std::vector<std::thread> threads;
  threads.reserve(8);
  std::atomic<int> wrong = 0;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string text = "w" + std::to_string(t) + " slash \u00e9" + std::to_string(i) + " x";
        const std::string out = re.replace_all(text, [](const Matches& m, std::string& o) {
          o += m.group(1);
          o += '/';
          o += m.group(2);
        });
        if (out != "w" + std::to_string(t) + "/\u00e9" + std::to_string(i) + " x") ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

TEST(UnicodeText, FindsWordsIgnoringCaseAndCharactersThatFoldIntoAscii) {
  const std::vector<std::string_view> words = {"dot", "slash"};
  const struct {
    std::string_view text;
    std::vector<std::size_t> expected;
  } cases[] = {
      {"main DOT rs, a Slash b", {5, 15}},
      {"dotted dot", {0, 7}},
      {"\u00e9t\u00e9 caf\u00e9", {}},
      {"a \u017flash b", {2}},              // the long s
      {"\u212a \u0130 \ufb01", {0, 4, 7}},  // the Kelvin sign, the dotted capital I, the fi ligature
      {"\u00df", {0}},                      // folds to "ss"
      {"", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(find_ignoring_case(text, words), expected) << text;
}

TEST(UnicodeRegex, RefusesBadAndOversizedPatterns) {
  const auto bad = Regex::compile("(unclosed");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("U_REGEX_"), std::string::npos) << bad.error().message();
  const auto big = Regex::compile("abcdefgh", 4);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "pattern of 8 bytes exceeds the size limit of 4 bytes");
  EXPECT_TRUE(Regex::compile("abcd", 4));
}

}  // namespace
}  // namespace orvalquin::unicode

namespace orvalquin::unicode {
namespace {

TEST(Utf8Repair, IllFormedSequencesBecomeReplacementCharacters) {
  struct RepairCase {
    std::string_view in;
    bool valid;
    std::string_view repaired;
  };
  const RepairCase cases[] = {
      {"plain", true, "plain"},
      {"caf\xC3\xA9", true, "caf\xC3\xA9"},
      {"caf\xE9 au lait", false, "caf\xEF\xBF\xBD au lait"},  // Latin-1 byte
      {"\xF0\x9F\x98", false, "\xEF\xBF\xBD"},                // truncated emoji at the end
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},        // overlong slash
      {"", true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(to_valid_utf8(c.in), c.repaired) << c.in;
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.in)));
  }
}

}  // namespace
}  // namespace orvalquin::unicode
