#include "text/snippets.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/log.hpp"
#include "support/log_lines.hpp"

namespace orvalquin::snippets {
namespace {

struct Case {
  std::vector<SnippetRule> snippets;
  std::string_view given;
  std::string_view expected;
};

void expect_cases(std::span<const Case> cases) {
  for (const auto& [snippets, given, expected] : cases)
    EXPECT_EQ(replace_snippets(given, snippets), expected) << "given: " << given;
}

TEST(ReplaceSnippets, AppliesEnabledSnippetsLongestFirst) {
  const Case cases[] = {
      {{{"brb", "be right back"}}, "BRB, see you", "be right back, see you"},
      {{{"my email", "E1"}, {"my email address", "E2"}}, "send my email address now", "send E2 now"},
      {{{"My Email Signature", "SIG"}, {"my email address", "E2"}, {"My Email", "E1"}},
       "send my email address now",
       "send E2 now"},                                   // the longest wins, whatever the case of the triggers
      {{{"cat", "dog"}}, "concatenate", "condogenate"},  // no word boundaries
      {{{"say hi", "S"}, {"hi there", "H"}}, "say hi there", "S there"},
      {{{"tks", "thanks", false}}, "tks", "tks"},
      {{{"", "X"}}, "hello", "hello"},
      {{{"brb", "first"}, {"BRB", "second"}}, "brb", "second"},  // the later of equal triggers wins
      {{{"price", "costs $1"}}, "price", "costs $1"},
      {{{"a.b", "Q"}}, "axb a.b", "axb Q"},  // the full stop matches only itself
      {{{"sig", "a\\1 $0 \\n ${x}"}}, "sig", "a\\1 $0 \\n ${x}"},
      {{{"(x)|[y]*", "ok"}}, "(x)|[y]* x y", "ok x y"},
      {{{"a", "b"}, {"b", "c"}}, "ab", "bc"},  // an expansion is not searched again
      {{{"  ", "_"}}, "a  b c", "a_b c"},      // a trigger of spaces is active
      {{}, "nothing to do", "nothing to do"},
      {{{"x", "y", false}, {"z", "w", false}}, "xz", "xz"},
  };
  expect_cases(cases);
}

TEST(ReplaceSnippets, MatchesUnicodeTextCaseInsensitively) {
  const Case cases[] = {
      {{{"\u00e9t\u00e9", "summer"}}, "\u00c9T\u00c9 \u00e9t\u00e9", "summer summer"},
      {{{"\u0441\u043f\u0441", "thanks"}},
       "\u0421\u041f\u0421 \u0434\u0440\u0443\u0433",
       "thanks \u0434\u0440\u0443\u0433"},
      {{{"brb", "\U0001F3C3"}}, "gr\u00fc\u00dfe brb \U0001F600", "gr\u00fc\u00dfe \U0001F3C3 \U0001F600"},
      // Folding is one character for one: "\u00df" is not "ss".
      {{{"stra\u00dfe", "road"}}, "STRASSE", "STRASSE"},
  };
  expect_cases(cases);
}

// Case is ignored by simple folding only. Full folding equates "\u00df" with
// "ss" and a ligature with its letters, so a trigger would match (and swallow)
// text that another trigger was meant to find.
TEST(ReplaceSnippets, FoldsCaseOneCharacterForOne) {
  const Case cases[] = {
      // The longer trigger must not take "SS" for "\u00df": the shorter one gets it.
      {{{"stra\u00dfe", "street"}, {"ss", "_"}}, "STRASSE und Stra\u00dfe", "STRA_E und street"},
      // A ligature is one character of its own, not "fi".
      {{{"\ufb01le", "LIG"}, {"fi", "F"}}, "\ufb01le file", "LIG Fle"},
      {{{"file", "F"}, {"le", "L"}}, "\ufb01le", "\ufb01L"},
      // The capital sharp s folds to the small one, one character to one.
      {{{"\u00df", "sz"}, {"ss", "_"}}, "GRO\u1e9e Gro\u00df Masse", "GROsz Grosz Ma_e"},
      // The Kelvin sign folds to "k" and the long s to "s": the match keeps its
      // expansion although it does not lower-case to the trigger.
      {{{"kiss", "K"}, {"is", "I"}}, "\u212aI\u017fS kiss", "K K"},
      // Final and medial sigma fold alike; each finds its own trigger where there is one.
      {{{"\u03c3", "medial"}, {"\u03c2", "final"}}, "\u03c3 \u03c2 \u03a3", "medial final medial"},
      {{{"\u03bb\u03bf\u03b3\u03bf\u03c3", "logos"}},
       "\u039b\u039f\u0393\u039f\u03a3 \u03bb\u03bf\u03b3\u03bf\u03c2",
       "logos logos"},
  };
  expect_cases(cases);
}

TEST(ReplaceSnippets, APatternThatCannotBeBuiltLeavesTheTextAlone) {
  const log::Capture capture;
  const std::vector<SnippetRule> snippets = {{"my address", "1 Main Street"}};
  EXPECT_EQ(replace_snippets("send my address", snippets, Limits{.max_pattern_bytes = 8}), "send my address");
  EXPECT_TRUE(capture.contains(log::Level::Warn, testing::line_head(kRegexFailedLine) + "pattern of "));
  EXPECT_TRUE(capture.contains(log::Level::Warn, testing::trail(kRegexFailedLine)));
  // The limit holds for that call only.
  EXPECT_EQ(replace_snippets("send my address", snippets), "send 1 Main Street");
}

// The settings keep their own snippet records; any with the three fields serves.
TEST(ReplaceSnippets, TakesAnyRecordWithTriggerExpansionAndEnabled) {
  struct Stored {
    std::string trigger;
    std::string expansion;
    bool enabled;
  };
  const std::vector<Stored> stored = {{"omw", "on my way", true}, {"ty", "thank you", false}};
  EXPECT_EQ(replace_snippets("omw ty", stored), "on my way ty");
}

}  // namespace
}  // namespace orvalquin::snippets
