// The application on a desktop whose tray is an XEmbed system tray and no
// StatusNotifierWatcher (trayer, stalonetray, older panels): its icon docks into
// the tray, shows in a colour that stands out from the panel, and docking it makes
// GTK complain of nothing on the application's standard error.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "e2e/support/e2e_desktop.hpp"
#include "e2e/support/fake_xembed_tray.hpp"
#include "support/child_process.hpp"
#include "support/desktop_session.hpp"
#include "support/runtime.hpp"
#include "support/test_env.hpp"

namespace orvalquin::e2e {
namespace {

// The application with its standard error read into lines until it closes.
class Run {
 public:
  static Result<std::unique_ptr<Run>> start() {
    OQ_TRY_ASSIGN(auto app,
                  child_process::Child::spawn(ORVALQUIN_APP_PATH, {"--autostart"}, child_process::Stderr::Pipe));
    std::unique_ptr<Run> run(new Run(std::move(app)));
    run->reader_ = std::thread([r = run.get()] { r->read_stderr(); });
    return run;
  }
  ~Run() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
  }

  child_process::Child& app() { return app_; }
  [[nodiscard]] std::string text() const { return text_.get(); }
  // Waits until the pipe is closed (the process and anything it started have ended).
  void wait_for_end() {
    if (reader_.joinable()) reader_.join();
  }

 private:
  explicit Run(child_process::Child app) : app_(std::move(app)), fd_(app_.take_stderr()) {}

  void read_stderr() {
    std::array<char, 4096> buffer{};
    while (true) {
      pollfd pfd{fd_.get(), POLLIN, 0};
      const int ready = ::poll(&pfd, 1, 100);
      if (ready == 0) {
        if (stop_) return;
        continue;
      }
      const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
      if (n <= 0) return;
      text_.with([&](std::string& all) { all.append(buffer.data(), static_cast<std::size_t>(n)); });
    }
  }

  child_process::Child app_;
  child_process::UniqueFd fd_;
  runtime::Guarded<std::string> text_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// On a dark panel and on a light one, with the tray naming its colours or not.
TEST(TrayFallbackE2e, TheIconDocksLegiblyAndWithoutAGtkComplaint) {
  REQUIRE_DESKTOP();
  const struct {
    const char* name;
    FakeXembedTray::Options tray;
    bool light_glyph;
  } cases[] = {
      {"a dark panel that names its colours",
       {.panel = {0x1e, 0x1e, 0x1e}, .foreground = TrayRgb{0xee, 0xee, 0xee}},
       true},
      {"a light panel that names its colours",
       {.panel = {0xf4, 0xf4, 0xf4}, .foreground = TrayRgb{0x22, 0x22, 0x22}},
       false},
      // Without a word from the tray, the common case: tray panels are mostly dark.
      {"a dark panel that says nothing", {.panel = {0x1e, 0x1e, 0x1e}, .foreground = std::nullopt}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir home;
    testing::ScopedEnv env;
    env.set("XDG_DATA_HOME", (home.path() / "data").string());
    env.set("XDG_STATE_HOME", (home.path() / "state").string());
    env.set("XDG_CONFIG_HOME", (home.path() / "config").string());
    env.set("XDG_CURRENT_DESKTOP", std::nullopt);
    auto tray = FakeXembedTray::start(c.tray);
    ASSERT_TRUE(tray) << tray.error().to_string();

    auto run = Run::start();
    ASSERT_TRUE(run) << run.error().to_string();
    const auto look = (*tray)->wait_for_drawn_icon(20s);
    ASSERT_TRUE(look) << "the icon never showed in the tray; stderr:\n" << (*run)->text();
    // Drawn light, the icon only brightens the panel, up to white; drawn dark, it only darkens
    // it, down to black.
    const double panel = luminance(c.tray.panel);
    if (c.light_glyph) {
      EXPECT_GT(look->brightest, 0.8) << look->drawn_pixels << " pixels drawn";
      EXPECT_GE(look->darkest, panel) << look->drawn_pixels << " pixels drawn";
    } else {
      EXPECT_LT(look->darkest, 0.1) << look->drawn_pixels << " pixels drawn";
      EXPECT_LE(look->brightest, panel) << look->drawn_pixels << " pixels drawn";
    }

    // SIGTERM ends the loop; once the process is gone, its standard error is all read.
    ASSERT_EQ(::kill((*run)->app().pid(), SIGTERM), 0);
    const auto ended = (*run)->app().wait();
    ASSERT_TRUE(ended) << ended.error().to_string();
    EXPECT_TRUE(ended->success()) << ended->to_string();
    (*run)->wait_for_end();
    const std::string err = (*run)->text();
    EXPECT_EQ(err.find("CRITICAL"), std::string::npos) << err;
    EXPECT_EQ(err.find("-WARNING"), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace orvalquin::e2e
