#include "text/text_rules.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvalquin::text_rules {
namespace {

struct StoredSnippet {
  std::string trigger;
  std::string expansion;
  bool enabled = true;
};

// Each rule sees what the one before left: the snippets see joined file names
// and symbols, the emoji names see expansions, the clean-up sees neither.
TEST(ApplyTextRules, RunsTheFiveRulesInPipelineOrder) {
  const std::vector<StoredSnippet> snippets = {
      {"a/b", "the path"},             // symbols come before snippets
      {"launch", "rocket emoji"},      // emoji names come after snippets
      {"sig", "best,regards  sam"},    // the clean-up never sees an expansion
      {"notes.md", "the notes file"},  // extensions are joined before snippets
      {"off", "unused", false},
  };
  const struct {
    std::string_view given;
    std::string_view expected;
  } cases[] = {
      {"um, open a slash b", "Open the path"},
      {"ready to launch", "Ready to \U0001F680"},
      {"sig", "best,regards  sam"},
      {"read notes dot md", "Read the notes file"},
      {"uh, main dot rs slash lib", "Main.rs/lib"},
      {"turn it off", "Turn it off"},
      {"", ""},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(apply(given, snippets), expected) << "given: " << given;
}

}  // namespace
}  // namespace orvalquin::text_rules
