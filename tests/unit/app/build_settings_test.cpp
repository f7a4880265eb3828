// Where the three local components are downloaded from, and how the environment
// points a download elsewhere.

#include "app/build_settings.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace orvalquin::build_settings {
namespace {

TEST(DownloadSources, TheEnvironmentMovesAnAddressAndKeepsOnlyTheNonEmptyFloor) {
  struct Case {
    const char* setting;
    DownloadSource (*source)();
  };
  for (const Case& c :
       {Case{kSpeechModelUrlSetting, speech_model_source}, Case{kLanguageModelUrlSetting, language_model_source},
        Case{kRuntimeUrlSetting, runtime_source}}) {
    SCOPED_TRACE(c.setting);
    testing::ScopedEnv env(c.setting, std::nullopt);
    const DownloadSource built_in = c.source();
    EXPECT_TRUE(built_in.url.starts_with("https://")) << built_in.url;
    EXPECT_GT(built_in.size_floor, 1'000'000u);

    env.set(c.setting, "");  // an empty value counts as unset
    EXPECT_EQ(c.source().url, built_in.url);

    env.set(c.setting, "http://127.0.0.1:4567/piece.bin");
    const DownloadSource moved = c.source();
    EXPECT_EQ(moved.url, "http://127.0.0.1:4567/piece.bin");
    EXPECT_EQ(moved.size_floor, 1u);
    // The runtime is still installed only with its digest, from wherever it comes.
    EXPECT_EQ(moved.sha256, built_in.sha256);
    EXPECT_EQ(moved.strip_components, built_in.strip_components);
  }
}

}  // namespace
}  // namespace orvalquin::build_settings
