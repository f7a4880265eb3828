#pragma once
// The application's main window as a person uses it, through WebKitWebDriver:
// elements found by what they show, typed into and clicked with real input
// events; and a push-to-talk dictation spoken into the private sound server.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "e2e/support/app_under_test.hpp"
#include "support/error.hpp"

namespace orvalquin::testing {
class PulseServer;
}

namespace orvalquin::e2e {

class TargetApp;

class MainWindow {
 public:
  explicit MainWindow(AppUnderTest& app) : app_(app) {}

  // The element an XPath finds, waiting until it is there.
  Result<std::string> find(const std::string& xpath, std::chrono::milliseconds timeout = std::chrono::seconds(15));
  Status click(const std::string& xpath);
  // Types into the input of the field labelled `label`.
  Status type(const std::string& label, std::string_view text);
  // Types into the element an XPath finds.
  Status type_into(const std::string& xpath, std::string_view text);
  // Clicks a button by its text once it is enabled.
  Status press(std::string_view text);
  // Opens a page from the sidebar by its name.
  Status open_page(std::string_view name);
  // Picks the entry with `value` in the drop-down with the accessible name `name`.
  Status pick(std::string_view name, std::string_view value);

  bool shows(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(15));
  bool at(std::string_view path, std::chrono::milliseconds timeout = std::chrono::seconds(15));
  std::string path();
  // The text content of the first element a CSS selector finds ("" when none).
  std::string text_of(const std::string& selector);

  // A screenshot into the test artefacts, once the page has painted what it shows.
  void snapshot(const std::string& name);
  // The access token of the session the page keeps.
  std::string access_token();

  // Signs in on the sign-in page with a password and waits for the application's first page.
  Status sign_in(std::string_view email, std::string_view password);

 private:
  AppUnderTest& app_;
};

// The physical Right Alt, whatever the layout calls it.
inline constexpr unsigned kRightAltKeycode = 108;

// Whether the application's log, from `from` on, shows the recording hearing sound (the level
// pump's once-a-second line). An idle test sink hands its first sound over only after up to
// 2 s, so a test that records speech waits for this before it counts the time it holds the key.
bool speech_heard(const std::string& log, std::size_t from);

// Holds a push-to-talk key (Right Alt unless given) through XTest while `speech`
// plays into the sound server, as a person dictating would, and lets go 1.5 s
// after the recording heard it.
void dictate(AppUnderTest& app, testing::PulseServer& pulse, TargetApp& keyboard, const std::filesystem::path& speech,
             unsigned keycode = kRightAltKeycode);

}  // namespace orvalquin::e2e
