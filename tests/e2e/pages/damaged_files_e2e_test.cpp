// The real application started on a data folder whose files are damaged: a
// settings file with one value of the wrong type, and a history database with one
// broken page outside the history table. Everything else the user keeps is still
// there, read back through the pages' own transport and seen on the pages.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/pages/signed_in_app.hpp"
#include "e2e/support/e2e_desktop.hpp"
#include "support/desktop_session.hpp"
#include "unit/app/damaged_history.hpp"

namespace orvalquin::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool has_file_starting(const fs::path& dir, const std::string& prefix) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(prefix)) return true;
  }
  return false;
}

TEST(DamagedFilesE2e, AWrongTypedSettingAndABrokenDatabasePageCostNothingElse) {
  REQUIRE_DESKTOP();
  testing::TempDir home;
  const fs::path data = home / "data" / "orvalquin";
  fs::create_directories(data);
  fs::permissions(data, fs::perms::owner_all);
  testing::write_text(data / "settings.json", R"({
  "hotkeys": ["RightAlt"],
  "language": 5,
  "ai_cleanup": false,
  "custom_vocabulary": ["Kubernetes", "Orvalquin"],
  "snippets": [{"trigger": "my signature", "expansion": "Best, Ada", "enabled": true}],
  "inject_method": "paste",
  "start_at_login": false
})");
  const fs::path history = data / "orvalquin.sqlite";
  const auto rows = testing::write_history_rows(history, 30);
  ASSERT_TRUE(rows) << rows.error().to_string();
  const auto sequence_page = testing::root_page(history, "sqlite_sequence");
  ASSERT_TRUE(sequence_page) << sequence_page.error().to_string();
  testing::break_page(history, *sequence_page);

  testing::FakeBackend backend;
  auto started = start_signed_in(backend, {}, home.path());
  ASSERT_TRUE(started) << started.error().to_string();
  AppUnderTest& app = *started->app;
  MainWindow& main = *started->main;

  // The settings that read are kept; only the language was replaced.
  auto settings = app.invoke("get_settings");
  ASSERT_TRUE(settings) << settings.error().to_string();
  EXPECT_EQ((*settings)["customVocabulary"], Json::array({"Kubernetes", "Orvalquin"})) << settings->dump();
  ASSERT_EQ((*settings)["snippets"].size(), 1U) << settings->dump();
  EXPECT_EQ((*settings)["snippets"][0]["expansion"], "Best, Ada");
  EXPECT_TRUE((*settings)["language"].is_string()) << settings->dump();
  EXPECT_TRUE(main.shows("Some settings could not be read and were reset: dictation language.")) << app.log();

  // Every history row is still listed, newest first.
  auto listed = app.invoke("list_history", Json{{"limit", 50}});
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 30U) << app.log();
  for (std::size_t i = 0; i < listed->size(); ++i) {
    EXPECT_EQ((*listed)[i]["id"], (*rows)[i].id);
    EXPECT_EQ((*listed)[i]["raw"], (*rows)[i].raw);
  }
  EXPECT_TRUE(app.wait_for_log(fmt::format(kSalvagedLine, 30, 0)));

  ASSERT_TRUE(main.open_page("Vocabulary"));
  EXPECT_TRUE(main.shows("Orvalquin"));
  ASSERT_TRUE(main.open_page("History"));
  // The page takes in older rows as its list is scrolled: the last row in view brings the next ones.
  EXPECT_TRUE(testing::wait_until(
      [&] {
        auto shown = app.driver().execute(
            "const rows = document.querySelectorAll(\"[data-testid='history-row']\");"
            "if (rows.length > 0) rows[rows.length - 1].scrollIntoView();"
            "return rows.length;");
        return shown && *shown == 30;
      },
      15s));
  main.snapshot("damaged-files-e2e");

  // Both damaged originals are kept aside.
  EXPECT_TRUE(has_file_starting(data, "settings.json.rejected-"));
  EXPECT_TRUE(has_file_starting(data, "orvalquin.corrupt-"));
}

}  // namespace
}  // namespace orvalquin::e2e
