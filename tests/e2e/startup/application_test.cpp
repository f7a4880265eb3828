// The application itself on the test desktop: it starts on the Linux backend,
// runs its setup, shows its tray to the desktop's tray host, and ends with exit
// code 0 when the tray's "Quit" is chosen.

#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/support/e2e_desktop.hpp"
#include "e2e/support/fake_sni_watcher.hpp"
#include "support/file_io.hpp"
#include "support/test_env.hpp"

namespace orvalquin::e2e {
namespace {

namespace fs = std::filesystem;

// The day's log file of a run whose state folder is `state_home`.
std::string read_log(const fs::path& state_home) {
  std::string all;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(state_home / "Orvalquin", ec)) {
    if (entry.path().filename().string().starts_with("orvalquin.log"))
      all += file_io::read_file(entry.path()).value_or("");
  }
  return all;
}

TEST(Application, StartsWholeAndQuitsFromTheTray) {
  REQUIRE_DESKTOP();
  auto watcher = FakeSniWatcher::start();
  ASSERT_TRUE(watcher) << watcher.error().to_string();

  // Folders of its own, so the run starts from nothing and its log is easy to find.
  testing::TempDir home;
  testing::ScopedEnv env;
  env.set("XDG_DATA_HOME", (home.path() / "data").string());
  env.set("XDG_STATE_HOME", (home.path() / "state").string());
  env.set("XDG_CONFIG_HOME", (home.path() / "config").string());
  env.set("ORVALQUIN_LOG", "info");

  auto app = desktop().session->spawn(ORVALQUIN_APP_PATH, {"--autostart"});
  ASSERT_TRUE(app) << app.error().to_string();

  auto item = (*watcher)->wait_for_item("main-tray", 20s);
  if (!item) {
    std::string seen;
    for (const auto& registered : (*watcher)->registered()) seen += " " + registered.bus_name + registered.path;
    FAIL() << "the tray never answered as \"main-tray\"; registrations seen:" << (seen.empty() ? " none" : seen)
           << "\nlog:\n"
           << read_log(home.path() / "state");
  }
  auto props = (*watcher)->properties(*item);
  ASSERT_TRUE(props) << props.error().to_string();
  EXPECT_EQ(props->title, "Orvalquin \u2014 voice dictation");
  EXPECT_EQ(props->status, "Active");
  // The menu reaches the bus a little after the item registers.
  std::vector<std::string> labels;
  std::string menu_error;
  EXPECT_TRUE(testing::wait_until(
      [&] {
        auto menu = (*watcher)->menu(*item);
        if (!menu) {
          menu_error = menu.error().to_string();
          return false;
        }
        labels.clear();
        for (const auto& entry : *menu) labels.push_back(entry.separator ? "---" : entry.label);
        return labels.size() == 4;
      },
      10s))
      << menu_error;
  EXPECT_EQ(labels, (std::vector<std::string>{"Open Orvalquin", "History\u2026", "---", "Quit"}));

  // The setup ran to its end; started at login, main stays hidden.
  ASSERT_TRUE(testing::wait_until(
      [&] { return read_log(home.path() / "state").find("setup: started at login") != std::string::npos; }, 10s))
      << read_log(home.path() / "state");
  const std::string log = read_log(home.path() / "state");
  std::size_t at = 0;
  for (const char* step :
       {"setup: exception guard", "setup: settings", "setup: history database", "setup: push-to-talk listener",
        "setup: tray", "setup: trackers", "setup: started at login; main stays hidden"}) {
    const auto found = log.find(step, at);
    ASSERT_NE(found, std::string::npos) << step << " missing or out of order in:\n" << log;
    at = found;
  }
  EXPECT_NE(log.find("PTT listener (re)started with keys: [\"RightAlt\"]"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(home.path() / "data" / "orvalquin" / "orvalquin.sqlite"));

  ASSERT_TRUE((*watcher)->click(*item, "Quit"));
  std::optional<child_process::ExitStatus> ended;
  ASSERT_TRUE(testing::wait_until(
      [&] {
        auto status = app->try_wait();
        if (status && *status) ended = **status;
        return ended.has_value();
      },
      10s))
      << "the application did not end after Quit";
  EXPECT_TRUE(ended->success()) << ended->to_string();
  EXPECT_NE(read_log(home.path() / "state").find("exiting with code 0"), std::string::npos);
}

}  // namespace
}  // namespace orvalquin::e2e
