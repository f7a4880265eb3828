#include "text/text_cleanup.hpp"

#include <gtest/gtest.h>

#include "text_cases.hpp"

namespace orvalquin::text_cleanup {
namespace {

using testing::expect_cases;
using testing::TextCase;

TEST(BaselineCleanup, FillersTimesDashesSpacingAndCapitals) {
  const TextCase cases[] = {
      {"um, so I think we should go", "So I think we should go"},
      {"Uh I was, um, thinking about it. hmm okay", "I was, thinking about it. Okay"},
      {"umbrella and erm", "Umbrella and"},  // fillers are whole words only
      {"erm... well", ".. Well"},            // one punctuation mark goes with a filler
      {"meet at 3 p.m. tomorrow", "Meet at 3 PM tomorrow"},
      {"call me at 10:15 a.m.", "Call me at 10:15 AM"},  // the dot after the m goes with the time
      {"12:30p.m.", "12:30 PM"},
      {"9 A.M. is fine", "9 AM is fine"},
      {"9 am", "9 am"},
      {"9am", "9am"},
      {"the meeting is at 3.30 pm ok", "The meeting is at 3:30 PM ok"},
      {"at 7.45PM sharp", "At 7:45 PM sharp"},
      {"5.75 pm", "5.75 pm"},  // 75 is no minute
      {"a \u2014 b \u2013 c -- d--e", "A, b, c, d, e"},
      {"x\u2014y\u2013z", "X, y, z"},
      {"hello , world", "Hello, world"},
      {"hello ,world", "Hello, world"},
      {"ok ; then", "Ok; then"},
      {"she's here.he left", "She's here. He left"},
      {"check example.com now", "Check example. Com now"},
      {"e.g. this", "E. G. This"},
      {"version 2.0 is out", "Version 2.0 is out"},  // a digit after the dot gets no blank
      {"3 apples. then", "3 apples. Then"},          // the leading digit cancels the first capital
      {"\u00df start", "SS start"},                  // full upper-case mapping
      {"\u00e9mile came", "\u00c9mile came"},
      {"I ate  two\tthings", "I ate two\tthings"},
      {"\"quoted\" first word", "\"quoted\" first word"},
      {"first line.\n\nsecond line", "First line.\n\nSecond line"},
      {"done\n. next", "Done. Next"},  // a line feed before a full stop goes
      {"", ""},
      {"um, uh hmm ", ""},
      {"  \t hello  ", "Hello"},
  };
  expect_cases(baseline_cleanup, cases);
}

// Matches sit between multi-byte characters: the text around them must come
// through byte for byte.
TEST(BaselineCleanup, KeepsMultiByteTextAroundMatches) {
  const TextCase cases[] = {
      {"caf\u00e9 um, r\u00e9sum\u00e9 \u2014 na\u00efve", "Caf\u00e9 r\u00e9sum\u00e9, na\u00efve"},
      {"\u65e5\u672c um 3 p.m. \u6771\u4eac", "\u65e5\u672c 3 PM \u6771\u4eac"},
      {"\U0001F600 hi.\u00fcber", "\U0001F600 hi.\u00dcber"},  // an emoji is no letter: it cancels the capital
      {"\u03b1\u03b2 ,\u03b3", "\u0391\u03b2,\u03b3"},         // no blank before a non-ASCII letter
      {"\u00a0um \u3000ok", "Ok"},                             // Unicode white space trims
  };
  expect_cases(baseline_cleanup, cases);
}

// Word boundaries as the pattern engine sees them: a combining mark or a format
// character belongs to the word before it, and characters that case-fold into
// ASCII or digits outside ASCII take part in matching.
TEST(BaselineCleanup, HonoursUnicodeWordBoundariesFoldingAndDigits) {
  const TextCase cases[] = {
      {"\u00e9um ok", "\u00c9um ok"},    // a letter before the filler
      {"um\u0301 ok", "Um\u0301 ok"},    // a combining mark after it
      {"x\u200bum ok", "X\u200bum ok"},  // a format character is no boundary
      {"_um 2um um2 ok", "_um 2um um2 ok"},
      {"\u017fo um, yes", "So yes"},  // the long s upper-cases to S
      {"\u00df um, \u00df", "SS \u00df"},
      {"at \u0663 p.m.", "At \u0663 PM"},  // an Arabic-Indic digit is a digit
      {"at \u0663.30 pm", "At \u0663:30 PM"},
      {"x3 p.m. and \u00e93 p.m.", "X3 p. M. And \u00e93 p. M."},  // no word boundary before the hour
      {"hello\u3000, world\u00a0!", "Hello, world!"},
      {"wait \u2003\u2003.", "Wait."},
  };
  expect_cases(baseline_cleanup, cases);
}

}  // namespace
}  // namespace orvalquin::text_cleanup
