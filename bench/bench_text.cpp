// The five text rules on dictations of realistic content, alone and chained in
// the order the dictation pipeline applies them. Goal: the chain on 1,000
// characters in under 200 µs (median); for medians, run with
// --benchmark_repetitions=10 --benchmark_report_aggregates_only=true.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "text/emoji.hpp"
#include "text/file_extensions.hpp"
#include "text/snippets.hpp"
#include "text/symbols.hpp"
#include "text/text_cleanup.hpp"
#include "text/text_rules.hpp"

namespace {

using namespace orvalquin;

// What a recogniser hands back from a developer dictating: fillers, spoken
// times, dashes, loose punctuation, file names, symbol names, snippet triggers,
// emoji names and a little non-ASCII text.
constexpr std::array<std::string_view, 12> kSentences = {
    "um so I was looking at the deploy script this morning and uh I think we should move the check into main "
    "dot rs before the release. ",
    "the meeting is at 3 p.m. tomorrow \u2014 can you make it ? ",
    "also the config lives in settings dot json , and the notes are in readme. md for now. ",
    "erm the path should be src slash text slash rules , not the old one. ",
    "if it fails again just send it to my email and I will look at it after lunch. ",
    "honestly the new caf\u00e9 menu is great thumbs up emoji ",
    "we need to ship by friday at 10.30 am so hmm let's keep the scope small -- no new features. ",
    "x plus sign y should equal z, right ? ",
    "the na\u00efve version copies the buffer twice.it is slow on big files. ",
    "brb , grabbing coffee emoji and then back to the review. ",
    "uh the second test still times out on the CI machine \u2013 maybe the mock server never answers. ",
    "let's sync at 9 A.M. on Monday,ok? ",
};

struct StoredSnippet {
  std::string trigger;
  std::string expansion;
  bool enabled;
};

const std::vector<StoredSnippet>& user_snippets() {
  static const std::vector<StoredSnippet> snippets = {
      {"my email", "sam@example.com", true},
      {"brb", "be right back", true},
      {"my address", "1 Main Street, Springfield", true},
      {"my sig", "Best regards,\nSam", true},
      {"lgtm", "looks good to me", false},
  };
  return snippets;
}

std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// A dictation of at least `characters` code points, whole sentences only.
std::string dictation(std::size_t characters) {
  std::string text;
  for (std::size_t i = 0; code_points(text) < characters; ++i) text += kSentences[i % kSentences.size()];
  return text;
}

std::string all_rules(std::string_view text) { return text_rules::apply(text, user_snippets()); }

template <class Rule>
void run(benchmark::State& state, Rule rule) {
  const std::string text = dictation(static_cast<std::size_t>(state.range(0)));
  rule(text);  // builds the shared patterns outside the timing
  for (auto _ : state) benchmark::DoNotOptimize(rule(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_TextRules(benchmark::State& state) { run(state, all_rules); }
void BM_BaselineCleanup(benchmark::State& state) { run(state, text_cleanup::baseline_cleanup); }
void BM_FileExtensions(benchmark::State& state) { run(state, file_extensions::join_file_extensions); }
void BM_SymbolNames(benchmark::State& state) { run(state, symbols::replace_symbol_names); }
void BM_Snippets(benchmark::State& state) {
  run(state, [](std::string_view text) { return snippets::replace_snippets(text, user_snippets()); });
}
void BM_EmojiNames(benchmark::State& state) { run(state, emoji::replace_emoji_names); }

#define OQ_TEXT_BENCH(name) BENCHMARK(name)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)

OQ_TEXT_BENCH(BM_TextRules);
OQ_TEXT_BENCH(BM_BaselineCleanup);
OQ_TEXT_BENCH(BM_FileExtensions);
OQ_TEXT_BENCH(BM_SymbolNames);
OQ_TEXT_BENCH(BM_Snippets);
OQ_TEXT_BENCH(BM_EmojiNames);

}  // namespace

BENCHMARK_MAIN();
