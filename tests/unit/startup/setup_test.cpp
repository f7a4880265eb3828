// The setup hook on the simulated desktop: its order, which failures stop
// start-up and which only warn, the prewarm, the login item and the backend URL.

#include "startup/setup.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "app/app_state.hpp"
#include "app/settings.hpp"
#include "dictation/dictation.hpp"
#include "dictation/overlay_placement.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "startup/login_item.hpp"
#include "support/log.hpp"
#include "support/test_env.hpp"

namespace orvalquin::startup {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A simulated desktop with `main` and `overlay`, a data folder, and recorders for
// the steps that reach outside the process.
struct SetupRig {
  // Main starts hidden and the overlay visible, the reverse of what a normal run leaves, so the
  // tests can see that setup changed both. The screen is 900 high with 830 visible, which leaves
  // 70 points for a dock.
  SetupRig() {
    desk.paths().set_data_dir(dir.path());
    desk.windows().add_window({.label = "main", .visible = false});
    desk.windows().add_window({.label = "overlay", .width = 160, .height = 36, .visible = true});
    desk.screens().set_screens({{.frame = {0, 0, 1440, 900}, .visible_frame = {0, 0, 1440, 830}}});
    desk.screens().set_mouse(platform::Point{700, 500});
  }
  ~SetupRig() {
    // The engine is stopped while the desk and the data folder still exist, since members are
    // destroyed after this body. A setup that failed early has registered no state, hence the
    // check.
    if (auto state = find_app_state(desk.state())) (void)state->engine->shutdown(std::chrono::seconds(5));
  }

  // The steps hold `this`, so the rig must outlive them. `backend_url` is taken at this point, so
  // a test sets it before `run`; the failure flags are read later, when a step is called.
  SetupSteps steps() {
    SetupSteps s;
    s.clear_leftovers = [this](const fs::path& d) { calls.push_back("leftovers:" + d.filename().string()); };
    s.prewarm_speech = [this](const fs::path&) { calls.push_back("prewarm:speech"); };
    s.prewarm_cleanup = [this](const fs::path&) { calls.push_back("prewarm:cleanup"); };
    s.start_trackers = [this](platform::Platform&) -> Status {
      // Recorded before the failure check, so an attempt that fails still shows in `calls`.
      calls.push_back("trackers");
      if (trackers_fail) return fail("thread creation failed");
      return ok();
    };
    s.backend_url = backend_url;
    return s;
  }
  SetupInput input(std::vector<std::string> args = {}) {
    SetupInput in;
    in.args = std::move(args);
    in.reload_hotkey_listener = [this](platform::Platform&, const std::vector<std::string>& keys) -> Status {
      // The entry carries the first key; an empty list is written as `listener:` with nothing
      // after it, because `front` on an empty vector is undefined.
      calls.push_back("listener:" + (keys.empty() ? std::string() : keys.front()));
      if (listener_fails) return fail("spawn PTT poll thread: out of threads");
      return ok();
    };
    return in;
  }
  Status run(std::vector<std::string> args = {}) { return run_setup(desk.platform(), input(std::move(args)), steps()); }
  void save(const Settings& settings) { ASSERT_TRUE(settings.save(dir.path())); }

  // The "setup: …" lines in order.
  std::vector<std::string> logged_steps() const {
    std::vector<std::string> out;
    for (const auto& m : logs.messages()) {
      // The prefix is seven characters long, so `substr(7)` leaves the bare step name: `setup:
      // tray` becomes `tray`.
      if (m.starts_with("setup: ")) out.push_back(m.substr(7));
    }
    return out;
  }
  std::vector<std::string> window_calls() {
    std::vector<std::string> out;
    for (const auto& entry : desk.journal()) {
      if (entry.starts_with("show:") || entry.starts_with("hide:") || entry.starts_with("focus:") || entry == "tray" ||
          entry.starts_with("panel:")) {
        out.push_back(entry);
      }
    }
    return out;
  }

