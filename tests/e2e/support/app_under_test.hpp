#pragma once
// The real application under automation, for end-to-end tests of its windows:
// started inside the test desktop with `--automation` and folders of its own, its
// two web views driven through WebKitWebDriver. Calls and events go through the
// pages' own transport (docs/ipc.md), exactly as the user interface uses it, so a
// test sees what a page sees.
//
//   auto app = AppUnderTest::start(*desktop().session);
//   ASSERT_TRUE(app) << app.error().to_string();
//   ASSERT_TRUE((*app)->use("main"));
//   auto settings = (*app)->invoke("get_settings");
//
// On a failed test both windows' screenshots (the visible ones) and the
// application's log go to the test artefacts folder.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/support/webdriver.hpp"
#include "support/child_process.hpp"
#include "support/test_env.hpp"

namespace orvalquin::e2e {

struct AppLaunch {
  std::vector<std::string> args{};                         // besides --automation
  std::vector<std::pair<std::string, std::string>> env{};  // added to the application's environment
  // A home folder of the test's to start from (a second start after a restart);
  // empty: a fresh one.
  std::filesystem::path home{};
  // The executable to start; empty: the application this build made.
  std::filesystem::path executable{};
};

class AppUnderTest {
 public:
  static Result<std::unique_ptr<AppUnderTest>> start(testing::DesktopSession& session, AppLaunch launch = {});
  ~AppUnderTest();
  AppUnderTest(const AppUnderTest&) = delete;
  AppUnderTest& operator=(const AppUnderTest&) = delete;

  [[nodiscard]] const std::filesystem::path& home() const { return home_; }
  [[nodiscard]] std::filesystem::path data_dir() const { return home_ / "data" / "orvalquin"; }
  // The application's log so far (the daily files of its state folder).
  [[nodiscard]] std::string log() const;
  bool wait_for_log(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Points the driver at the web view of the window labelled `window`.
  Status use(std::string_view window);
  // A new driver session on the running application, once both pages are there
  // again: WebKitWebDriver ends its session when a page's web process dies.
  Status reattach();
  // One call through the page's transport; a rejection is an error whose message
  // is the rejection's text.
  Result<Json> invoke(const std::string& cmd, const Json& args = Json::object());
  // Starts recording the deliveries of `event` to the current window.
  Status listen(const std::string& event);
  // The payloads of `event` recorded in the current window so far.
  Result<std::vector<Json>> events(const std::string& event);
  // When each of them arrived, on the page's clock (performance.now(), milliseconds).
  Result<std::vector<double>> event_times(const std::string& event);
  // Waits until the current window has recorded at least `count` deliveries of `event`.
  Result<std::vector<Json>> wait_for_events(const std::string& event, std::size_t count,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // With nobody signed in, the main window comes forward once its page has started,
  // also after a start by the login item. Waits until it is shown, so that a test can
  // then put its own window in front for good.
  Status wait_for_main_forward(std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // A screenshot of the current window into the artefacts folder; its path.
  Result<std::filesystem::path> screenshot(const std::string& name);

  WebDriver& driver() { return *driver_; }
  child_process::Child& process() { return *app_; }
  // Ends the application (SIGTERM, then SIGKILL after a grace period).
  void stop();

 private:
  AppUnderTest() = default;
  Status attach();
  Status attach_once();
  // How the application under test ended; nothing while it runs.
  std::optional<child_process::ExitStatus> ended();
  void save_failure_artefacts();

  std::unique_ptr<testing::TempDir> own_home_;
  std::filesystem::path home_;
  std::optional<child_process::Child> app_;
  testing::DesktopSession* session_ = nullptr;
  std::string inspector_;  // where the application listens for the driver
  std::unique_ptr<WebDriver> driver_;
  std::map<std::string, std::string, std::less<>> handles_;  // window label -> driver handle
  std::string current_;
  bool stopped_ = false;
};

// Where screenshots and logs of failed tests go (created on demand).
std::filesystem::path test_artefacts_dir();

}  // namespace orvalquin::e2e
