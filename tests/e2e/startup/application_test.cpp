// The application itself on the test desktop: it starts on the Linux backend,
// runs its setup, shows its tray to the desktop's tray host, and ends with exit
// code 0 when the tray's "Quit" is chosen, and with 1 (its log written out) when
// its X server goes away.

#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "e2e/support/e2e_desktop.hpp"
#include "e2e/support/fake_sni_watcher.hpp"
#include "support/desktop_session.hpp"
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

// Points the application's data, state and config folders into `home` and logs at info, so a
// run starts from nothing and its log is easy to find.
void use_private_folders(testing::ScopedEnv& env, const testing::TempDir& home) {
  env.set("XDG_DATA_HOME", (home.path() / "data").string());
  env.set("XDG_STATE_HOME", (home.path() / "state").string());
  env.set("XDG_CONFIG_HOME", (home.path() / "config").string());
  env.set("ORVALQUIN_LOG", "info");
}

// The exit status of `app` once it has ended, or nothing if it still runs after `limit`.
template <class Child>
std::optional<child_process::ExitStatus> wait_for_exit(Child& app, std::chrono::milliseconds limit) {
  std::optional<child_process::ExitStatus> ended;
  (void)testing::wait_until(
      [&] {
        auto status = app.try_wait();
        if (status && *status) ended = **status;
        return ended.has_value();
      },
      limit);
  return ended;
}

// Whether the files of display `number` still name `server` as their holder. The
// number may already serve another session's new server, whose lock names it.
bool display_left_behind(int number, pid_t server) {
  const auto lock = file_io::read_file(fmt::format("/tmp/.X{}-lock", number));
  const bool lock_ours = lock && std::atol(lock->c_str()) == server;
  const bool socket_left = fs::exists(fmt::format("/tmp/.X11-unix/X{}", number));
  return lock_ours || (socket_left && !lock);
}

TEST(Application, StartsWholeAndQuitsFromTheTray) {
  REQUIRE_DESKTOP();
  auto watcher = FakeSniWatcher::start();
  ASSERT_TRUE(watcher) << watcher.error().to_string();

  testing::TempDir home;
  testing::ScopedEnv env;
  use_private_folders(env, home);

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
  const auto ended = wait_for_exit(*app, 10s);
  ASSERT_TRUE(ended) << "the application did not end after Quit";
  EXPECT_TRUE(ended->success()) << ended->to_string();
  EXPECT_NE(read_log(home.path() / "state").find("exiting with code 0"), std::string::npos);
}

// The X server goes away under the running application (the session ended, the
// server crashed): the process ends, and its last lines still reach the log file.
TEST(Application, EndsWithItsLogWrittenWhenTheXServerGoesAway) {
  // A desktop of its own: its X server is killed.
  auto session = testing::DesktopSession::start({.window_manager = false});
  if (!session && session.error().xvfb_unavailable) GTEST_SKIP() << session.error().message;
  ASSERT_TRUE(session) << session.error().message;

  testing::TempDir home;
  testing::ScopedEnv env;
  use_private_folders(env, home);
  auto app = (*session)->spawn(ORVALQUIN_APP_PATH, {"--autostart"});
  ASSERT_TRUE(app) << app.error().to_string();
  ASSERT_TRUE(testing::wait_until(
      [&] { return read_log(home.path() / "state").find("setup: started at login") != std::string::npos; }, 20s))
      << read_log(home.path() / "state");

  // The server's lock file names its process.
  const std::string display = (*session)->display();
  const auto lock = file_io::read_file(fmt::format("/tmp/.X{}-lock", display.substr(1)));
  ASSERT_TRUE(lock) << lock.error().to_string();
  const pid_t server = std::stoi(*lock);
  ASSERT_GT(server, 0);
  ASSERT_EQ(::kill(server, SIGKILL), 0);

  const auto ended = wait_for_exit(*app, 20s);
  ASSERT_TRUE(ended) << "the application did not end without its X server";
  EXPECT_TRUE(ended->exited() && ended->code() == 1) << ended->to_string();
  const std::string log = read_log(home.path() / "state");
  EXPECT_NE(log.find(fmt::format("shell: the X connection to {} closed", display)), std::string::npos) << log;
  EXPECT_NE(log.find("exiting with code 1"), std::string::npos) << log;

  // The killed server could not remove its socket and lock file; the session does,
  // or the display number would stay taken on this machine.
  const auto stopped = (*session)->stop();
  ASSERT_TRUE(stopped) << stopped.error().to_string();
  EXPECT_FALSE(display_left_behind(std::stoi(display.substr(1)), server));
}

}  // namespace
}  // namespace orvalquin::e2e