  // Declared first, so it is destroyed last, after the log capture and the folder.
  sim::SimDesktop desk;
  TempDir dir;
  log::Capture logs;
  std::vector<std::string> calls;
  bool trackers_fail = false;
  bool listener_fails = false;
  std::string backend_url = "https://backend.example.com";
};

// Inheriting the rig gives a test body its members directly, and googletest builds a new object
// for each test. Tests that loop over cases build their own `SetupRig` or desk inside the loop.
class SetupTest : public ::testing::Test, public SetupRig {};

TEST_F(SetupTest, BuildsEverythingInOrder) {
  Settings settings;
  settings.hotkeys = {"F13"};
  save(settings);
  ASSERT_TRUE(run());

  // `prewarm` is logged as a step even when it warms nothing: the settings used here leave no
  // `prewarm:` entry in `calls`.
  const std::vector<std::string> expected_steps = {
      "exception guard",
      "accessibility",
      "settings",
      "login item",
      "link handler",
      "leftovers of earlier runs",
      "prewarm",
      "history database",
      "dictation engine",
      "backend URL",
      "HTTP client",
      "application state",
      "push-to-talk listener",
      "tray",
      "overlay panel",
      "trackers",
      "main window",
  };
  EXPECT_EQ(logged_steps(), expected_steps);
  EXPECT_EQ(desk.schemes().registered(), std::vector<std::string>{"orvalquin"});
  EXPECT_EQ(calls,
            (std::vector<std::string>{"leftovers:" + dir.path().filename().string(), "listener:F13", "trackers"}));
  // The overlay becomes a panel before it is hidden, and main is shown and focused last, when the
  // rest is in place.
  EXPECT_EQ(window_calls(),
            (std::vector<std::string>{"tray", "panel:overlay", "hide:overlay", "show:main", "focus:main"}));

  auto state = find_app_state(desk.state());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->backend_url, "https://backend.example.com");
  EXPECT_TRUE(state->http_client);
  EXPECT_EQ(state->shared_settings->with([](const Settings& s) { return s.hotkeys; }), settings.hotkeys);
  EXPECT_TRUE(fs::exists(dir.path() / "orvalquin.sqlite"));
  // The mask drops anything outside the nine permission bits; what is left must be 0700, with no
  // access for group or others.
  EXPECT_EQ(fs::status(dir.path()).permissions() & fs::perms::all, fs::perms::owner_all);

  const auto overlay = desk.windows().window("overlay");
  EXPECT_TRUE(overlay->is_panel);
  EXPECT_TRUE(overlay->hover_installed);
  EXPECT_TRUE(overlay->focus_guard);
  EXPECT_TRUE(overlay->level);
  EXPECT_FALSE(overlay->visible);
  EXPECT_TRUE(desk.windows().window("main")->visible);
  EXPECT_TRUE(logs.contains(log::Level::Info, kAccessibilityGrantedLine));
  EXPECT_TRUE(logs.contains(log::Level::Info, fmt::format(kBackendUrlLine, "https://backend.example.com")));
}

TEST_F(SetupTest, ASettingsFileThatReadsInPartKeepsTheRestAndIsKeptForThePages) {
  // `language` has the wrong type; the other fields are readable. One bad field must cost that
  // field alone, so the vocabulary and the hotkey below still come from the file.
  testing::write_text(dir.path() / "settings.json",
                      R"({"ai_cleanup": false, "inject_method": "paste", "start_at_login": false, "language": 5,)"
                      R"( "custom_vocabulary": ["Kubernetes"], "hotkeys": ["F13"]})");
  ASSERT_TRUE(run());
  auto state = find_app_state(desk.state());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->shared_settings->with([](const Settings& s) { return s.custom_vocabulary; }),
            std::vector<std::string>{"Kubernetes"});
  // Index 0 is the leftovers step, and with no prewarm entry the listener comes second.
  EXPECT_EQ(calls.at(1), "listener:F13");
  // The repair is left in the desk's state store, where it can be fetched after setup: it names
  // the fields that were reset and may hold the path of the kept copy.
  const auto repair = desk.state().find<settings::Repair>();
  ASSERT_TRUE(repair);
  EXPECT_EQ(repair->reset, std::vector<std::string>{"language"});
  EXPECT_TRUE(repair->kept_copy && fs::exists(*repair->kept_copy));
}

TEST_F(SetupTest, StartedAtLoginKeepsMainHidden) {
  ASSERT_TRUE(run({"--autostart"}));
  EXPECT_FALSE(desk.windows().window("main")->visible);
  auto w = window_calls();
  // A hidden window alone could also mean shown and hidden again; the count shows that it was not
  // shown at all.
  EXPECT_EQ(std::count(w.begin(), w.end(), "show:main"), 0);
  EXPECT_TRUE(desk.tray().installed());
}

