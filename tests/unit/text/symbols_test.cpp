#include "text/symbols.hpp"

#include <gtest/gtest.h>

#include "text_cases.hpp"

namespace orvalquin::symbols {
namespace {

using testing::expect_cases;
using testing::TextCase;

TEST(ReplaceSymbolNames, JoinsWordsAroundSpokenSymbols) {
  const TextCase cases[] = {
      {"a forward slash b", "a/b"},
      {"x Plus Sign y", "x+y"},
      {"5 equals sign 3", "5=3"},
      {"a slash b slash c", "a/b/c"},  // the second name needs a second pass
      {"a pipe b pipe c pipe d", "a|b|c|d"},
      {"foo-bar slash baz", "foo-bar/baz"},  // the word before the name is bar
      {"slash is a character", "slash is a character"},
      {"I dash off", "I-off"},
      {"use the dollar sign symbol", "use the$symbol"},
      {"name dot com", "name dot com"},
      {"C back slash Users", "C\\Users"},
      {"run it backtick now", "run it`now"},
      {"a less than sign b", "a<b"},
      {"x greater than sign y", "x>y"},
      {"my_var underscore two", "my_var_two"},
      // Only "forward slash" with one space is one name; "slash" alone still is.
      {"a forward  slash b", "a forward/b"},
      {"a slash b slash c slash", "a/b/c slash"},
      {"a slash b, c slash d. e slash", "a/b, c/d. e slash"},
      {"a\u00a0slash\u3000b", "a/b"},
      {"", ""},
  };
  expect_cases(replace_symbol_names, cases);
}

TEST(ReplaceSymbolNames, WorksBetweenNonLatinWordsAndMultiByteText) {
  const TextCase cases[] = {
      {"\u043f\u0440\u0438\u0432\u0435\u0442 slash \u043c\u0438\u0440",
       "\u043f\u0440\u0438\u0432\u0435\u0442/\u043c\u0438\u0440"},
      {"\u6771\u4eac plus sign \u5927\u962a", "\u6771\u4eac+\u5927\u962a"},
      {"caf\u00e9 slash th\u00e9 \U0001F600", "caf\u00e9/th\u00e9 \U0001F600"},
      {"\u03b1 at sign \u03b2 hashtag \u03b3", "\u03b1@\u03b2#\u03b3"},
  };
  expect_cases(replace_symbol_names, cases);
}

// Case-insensitive matching folds the long s to "s", but "ſlash" is no name of
// the table: the match stays as it was instead of losing its name.
TEST(ReplaceSymbolNames, LeavesAMatchWithoutATableRowUnchanged) {
  EXPECT_EQ(replace_symbol_names("a \u017flash b"), "a \u017flash b");
  EXPECT_EQ(replace_symbol_names("a \u017flash b and c slash d"), "a \u017flash b and c/d");
  // The Kelvin sign lower-cases to "k", so "bac\u212a slash" is a name of the table.
  EXPECT_EQ(replace_symbol_names("a bac\u212a slash b"), "a\\b");
}

// A word ends where a word character meets anything else: a soft hyphen or a
// zero-width space (format characters) ends it like a blank; the joiners are
// word characters.
TEST(ReplaceSymbolNames, WordsEndAtFormatCharacters) {
  const TextCase cases[] = {
      {"a slash b\u00ad", "a/b\u00ad"},
      {"a slash b\u200b and c", "a/b\u200b and c"},
      {"x\u00ada slash b", "x\u00ada/b"},
      {"a\u200d slash b\u200c", "a\u200d/b\u200c"},
      {"\U00010428 slash \U00010429", "\U00010428/\U00010429"},  // letters beyond the BMP
  };
  expect_cases(replace_symbol_names, cases);
}

}  // namespace
}  // namespace orvalquin::symbols
