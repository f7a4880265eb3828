/*
 * Runs the application in a desktop session and drives its pages through WebDriver, so that tests
 * can call commands, record events and read the log. Starting spawns the process with folders and
 * an inspector address of its own, then attaches a driver and maps window labels to driver
 * handles. Page calls act on the window the driver last switched to, so a test picks one with
 * use() first. Scripts answer with an ok flag and a value or error, which becomes a Result.
 * Recorded events live in the page itself and are gone once it loads again.
 */
#include "e2e/support/app_under_test.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <thread>

#include "support/desktop_session.hpp"
#include "support/exception_guard.hpp"
#include "support/file_io.hpp"

namespace orvalquin::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Records the deliveries of events the test listens to, by listener id, and
// passes every other delivery on to the page's own client.
constexpr std::string_view kListenScript = R"js(
const [event, done] = arguments;
if (!window.__oqTest) window.__oqTest = { byId: {}, events: {}, times: {} };
const t = window.__oqTest;
// The page's own client stays in place behind the recorder (its object may be frozen;
// the window's property is not).
if (!window.__ORVALQUIN_IPC__ || window.__ORVALQUIN_IPC__ !== t.recorder) {
  const inner = window.__ORVALQUIN_IPC__;
  t.recorder = Object.freeze({
    deliver(m) {
      const name = t.byId[m.id];
      if (name !== undefined) {
        (t.events[name] = t.events[name] || []).push(m.payload);
        (t.times[name] = t.times[name] || []).push(performance.now());
      }
      else if (inner) inner.deliver(m);
    },
  });
  window.__ORVALQUIN_IPC__ = t.recorder;
}
window.webkit.messageHandlers.orvalquin
  .postMessage({ cmd: "plugin:event|listen", args: { event, handler: -1 } })
  .then((id) => { t.byId[id] = event; t.events[event] = t.events[event] || []; done({ ok: true, value: id }); },
        (e) => done({ ok: false, error: e instanceof Error ? e.message : String(e) }));
)js";

// WebDriver appends done to the arguments and waits until it is called. An undefined value becomes
// null because JSON would drop the key, and settle() reads "value" from every successful reply.
constexpr std::string_view kInvokeScript = R"js(
const [cmd, args, done] = arguments;
window.webkit.messageHandlers.orvalquin.postMessage({ cmd, args }).then(
  (value) => done({ ok: true, value: value === undefined ? null : value }),
  (e) => done({ ok: false, error: e instanceof Error ? e.message : String(e) }));
)js";

// A command the page saw rejected comes back as a failure carrying the page's message unchanged,
// so tests can compare it word for word.
Result<Json> settle(const Json& reply) {
  if (!reply.is_object() || !reply.contains("ok")) return failf("unexpected reply from the page: {}", reply.dump());
  if (reply["ok"].get<bool>()) return reply["value"];
  return fail(reply["error"].get<std::string>());
}

// Gives names such as "WindowsE2e.EventsReachTheWindowsThatListen" for artefact files; GoogleTest
// returns null when no test is running.
std::string test_name() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info ? std::string(info->test_suite_name()) + "." + info->name() : "outside-a-test";
}

}  // namespace

