#include "text/file_extensions.hpp"

#include <array>
#include <unordered_set>
#include <vector>

#include "support/unicode.hpp"
#include "text/clauses.hpp"

namespace orvalquin::file_extensions {
namespace {

using unicode::Matches;
using unicode::Regex;
using ExtensionSet = std::unordered_set<std::string_view>;

// The only extensions joined after a full stop.
constexpr std::array<std::string_view, 60> kStrictExtensions = {
    "tsx",   "jsx", "vue",  "svelte", "astro", "html", "htm", "css",  "scss",  "sass",  "less", "ts",
    "py",    "rb",  "rs",   "kt",     "swift", "php",  "lua", "dart", "scala", "clj",   "rbi",  "json",
    "jsonc", "xml", "yml",  "yaml",   "toml",  "ini",  "csv", "tsv",  "sql",   "plist", "lock", "graphql",
    "gql",   "md",  "mdx",  "rst",    "tex",   "pdf",  "png", "jpg",  "jpeg",  "gif",   "svg",  "webp",
    "ico",   "bmp", "tiff", "mp3",    "mp4",   "wav",  "mov", "mkv",  "m4a",   "ogg",   "webm", "zip"};

// Joined after a spoken "dot" besides the strict ones: words too common at the
// start of a sentence ("Go", "Log") to join after a full stop.
constexpr std::array<std::string_view, 29> kExplicitOnlyExtensions = {
    "js",  "mjs", "cjs", "c",    "cs",  "h",   "hpp",  "cpp",  "cc",   "sh", "bash", "zsh",    "fish", "ps1", "bat",
    "env", "txt", "log", "conf", "cfg", "doc", "docx", "xlsx", "pptx", "go", "java", "gradle", "tar",  "gz"};

const ExtensionSet& EXT_STRICT() {
  static const ExtensionSet set(kStrictExtensions.begin(), kStrictExtensions.end());
  return set;
}

const ExtensionSet& EXT_EXPLICIT() {
  static const ExtensionSet set = [] {
    ExtensionSet all(kStrictExtensions.begin(), kStrictExtensions.end());
    all.insert(kExplicitOnlyExtensions.begin(), kExplicitOnlyExtensions.end());
    return all;
  }();
  return set;
}

// Group 1 is the name, group 2 the extension as spoken.
struct Patterns {
  Regex EXPLICIT_PATTERN;
  Regex IMPLICIT_PATTERN;
};

const Patterns& patterns() {
  static const Patterns built{
      .EXPLICIT_PATTERN = Regex::compile_fixed(
          unicode::with_plain_word_boundaries(R"((?i)\b([A-Za-z][\w-]*)\s+dot\s+([A-Za-z]{1,5})\b)")),
      .IMPLICIT_PATTERN =
          Regex::compile_fixed(unicode::with_plain_word_boundaries(R"(\b([A-Za-z][\w-]*)\.\s+([A-Za-z]{1,5})\b)")),
  };
  return built;
}

// A match whose extension is not in the set stays as it was, and still
// consumes its text.
std::string join(std::string_view text, const Regex& pattern, const ExtensionSet& extensions) {
  return pattern.replace_all(text, [&](const Matches& m, std::string& out) {
    std::string extension = unicode::to_lower(m.group(2));
    if (!extensions.contains(extension)) {
      out += m.group();
      return;
    }
    out += m.group(1);
    out += '.';
    out += extension;
  });
}

constexpr std::string_view kSpokenDot[] = {"dot"};

std::vector<std::size_t> spoken_dots(std::string_view text) { return unicode::find_ignoring_case(text, kSpokenDot); }

// The full stops followed by white space and one to five ASCII letters that
// form a strict extension: the only places where a join after a full stop can
// happen. Every character outside ASCII counts as possible white space, which
// errs on the side of trying.
std::vector<std::size_t> full_stops_before_extensions(std::string_view text) {
  const auto maybe_space = [](char c) {
    return c == ' ' || static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80;
  };
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  std::vector<std::size_t> found;
  for (std::size_t stop = text.find('.'); stop != std::string_view::npos; stop = text.find('.', stop + 1)) {
    std::size_t from = stop + 1;
    while (from < text.size() && maybe_space(text[from])) ++from;
    std::size_t to = from;
    while (to < text.size() && letter(text[to])) ++to;
    if (from == stop + 1 || to == from || to - from > 5) continue;
    if (EXT_STRICT().contains(unicode::to_lower(text.substr(from, to - from)))) found.push_back(stop);
  }
  return found;
}

}  // namespace

std::string join_file_extensions(std::string_view text) {
  // A name and its extension hold only word characters, hyphens, white space
  // and, after a full stop, the full stop.
  const std::string joined = clauses::by_clause(text, "-", spoken_dots, [](std::string_view clause) {
    return join(clause, patterns().EXPLICIT_PATTERN, EXT_EXPLICIT());
  });
  return clauses::by_clause(joined, "-.", full_stops_before_extensions, [](std::string_view clause) {
    return join(clause, patterns().IMPLICIT_PATTERN, EXT_STRICT());
  });
}

}  // namespace orvalquin::file_extensions