TEST_F(SetupTest, PrewarmFollowsTheEngineAndCleanUp) {
  struct Case {
    TranscribeEngine engine;
    bool cleanup;
    std::vector<std::string> warm;
  };
  // Clean-up is warmed only along with local speech: the cloud engine with clean-up on warms
  // nothing.
  const Case cases[] = {
      {TranscribeEngine::Cloud, false, {}},
      {TranscribeEngine::Cloud, true, {}},
      {TranscribeEngine::Local, false, {"prewarm:speech"}},
      {TranscribeEngine::Local, true, {"prewarm:speech", "prewarm:cleanup"}},
  };
  for (const auto& c : cases) {
    Settings settings;
    settings.transcribe_engine = c.engine;
    settings.ai_cleanup = c.cleanup;
    // A new desk and folder for each case, but `calls` belongs to the fixture and must be cleared.
    // The rig's destructor knows only its own desk, so the engine on this one is stopped by hand
    // at the end of the pass.
    sim::SimDesktop fresh;
    TempDir data;
    ASSERT_TRUE(settings.save(data.path()));
    fresh.paths().set_data_dir(data.path());
    calls.clear();
    ASSERT_TRUE(run_setup(fresh.platform(), input(), steps()));
    std::vector<std::string> warm;
    std::ranges::copy_if(calls, std::back_inserter(warm),
                         [](const std::string& s) { return s.starts_with("prewarm"); });
    EXPECT_EQ(warm, c.warm) << (c.engine == TranscribeEngine::Local ? "local" : "cloud") << " cleanup=" << c.cleanup;
    (void)find_app_state(fresh.state())->engine->shutdown(std::chrono::seconds(5));
  }
}

TEST_F(SetupTest, WhatStopsStartUpAndWhatOnlyWarns) {
  struct Case {
    const char* name;
    std::function<void(SetupRig&)> arrange;
    std::optional<std::string> error;  // none: setup succeeds
    std::string warning;               // expected in the log when set
  };
  // An error means setup returned a failure; a warning goes with a setup that succeeds and still
  // shows main. The blocked database has a directory, with something in it, at the path where the
  // file should be. Mode 0500 lets the owner read and enter the folder but not write to it.
  const Case cases[] = {
      {"no data directory", [](SetupRig& t) { t.desk.paths().set_data_dir(std::nullopt); }, "app data dir", ""},
      {"database cannot open",
       [](SetupRig& t) { fs::create_directories(t.dir.path() / "orvalquin.sqlite" / "in-the-way"); },
       "history database", ""},
      {"data folder below a file",
       [](SetupRig& t) {
         testing::write_text(t.dir.path() / "file", "x");
         t.desk.paths().set_data_dir(t.dir.path() / "file" / "sub");
       },
       "application data folder", ""},
      // The user made it read-only: it stays so, and start-up says which folder.
      {"data folder read-only", [](SetupRig& t) { ::chmod(t.dir.path().c_str(), 0500); },
       "application data folder: {dir} is not writable by its owner (mode 0500)", ""},
      {"tray fails", [](SetupRig& t) { t.desk.tray().set_fails(true); }, "tray icon could not be created", ""},
      {"trackers fail", [](SetupRig& t) { t.trackers_fail = true; }, "thread creation failed", ""},
      {"poller fails", [](SetupRig& t) { t.listener_fails = true; }, std::nullopt,
       fmt::format(kListenerFailedLine, "spawn PTT poll thread: out of threads")},
      {"panel conversion fails", [](SetupRig& t) { t.desk.windows().set_panel_conversion_fails(true); }, std::nullopt,
       std::string(kOverlayNotPanel)},
      {"accessibility denied", [](SetupRig& t) { t.desk.permissions().set_trusted(false); }, std::nullopt,
       std::string(kAccessibilityDeniedLine)},
      {"plain HTTP elsewhere", [](SetupRig& t) { t.backend_url = "http://localhost.example.com"; }, std::nullopt,
       fmt::format("ORVALQUIN_BACKEND_URL {}: http://localhost.example.com", kBackendUrlRefused)},
  };
  for (const auto& c : cases) {
    SetupRig t;
    c.arrange(t);
    // The status is kept before the mode goes back to 0700, since a folder left at 0500 would not
    // let its owner remove the entries.
    auto status = t.run();
    ::chmod(t.dir.path().c_str(), 0700);
    if (c.error) {
      ASSERT_FALSE(status) << c.name;
      std::string expected = *c.error;
      // `{dir}` is five characters long and stands for the temporary folder, whose path is known
      // only at run time.
      if (auto at = expected.find("{dir}"); at != std::string::npos) expected.replace(at, 5, t.dir.path().string());
      EXPECT_NE(status.error().to_string().find(expected), std::string::npos)
          << c.name << ": " << status.error().to_string();
    } else {
      EXPECT_TRUE(status) << c.name << ": " << status.error().to_string();
      EXPECT_TRUE(t.desk.windows().window("main")->visible) << c.name;
    }
    if (!c.warning.empty()) {
      EXPECT_TRUE(t.logs.contains(c.warning)) << c.name;
    }
  }
}