// A non-empty environment variable wins over the compiled-in folder. An error creating the folder
// is dropped here and surfaces when a file is written into it.
fs::path test_artefacts_dir() {
  const char* configured = std::getenv("ORVALQUIN_TEST_ARTEFACTS");
  fs::path dir = configured && *configured ? fs::path(configured) : fs::path(ORVALQUIN_TEST_ARTEFACT_DIR);
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

// Keeps a pointer to the session for later attaches, so the session must outlive the returned
// object.
Result<std::unique_ptr<AppUnderTest>> AppUnderTest::start(testing::DesktopSession& session, AppLaunch launch) {
  std::unique_ptr<AppUnderTest> app(new AppUnderTest());
  // Without a given home the run gets a temporary one that lives as long as this object; a given
  // home stays the caller's, so a later run can find the same data.
  if (launch.home.empty()) {
    app->own_home_ = std::make_unique<testing::TempDir>();
    app->home_ = app->own_home_->path();
  } else {
    app->home_ = launch.home;
  }
  OQ_TRY_ASSIGN(const int inspector_port, free_loopback_port());
  const std::string inspector = fmt::format("127.0.0.1:{}", inspector_port);
  {
    // The child inherits these variables when it is spawned, so they are needed no longer than
    // this block.
    testing::ScopedEnv env;
    env.set("XDG_DATA_HOME", (app->home_ / "data").string());
    env.set("XDG_STATE_HOME", (app->home_ / "state").string());
    env.set("XDG_CONFIG_HOME", (app->home_ / "config").string());
    env.set("XDG_CACHE_HOME", (app->home_ / "cache").string());
    env.set("ORVALQUIN_LOG", "debug");
    env.set("WEBKIT_INSPECTOR_SERVER", inspector);
    // Applied after the defaults, so a launch can replace them, for example the log level.
    // Replacing the inspector address would leave the driver attaching to the wrong one.
    for (const auto& [name, value] : launch.env) env.set(name, value);
    std::vector<std::string> args = {"--automation"};
    args.insert(args.end(), launch.args.begin(), launch.args.end());
    const fs::path executable = launch.executable.empty() ? fs::path(ORVALQUIN_APP_PATH) : launch.executable;
    OQ_TRY_ASSIGN(auto child, session.spawn(executable, args));
    app->app_.emplace(std::move(child));
  }
  app->session_ = &session;
  app->inspector_ = inspector;
  // The child already belongs to app, so if attaching fails the destructor still stops it.
  OQ_TRY(app->attach());
  return app;
}

Status AppUnderTest::attach() {
  // WebKitWebDriver ends its session when a page's web process ends, and the application then
  // loads the page again in a new one: a session lost that way while the application runs on is
  // opened once more (saying so, with what the application logged). Any other failure, or the
  // application gone, fails with its log.
  for (int attempt = 1;; ++attempt) {
    auto attached = attach_once();
    if (attached) return ok();
    const auto end = ended();
    // Just the first attempt may be repeated: a second lost session falls through to the failure
    // below.
    if (attempt == 1 && is_session_lost(attached.error()) && !end) {
      std::string shell_lines;  // what the application said of its web processes
      std::istringstream lines(log());
      for (std::string line; std::getline(lines, line);) {
        if (line.find("web process") != std::string::npos) shell_lines += "  " + line + "\n";
      }
      std::fprintf(stderr, "the driver lost its session while the pages loaded; opening a new one. %s\n%s",
                   attached.error().to_string().c_str(), shell_lines.c_str());
      continue;
    }
    const std::string state = end ? "the application ended: " + end->to_string() : "the application is running";
    return fail(attached.error().context(state).context(log()));
  }
}

// Empty means still running, but also that the status could not be read or that there is no child
// of ours.
std::optional<child_process::ExitStatus> AppUnderTest::ended() {
  if (!app_) return std::nullopt;  // attached to a program started elsewhere
  auto status = app_->try_wait();
  return status ? *status : std::nullopt;
}

Status AppUnderTest::attach_once() {
  // Handles belong to one driver session, so the old ones go together with the old driver before a
  // new one attaches.
  handles_.clear();
  driver_.reset();
  OQ_TRY_ASSIGN_CTX(driver_, WebDriver::attach(*session_, inspector_), "attach WebDriver to the application");

  // Both windows' views are there from the start, hidden ones included.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (handles_.size() < 2) {
    OQ_TRY_ASSIGN(const auto handles, driver_->window_handles());
    for (const auto& handle : handles) {
      // A page still loading may refuse the switch or have no label yet; it is tried again next
      // round. Keying by label keeps repeated rounds from counting a window twice.
      if (!driver_->switch_to_window(handle)) continue;
      auto label = driver_->execute("return window.__ORVALQUIN__ ? window.__ORVALQUIN__.windowLabel : null;");
      if (label && label->is_string()) handles_[label->get<std::string>()] = handle;
    }
    if (handles_.size() >= 2) break;
    if (std::chrono::steady_clock::now() > deadline) {
      return failf("the application's pages did not both load ({} of 2 found)", handles_.size());
    }
    std::this_thread::sleep_for(100ms);
  }
  // The search leaves the driver on whichever window it tried last, so no window counts as chosen
  // until use() is called.
  current_.clear();
  return ok();
}

Status AppUnderTest::reattach() { return attach(); }

AppUnderTest::~AppUnderTest() {
  // A driver reply of an unexpected shape must not end the test program from here.
  (void)exception_guard::run_guarded("~AppUnderTest", [this] {
    if (::testing::Test::HasFailure()) save_failure_artefacts();
  });
  // Outside the guard, so the process is stopped even when saving the artefacts throws, and after
  // it, because screenshots need the running application.
  stop();
}

// May be called early by a test; the destructor's call then does nothing. The driver is gone
// afterwards, so no page call may follow.
void AppUnderTest::stop() {
  if (stopped_) return;
  stopped_ = true;
  driver_.reset();
  if (app_) testing::DesktopSession::stop_child(*app_, 5s);
}

