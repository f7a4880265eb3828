#include "text/emoji.hpp"

#include <gtest/gtest.h>

#include "text_cases.hpp"

namespace orvalquin::emoji {
namespace {

using testing::expect_cases;
using testing::TextCase;

TEST(ReplaceEmojiNames, ReplacesNamesFollowedByTheWordEmoji) {
  const TextCase cases[] = {
      {"great work thumbs up emoji", "great work \U0001F44D"},
      {"Fire Emoji", "\U0001F525"},
      {"crying laughing emoji", "\U0001F602"},
      {"crying emoji", "\U0001F622"},
      {"that is 100 emoji", "that is \U0001F4AF"},
      {"campfire emoji", "campfire emoji"},  // the name starts at a word boundary
      {"fire emojis", "fire emojis"},        // emoji ends at a word boundary
      {"fire, emoji", "fire, emoji"},        // only white space between the name and emoji
      {"thumbs  up emoji", "thumbs  up emoji"},
      {"rocket emoji rocket emoji", "\U0001F680 \U0001F680"},
      {"unicorn emoji", "unicorn emoji"},
      {"party popper\temoji!", "\U0001F389!"},
      {"x mark emoji", "\u274C"},
      {"great, fire\u00a0emoji!", "great, \U0001F525!"},
      {"", ""},
  };
  expect_cases(replace_emoji_names, cases);
}

TEST(ReplaceEmojiNames, EmojiWithTextDefaultsCarryTheVariationSelector) {
  const TextCase cases[] = {
      {"heart emoji and red heart emoji", "\u2764\uFE0F and \u2764\uFE0F"},
      {"warning emoji", "\u26A0\uFE0F"},
      {"sun emoji cloud emoji snowflake emoji", "\u2600\uFE0F \u2601\uFE0F \u2744\uFE0F"},
      {"broken heart emoji", "\U0001F494"},
  };
  expect_cases(replace_emoji_names, cases);
}

TEST(ReplaceEmojiNames, KeepsMultiByteTextAroundMatches) {
  EXPECT_EQ(replace_emoji_names("tr\u00e8s bien fire emoji \u00e9t\u00e9 \U0001F44D"),
            "tr\u00e8s bien \U0001F525 \u00e9t\u00e9 \U0001F44D");
  EXPECT_EQ(replace_emoji_names("\u5bff\u53f8 pizza emoji\u3002"), "\u5bff\u53f8 \U0001F355\u3002");
}

TEST(ReplaceEmojiNames, LooksNamesUpAfterFullLowerCasing) {
  const TextCase cases[] = {
      {"\u212Aey emoji", "\U0001F511"},      // the Kelvin sign lower-cases to k
      {"\u017Fun emoji", "\u017Fun emoji"},  // the long s only folds to s: left as it was
  };
  expect_cases(replace_emoji_names, cases);
}

TEST(ReplaceEmojiNames, WordsEndAtFormatCharacters) {
  const TextCase cases[] = {
      {"fire emoji\u00ad", "\U0001F525\u00ad"},         {"x\u200bfire emoji", "x\u200b\U0001F525"},
      {"\U0001F525fire emoji", "\U0001F525\U0001F525"},  // an emoji is no word character
      {"\U00010428fire emoji", "\U00010428fire emoji"},  // a letter beyond the BMP is one
      {"fire emoji\u0301", "fire emoji\u0301"},          // so is a combining mark
  };
  expect_cases(replace_emoji_names, cases);
}

}  // namespace
}  // namespace orvalquin::emoji