TEST_F(SetupTest, LoopbackBackendOverPlainHttpIsAccepted) {
  for (const char* url : {"http://127.0.0.1:54321", "http://localhost:8080", "https://backend.example.com"}) {
    SetupRig t;
    t.backend_url = url;
    ASSERT_TRUE(t.run());
    EXPECT_FALSE(t.logs.contains(kBackendUrlRefused)) << url;
  }
}

TEST_F(SetupTest, WithoutAnOverlayItsPanelStepsAreSkipped) {
  // This desk shares the fixture's folder and log but has no overlay. The fixture's own desk is
  // not set up here, so the engine on this one is shut down in the last line of the test.
  sim::SimDesktop bare;
  bare.paths().set_data_dir(dir.path());
  bare.windows().add_window({.label = "main", .visible = false});
  ASSERT_TRUE(run_setup(bare.platform(), input(), steps()));
  EXPECT_TRUE(logs.contains(overlay_placement::kNoOverlayToRaiseLine));
  EXPECT_TRUE(logs.contains(overlay_placement::kNoOverlayToPlaceLine));
  EXPECT_FALSE(logs.contains(kOverlayNotPanel));
  EXPECT_TRUE(bare.windows().window("main")->visible);
  (void)find_app_state(bare.state())->engine->shutdown(std::chrono::seconds(5));
}

TEST(LoginItemReconcile, WantHaveAndAMovedExecutable) {
  struct Case {
    bool want;
    bool have;
    const char* installed;  // program of the installed item
    std::vector<std::string> calls;
    std::optional<bool> drift;  // logged as reconciled, with this drift
  };
  // The item matches when its program is the running executable, `/usr/bin/orvalquin`. With
  // `/opt/old/orvalquin` installed and the item wanted, it is taken out and put in again, and
  // drift is logged as true.
  const Case cases[] = {
      {false, false, nullptr, {}, std::nullopt},
      {true, true, "/usr/bin/orvalquin", {}, std::nullopt},
      {true, false, nullptr, {"login-item:enable"}, false},
      {false, true, "/usr/bin/orvalquin", {"login-item:disable"}, false},
      {true, true, "/opt/old/orvalquin", {"login-item:disable", "login-item:enable"}, true},
      // A moved copy matters only while the item is wanted.
      {false, true, "/opt/old/orvalquin", {"login-item:disable"}, false},
  };
  for (const auto& c : cases) {
    sim::SimDesktop desk;
    log::Capture logs;
    desk.paths().set_current_exe("/usr/bin/orvalquin");
    // `nullptr` has to become an empty optional, since building a path from a null pointer is
    // undefined.
    desk.login_item().set_state(c.have, c.installed ? std::optional<fs::path>(c.installed) : std::nullopt);
    reconcile_login_item(desk.platform(), c.want);
    std::vector<std::string> seen;
    for (const auto& e : desk.journal()) {
      if (e.starts_with("login-item:")) seen.push_back(e);
    }
    EXPECT_EQ(seen, c.calls) << c.want << c.have << (c.installed ? c.installed : "-");
    if (!c.drift) {
      EXPECT_TRUE(logs.messages().empty()) << c.want << c.have;
    } else {
      EXPECT_TRUE(logs.contains(log::Level::Info, fmt::format(kReconciledLine, c.want, *c.drift))) << c.want << c.have;
    }
    EXPECT_EQ(desk.login_item().is_on(), c.want);
  }
}

TEST(LoginItemReconcile, FailureIsAWarning) {
  sim::SimDesktop desk;
  log::Capture logs;
  desk.login_item().set_fails(true);
  // The item is wanted, so enabling is the step that fails. The call returns normally and the
  // reason ends up in the warning.
  reconcile_login_item(desk.platform(), true);
  EXPECT_TRUE(logs.contains(log::Level::Warn,
                            fmt::format(kReconcileFailedLine, true, false, "could not enable the login item")));
}

}  // namespace
}  // namespace orvalquin::startup
