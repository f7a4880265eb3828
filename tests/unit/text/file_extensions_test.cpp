#include "text/file_extensions.hpp"

#include <gtest/gtest.h>

#include "text_cases.hpp"

namespace orvalquin::file_extensions {
namespace {

using testing::expect_cases;
using testing::TextCase;

TEST(JoinFileExtensions, JoinsKnownExtensionsOnly) {
  const TextCase cases[] = {
      {"open main dot RS please", "open main.rs please"},
      {"Main DOT rs", "Main.rs"},
      {"my-app dot tsx", "my-app.tsx"},
      {"my file dot txt", "my file.txt"},  // the name is one word
      {"readme. md", "readme.md"},
      {"notes.md", "notes.md"},
      {"I am done. Go home.", "I am done. Go home."},  // go is joined after "dot" only
      {"main dot go", "main.go"},
      {"That is the key. Lock it.", "That is the key.lock it."},
      {"call me at noon dot com", "call me at noon dot com"},
      {"file dot txt,", "file.txt,"},
      {"archive dot tar dot gz", "archive.tar dot gz"},  // the first match consumes tar
      {"notes dot local dot json", "notes dot local dot json"},
      {"2fast dot txt", "2fast dot txt"},  // the name begins with a letter at a word boundary
      {"main\ndot rs", "main.rs"},
      {"song dot mp3", "song dot mp3"},  // the extension is one to five letters
      {"", ""},
  };
  expect_cases(join_file_extensions, cases);
}

TEST(JoinFileExtensions, KeepsMultiByteTextAroundMatches) {
  const TextCase cases[] = {
      {"\u00d6ffne \u00fcber-app dot TS bitte", "\u00d6ffne \u00fcber-app.ts bitte"},
      {"\u30d5\u30a1\u30a4\u30eb notes. md \u3067\u3059", "\u30d5\u30a1\u30a4\u30eb notes.md \u3067\u3059"},
      {"caf\u00e9 dot txt", "caf\u00e9.txt"},  // the name may go on with any word character
      {"\U0001F680 main dot rs \U0001F680", "\U0001F680 main.rs \U0001F680"},
      {"see readme.\u3000md, then", "see readme.md, then"},  // any Unicode white space
      {"main dot \u212At", "main.kt"},                       // the Kelvin sign lower-cases to k
      {"a, b dot json; c. yml!", "a, b.json; c.yml!"},
  };
  expect_cases(join_file_extensions, cases);
}

TEST(JoinFileExtensions, WordsEndAtFormatCharacters) {
  const TextCase cases[] = {
      {"main dot rs\u00ad", "main.rs\u00ad"},
      {"readme. md\u200b", "readme.md\u200b"},
      {"x\u200bmain dot rs", "x\u200bmain.rs"},
      {"main dot rs\u200d", "main dot rs\u200d"},          // a joiner is a word character: "rs" goes on
      {"\U00010428main dot rs", "\U00010428main dot rs"},  // no boundary after a letter beyond the BMP
  };
  expect_cases(join_file_extensions, cases);
}

}  // namespace
}  // namespace orvalquin::file_extensions
