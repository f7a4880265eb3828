/*
 * Builds log records at fixed times and compares the text format_line makes of them, plain and
 * coloured, then checks what nested captures switch on. The formatting tests get their records
 * from record_at, so just the time, level, message and fields vary. The capture test works on
 * process-wide state instead: it expects the default filter before its first Capture and again
 * once the last one is gone.
 */
#include <string>

#include <gtest/gtest.h>

#include "support/log.hpp"
#include "support/time.hpp"

namespace orvalquin::log {
namespace {

// The time has to be valid RFC 3339, since the parse result is unwrapped without a check.
Record record_at(std::string_view when, Level level, std::string message, Fields fields = {}) {
  return Record{time::parse_rfc3339(when).value(), level, "orvalquin_lib::db", std::move(message), std::move(fields)};
}

TEST(LogLine, PlainLineHasMicrosecondUtcTimeLevelTargetMessageAndFields) {
  // Nine fraction digits go in and six come out, cut and not rounded: .123456789 gives .123456,
  // where rounding would give .123457.
  const auto r = record_at("2026-03-09T12:00:00.123456789Z", Level::Info, "opened", {{"path", "/x"}, {"rows", "3"}});
  EXPECT_EQ(format_line(r, false), "2026-03-09T12:00:00.123456Z  INFO orvalquin_lib::db: opened path=/x rows=3");
  // A time without a fraction still prints six zeros, and ERROR fills the five-column level field
  // that INFO needs a leading blank for.
  EXPECT_EQ(format_line(record_at("2026-03-09T00:00:00Z", Level::Error, "x"), false),
            "2026-03-09T00:00:00.000000Z ERROR orvalquin_lib::db: x");
}

TEST(LogLine, ColourWrapsOnlyTheLevelAndEachLevelHasItsOwn) {
  const struct {
    Level level;
    const char* coloured;
  } cases[] = {
      {Level::Error, "\x1b[31mERROR\x1b[0m"}, {Level::Warn, "\x1b[33m WARN\x1b[0m"},
      {Level::Info, "\x1b[32m INFO\x1b[0m"},  {Level::Debug, "\x1b[34mDEBUG\x1b[0m"},
      {Level::Trace, "\x1b[35mTRACE\x1b[0m"},
  };
  // The padding blank of WARN and INFO sits inside the colour codes.
  for (const auto& c : cases) {
    const auto r = record_at("2026-03-09T12:00:00Z", c.level, "m");
    EXPECT_EQ(format_line(r, true), std::string("2026-03-09T12:00:00.000000Z ") + c.coloured + " orvalquin_lib::db: m");
    EXPECT_EQ(format_line(r, false).find('\x1b'), std::string::npos);
  }
}

TEST(LogLine, ControlCharactersAreEscapedSoARecordStaysOneLine) {
  const struct {
    const char* message;
    const char* shown;
  } cases[] = {
      {"two\nlines", "two\\nlines"},
      {"cr\r\tx", "cr\\r\\tx"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"del\x7f", "del\\x7f"},
      {"csi\xc2\x9b"
       "2J",
       "csi\\u{009b}2J"},                                    // C1 control in UTF-8
      {"caf\xc3\xa9 \xc2\xa0ok", "caf\xc3\xa9 \xc2\xa0ok"},  // ordinary non-ASCII stays
  };
  for (const auto& c : cases) {
    // Colour is on, so the level brings real escape bytes of its own; comparing the end of the
    // line looks at the message alone.
    const auto line = format_line(record_at("2026-03-09T12:00:00Z", Level::Info, c.message), true);
    EXPECT_TRUE(line.ends_with(std::string(": ") + c.shown)) << line;
  }
  const auto with_field = format_line(record_at("2026-03-09T12:00:00Z", Level::Info, "m", {{"title", "a\nb"}}), false);
  EXPECT_TRUE(with_field.ends_with("m title=a\\nb")) << with_field;
}

TEST(LogCapture, SeesRecordsTheFilterRejectsAndEnablesEverythingWhileActive) {
  // Before setup the default filter applies: a trace of another library is off.
  EXPECT_FALSE(enabled(Level::Trace, "other_lib"));
  {
    Capture outer;
    {
      // Ending the inner capture must not switch off what the outer one enabled.
      Capture inner;
      EXPECT_TRUE(enabled(Level::Trace, "other_lib"));
      trace("other_lib", "noisy {}", 1);
    }
    EXPECT_TRUE(enabled(Level::Trace, "other_lib"));
    warn("orvalquin_lib::db", "after inner");
    // The outer capture also received the record logged while the inner one was active.
    EXPECT_TRUE(outer.contains(Level::Trace, "noisy 1"));
    EXPECT_FALSE(outer.contains(Level::Error, "noisy 1"));
    EXPECT_TRUE(outer.contains("after inner"));
  }
  EXPECT_FALSE(enabled(Level::Trace, "other_lib"));
}

}  // namespace
}  // namespace orvalquin::log
