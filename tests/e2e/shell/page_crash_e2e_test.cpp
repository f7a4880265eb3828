// A window whose web process dies gets its page back: the application loads the
// page again where it was, its calls work as before and nothing the user kept is
// lost. WebKitGTK may serve both views from one web process or give each its own;
// the test kills the application's web processes one at a time until both windows
// have lost theirs, and learns from the log which window each one served.

#include <signal.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "e2e/support/app_under_test.hpp"
#include "e2e/support/e2e_desktop.hpp"

namespace orvalquin::e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kEndedLine = "shell: the web process of {} ended";
constexpr std::string_view kLoadedLine = "shell: the page of {} is loaded";

// The parent of `pid` and its command name, from /proc; none once it is gone.
std::optional<std::pair<pid_t, std::string>> parent_and_name(pid_t pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // "pid (name) state ppid …": the name may hold blanks and parentheses.
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return std::pair{parent, line.substr(open + 1, close - open - 1)};
}

// The WebKit web processes among the descendants of `root`, oldest first.
std::vector<pid_t> web_processes_of(pid_t root) {
  std::map<pid_t, std::pair<pid_t, std::string>> table;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (auto info = parent_and_name(pid)) table.emplace(pid, *info);
  }
  std::vector<pid_t> found;
  for (const auto& [pid, info] : table) {
    // The kernel keeps 15 characters of a command name: "WebKitWebProces".
    if (!info.second.starts_with("WebKitWebProces")) continue;
    for (pid_t up = info.first; up > 1;) {
      if (up == root) {
        found.push_back(pid);
        break;
      }
      const auto parent = table.find(up);
      if (parent == table.end()) break;
      up = parent->second.first;
    }
  }
  return found;
}

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

TEST(PageCrashE2e, AWindowWhoseWebProcessDiesLoadsItsPageAgainWithNothingKeptLost) {
  REQUIRE_DESKTOP();
  auto started = AppUnderTest::start(*desktop().session, {.args = {"--autostart"}});
  ASSERT_TRUE(started) << started.error().to_string();
  AppUnderTest& app = **started;
  const std::vector<std::string> windows = {"main", "overlay"};
  for (const auto& window : windows) {
    ASSERT_TRUE(app.wait_for_log(fmt::format(kLoadedLine, window), 20s)) << app.log();
  }

  // What the user keeps: a word saved through the page, a choice the page keeps
  // in its own storage, and where each window was.
  ASSERT_TRUE(app.use("main"));
  auto saved = app.invoke("save_settings", Json{{"patch", {{"customVocabulary", Json::array({"Quillon"})}}}});
  ASSERT_TRUE(saved) << saved.error().to_string();
  // With nobody signed in, the main window's page moves on to its sign-in screen.
  const std::map<std::string, Json> urls = {
      {"main", "orvalquin-app://localhost/login"},
      {"overlay", "orvalquin-app://localhost/index.html?window=overlay"},
  };
  for (const auto& window : windows) {
    ASSERT_TRUE(app.use(window));
    ASSERT_TRUE(app.driver().execute("window.localStorage.setItem('orvalquin.theme', 'dark');"));
    Result<Json> url = fail("not read");
    EXPECT_TRUE(eventually([&] {
      url = app.driver().execute("return document.URL;");
      return url && *url == urls.at(window);
    })) << (url ? url->dump() : url.error().to_string());
  }

  auto ended = [&] {
    std::set<std::string> seen;
    const std::string log = app.log();
    for (const auto& window : windows) {
      if (log.find(fmt::format(kEndedLine, window)) != std::string::npos) seen.insert(window);
    }
    return seen;
  };
  const auto processes = web_processes_of(app.process().pid());
  ASSERT_FALSE(processes.empty()) << "no web process found under the application";
  for (const pid_t pid : processes) {
    const auto before = ended();
    if (before.size() == windows.size()) break;
    ASSERT_EQ(::kill(pid, SIGKILL), 0) << pid;
    // A process that served no window (a spare one) leaves no line.
    (void)eventually([&] { return ended() != before; }, 10s);
  }
  // Windows that share a web process each hear of its end, one after the other.
  const std::set<std::string> all(windows.begin(), windows.end());
  ASSERT_TRUE(eventually([&] { return ended() == all; }, 10s)) << app.log();

  for (const auto& window : windows) {
    SCOPED_TRACE(window);
    EXPECT_TRUE(app.wait_for_log(
        fmt::format("shell: the web process of {} ended (it crashed); loading its page again", window)))
        << app.log();
    EXPECT_TRUE(eventually([&] { return count_of(app.log(), fmt::format(kLoadedLine, window)) >= 2; }, 20s))
        << app.log();
  }
  // The driver's session ended with the first page that went.
  const auto reattached = app.reattach();
  ASSERT_TRUE(reattached) << reattached.error().to_string();

  for (const auto& window : windows) {
    SCOPED_TRACE(window);
    // Loaded again where it was, the page answers as before and has what was kept.
    ASSERT_TRUE(app.use(window));
    auto settings = app.invoke("get_settings");
    ASSERT_TRUE(settings) << settings.error().to_string();
    EXPECT_EQ((*settings)["customVocabulary"], Json::array({"Quillon"}));
    const auto url = app.driver().execute("return document.URL;");
    EXPECT_EQ(url.value_or(Json()), urls.at(window));
    const auto theme = app.driver().execute("return window.localStorage.getItem('orvalquin.theme');");
    EXPECT_EQ(theme.value_or(Json()), "dark");
  }
}

}  // namespace
}  // namespace orvalquin::e2e