// After an early stop() there is no driver: screenshots are skipped, but the log is still saved.
void AppUnderTest::save_failure_artefacts() {
  const fs::path dir = test_artefacts_dir();
  const std::string name = test_name();
  for (const auto& [label, handle] : handles_) {
    if (!driver_ || !driver_->switch_to_window(handle)) continue;
    auto visible = driver_->execute("return document.visibilityState === 'visible';");
    if (!visible || !visible->is_boolean() || !visible->get<bool>()) continue;  // a hidden window never answers
    if (auto png = driver_->screenshot_png())
      (void)file_io::write_file_atomic(dir / fmt::format("{}-{}.png", name, label), *png);
  }
  (void)file_io::write_file_atomic(dir / (name + ".log"), log());
}

std::string AppUnderTest::log() const {
  std::string all;
  std::error_code ec;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(home_ / "state" / "Orvalquin", ec)) {
    if (entry.path().filename().string().starts_with("orvalquin.log")) files.push_back(entry.path());
  }
  // Directory iteration has no set order; sorting joins the files the same way on each call.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) all += file_io::read_file(f).value_or("");
  return all;
}

// Searches the whole log on each poll, so text written before the call matches too.
bool AppUnderTest::wait_for_log(std::string_view text, std::chrono::milliseconds timeout) const {
  return testing::wait_until([&] { return log().find(text) != std::string::npos; }, timeout);
}

Status AppUnderTest::use(std::string_view window) {
  const auto found = handles_.find(window);
  if (found == handles_.end()) return failf("the application has no window \"{}\"", window);
  OQ_TRY(driver_->switch_to_window(found->second));
  // Set after the switch succeeded, so a failed switch leaves the previous name in place.
  current_ = std::string(window);
  return ok();
}

Result<Json> AppUnderTest::invoke(const std::string& cmd, const Json& args) {
  OQ_TRY_ASSIGN(const Json reply, driver_->execute_async(std::string(kInvokeScript), Json::array({cmd, args})));
  return settle(reply);
}

// Returns once the page has stored the listener id, so an event emitted afterwards is recorded.
Status AppUnderTest::listen(const std::string& event) {
  OQ_TRY_ASSIGN(const Json reply, driver_->execute_async(std::string(kListenScript), Json::array({event})));
  OQ_TRY(settle(reply));
  return ok();
}

// Reading removes nothing: the list holds all deliveries since listening began, and is empty if
// the page never listened.
Result<std::vector<Json>> AppUnderTest::events(const std::string& event) {
  OQ_TRY_ASSIGN(
      const Json list,
      driver_->execute("const t = window.__oqTest; return t && t.events[arguments[0]] || [];", Json::array({event})));
  return list.get<std::vector<Json>>();
}

// Milliseconds on the page's own clock, in the same order as events(); times from two windows have
// different starting points and cannot be compared directly.
Result<std::vector<double>> AppUnderTest::event_times(const std::string& event) {
  OQ_TRY_ASSIGN(const Json list, driver_->execute("const t = window.__oqTest; return t && t.times[arguments[0]] || [];",
                                                  Json::array({event})));
  return list.get<std::vector<double>>();
}

// Returns the full list, which may be longer than count. The list is read before the deadline is
// checked, so even a zero timeout looks once; a driver error ends the wait immediately.
Result<std::vector<Json>> AppUnderTest::wait_for_events(const std::string& event, std::size_t count,
                                                        std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    OQ_TRY_ASSIGN(auto seen, events(event));
    if (seen.size() >= count) return seen;
    if (std::chrono::steady_clock::now() > deadline) {
      return failf("{} of {} deliveries of {} reached \"{}\"", seen.size(), count, event, current_);
    }
    std::this_thread::sleep_for(25ms);
  }
}

Status AppUnderTest::wait_for_main_forward(std::chrono::milliseconds timeout) {
  const std::string previous = current_;
  OQ_TRY(use("main"));
  const bool shown = testing::wait_until(
      [&] {
        // A failed call counts as not visible yet and is polled again until the timeout.
        auto visible = invoke("plugin:window|is_visible", Json{{"label", "main"}});
        return visible && *visible == true;
      },
      timeout);
  // The earlier window is restored before a timeout is reported; if none was chosen, the driver
  // stays on main.
  if (!previous.empty()) OQ_TRY(use(previous));
  if (!shown) return fail("the main window did not come forward");
  return ok();
}

Result<fs::path> AppUnderTest::screenshot(const std::string& name) {
  OQ_TRY_ASSIGN(const auto png, driver_->screenshot_png());
  const fs::path path = test_artefacts_dir() / (name + ".png");
  OQ_TRY(file_io::write_file_atomic(path, png));
  return path;
}

}  // namespace orvalquin::e2e
