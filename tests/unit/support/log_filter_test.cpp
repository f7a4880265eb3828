#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/log_filter.hpp"

namespace orvalquin::log {
namespace {

struct Case {
  std::optional<std::string> setting;  // nullopt: the variable is unset
  Level level;
  const char* target;
  bool passes;
};

TEST(LogFilter, MostSpecificModulePrefixDecides) {
  const Case cases[] = {
      // The default: our own modules at debug, the key poller at trace, the rest at info.
      {std::nullopt, Level::Debug, "orvalquin_lib::dictation", true},
      {std::nullopt, Level::Trace, "orvalquin_lib::raw_hotkey", true},
      {std::nullopt, Level::Debug, "other_lib::net", false},
      {std::nullopt, Level::Info, "other_lib::net", true},
      {std::nullopt, Level::Trace, "orvalquin_lib::dictation", false},
      {std::nullopt, Level::Debug, "orvalquin_lib", true},
      // Prefixes match at module-path boundaries only.
      {std::nullopt, Level::Debug, "orvalquin_libx", false},
      {std::nullopt, Level::Trace, "orvalquin_lib::raw_hotkeys", false},
      {std::nullopt, Level::Trace, "orvalquin_lib::raw_hotkey::x11", true},
      // A valid setting replaces the default entirely.
      {"warn,orvalquin_lib::db=trace", Level::Debug, "orvalquin_lib::dictation", false},
      {"warn,orvalquin_lib::db=trace", Level::Info, "other_lib", false},
      {"warn,orvalquin_lib::db=trace", Level::Warn, "other_lib", true},
      {"warn,orvalquin_lib::db=trace", Level::Trace, "orvalquin_lib::db::migrate", true},
      // Without a bare level, targets no directive names are silent.
      {"orvalquin_lib=debug", Level::Error, "llama_server", false},
      {"orvalquin_lib=debug", Level::Debug, "orvalquin_lib::audio", true},
      // The longest prefix wins whatever the order of the directives.
      {"orvalquin_lib::raw_hotkey=error,orvalquin_lib=trace", Level::Debug, "orvalquin_lib::raw_hotkey", false},
      {"orvalquin_lib::raw_hotkey=error,orvalquin_lib=trace", Level::Trace, "orvalquin_lib::db", true},
      // A later directive for the same target overrides an earlier one.
      {"orvalquin_lib=trace,orvalquin_lib=warn", Level::Info, "orvalquin_lib", false},
      // Case-insensitive level names, blanks and empty items tolerated.
      {" DEBUG , orvalquin_lib = Error ,", Level::Debug, "other_lib", true},
      {" DEBUG , orvalquin_lib = Error ,", Level::Warn, "orvalquin_lib::db", false},
      // "off" silences one module or everything.
      {"info,orvalquin_lib::audio=off", Level::Error, "orvalquin_lib::audio", false},
      {"info,orvalquin_lib::audio=off", Level::Info, "orvalquin_lib::db", true},
      {"off", Level::Error, "orvalquin_lib", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Filter::from_setting(c.setting).allows(c.level, c.target), c.passes)
        << "setting " << c.setting.value_or("<unset>") << ", " << level_name(c.level) << " " << c.target;
  }
}

TEST(LogFilter, TextThatDoesNotParseFallsBackToTheDefault) {
  const char* invalid[] = {
      "",
      " , ",
      "verbose",
      "orvalquin_lib=loud",
      "=debug",
      "orvalquin_lib=",
      "a=b=trace",
      "orvalquin_lib:db=debug",
      "foo bar=debug",
      "orvalquin_lib",
      "info;debug",
      "::db=info",
      "orvalquin_lib::=info",
      "info,orvalquin_lib=warning",
  };
  for (const char* text : invalid) {
    EXPECT_FALSE(Filter::parse(text).has_value()) << '"' << text << '"';
    const Filter filter = Filter::from_setting(std::string(text));
    EXPECT_TRUE(filter.allows(Level::Debug, "orvalquin_lib::dictation")) << '"' << text << '"';
    EXPECT_TRUE(filter.allows(Level::Trace, "orvalquin_lib::raw_hotkey")) << '"' << text << '"';
    EXPECT_FALSE(filter.allows(Level::Debug, "other_lib")) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace orvalquin::log
