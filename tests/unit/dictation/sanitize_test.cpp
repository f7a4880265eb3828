#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "dictation/injection_text.hpp"
#include "support/log.hpp"

namespace orvalquin::injection {
namespace {

using namespace std::string_view_literals;

TEST(SanitizeInjectText, Table) {
  struct Case {
    std::string_view input;
    std::optional<std::string_view> expected;  // nullopt: refused
  };
  const Case cases[] = {
      // Refused: a shell metacharacter first, after leading white space.
      {"$(rm -rf ~)", std::nullopt},
      {"  |cat /etc/passwd", std::nullopt},
      {"\t\r\n;ls", std::nullopt},
      {"&", std::nullopt},
      {"`id`", std::nullopt},
      {"\u00a0\u3000| nbsp and ideographic space are white space too", std::nullopt},
      {"\u0085|next line is white space", std::nullopt},
      // A removed control character cannot hide the metacharacter behind it.
      {"\a$(reboot)", std::nullopt},
      {"$\x1b(reboot)", std::nullopt},
      {"\x1c|cat", std::nullopt},
      {" \x01 ;ls", std::nullopt},
      // Passes: only the start is tested.
      {"echo $(date) | wc", "echo $(date) | wc"},
      {"$1 each", "$1 each"},
      {"$", "$"},
      {"(aside)", "(aside)"},
      {"\xff|malformed start is not white space", "\xff|malformed start is not white space"},
      {"", ""},
      // Cleaned: C0 controls go, TAB / LF / CR and leading white space stay.
      {"  first line\nsecond\tline\a", "  first line\nsecond\tline"},
      {"a\0b\x1f"
       "c\r\n"sv,
       "abc\r\n"},
      {"del \x7f, c1 \u0085\u009b and \u00e9 stay", "del \x7f, c1 \u0085\u009b and \u00e9 stay"},
  };
  for (const auto& c : cases) {
    const SanitizedText result = sanitize_inject_text(c.input);
    SCOPED_TRACE(::testing::PrintToString(std::string(c.input)));
    EXPECT_EQ(result.refused(), !c.expected.has_value());
    if (c.expected && result.text) {
      EXPECT_EQ(*result.text, *c.expected);
    }
  }
}

TEST(SanitizeInjectText, RefusalIsLoggedAndReportedAsSuch) {
  log::Capture capture;
  EXPECT_FALSE(sanitize_inject_text("fine text").refused());
  EXPECT_TRUE(capture.messages().empty());

  auto refused = sanitize_inject_text("; rm").into_result();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "refused by the safety filter");
  EXPECT_TRUE(capture.contains(log::Level::Warn, kRefusedLine));

  // A caller that wraps the refusal can still tell it from a failed injection.
  EXPECT_TRUE(is_safety_refusal(refused.error().context("inject")));
  EXPECT_FALSE(is_safety_refusal(Error("clipboard set failed: busy")));

  auto cleaned = sanitize_inject_text("ok\a").into_result();
  ASSERT_TRUE(cleaned.has_value());
  EXPECT_EQ(*cleaned, "ok");
}

}  // namespace
}  // namespace orvalquin::injection
