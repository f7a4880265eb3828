// The transform menu in the application's real overlay web view: text selected in
// the GTK target, Right Alt pressed through XTest opens the menu instead of a
// recording, a transform is picked with the keyboard, and the fake hosted
// backend's result takes the place of the selection.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "dictation/raw_hotkey.hpp"
#include "e2e/support/app_under_test.hpp"
#include "e2e/support/e2e_desktop.hpp"
#include "fakes/fake_backend.hpp"
#include "support/desktop_session.hpp"
#include "support/pulse_server.hpp"
#include "support/test_env.hpp"

namespace orvalquin::e2e {
namespace {

using namespace std::chrono_literals;

constexpr unsigned kRaltKey = 108;  // the physical Right Alt
constexpr std::string_view kCleanupPath = "/functions/v1/cleanup";

// The overlay root's attribute `name`, "" while the page has none.
std::string overlay_attribute(AppUnderTest& app, const std::string& name) {
  auto value = app.driver().execute(
      "const r = document.querySelector('.overlay-root'); return r ? r.getAttribute(arguments[0]) : '';",
      Json::array({name}));
  return value && value->is_string() ? value->get<std::string>() : "";
}

bool wait_for_overlay(AppUnderTest& app, const std::string& name, std::string_view value,
                      std::chrono::milliseconds timeout = 10s) {
  return testing::wait_until([&] { return overlay_attribute(app, name) == value; }, timeout);
}

// The label of the highlighted row of the menu, "" when none is.
std::string highlighted_row(AppUnderTest& app) {
  auto label = app.driver().execute(
      "const row = document.querySelector('.tqv-menu-item-highlighted .tqv-menu-item-label');"
      "return row ? row.textContent : '';");
  return label && label->is_string() ? label->get<std::string>() : "";
}

// One key pressed and released through XTest, as a person types it.
void press(TargetApp& keyboard, const std::string& keysym) {
  const unsigned code = keyboard.keycode_of(keysym);
  keyboard.xtest_key(code, true);
  keyboard.xtest_key(code, false);
}

TEST(TransformMenuE2e, TheKeyOverASelectionOpensTheMenuAndAKeyboardPickReplacesTheSelection) {
  REQUIRE_DESKTOP();
  // The application records from this server should the press start a dictation.
  auto pulse = testing::PulseServer::start();
  ASSERT_TRUE(pulse) << pulse.error().to_string();
  testing::ScopedEnv env;
  (*pulse)->export_client_env(env);

  testing::FakeBackend backend;
  backend.set_default(std::string(kCleanupPath),
                      testing::FakeReply::json(200, Json{{"text", "Dear team, the draft is ready."}}.dump()));
  auto started = AppUnderTest::start(*desktop().session,
                                     {.args = {"--autostart"}, .env = {{"ORVALQUIN_BACKEND_URL", backend.url()}}});
  ASSERT_TRUE(started) << started.error().to_string();
  AppUnderTest& app = **started;

  auto launched = TargetApp::start();
  ASSERT_TRUE(launched) << launched.error().to_string();
  TargetApp& target = **launched;
  ASSERT_TRUE(app.wait_for_main_forward());
  target.move_pointer(0, 0);  // away from the overlay, which grows when the menu opens
  target.set("entry", "Note: hey team draft done ok. Thanks");
  target.focus("entry");
  target.select("entry", 6, 28);  // "hey team draft done ok"
  ASSERT_TRUE(eventually([&] { return target.state().value("active", false); }));

  ASSERT_TRUE(app.use("overlay"));
  ASSERT_TRUE(app.listen("dictation://transform-menu-request"));
  ASSERT_TRUE(app.listen("overlay://hover"));
  ASSERT_TRUE(app.invoke("set_authenticated", Json{{"authenticated", true}, {"accessToken", "access-e2e"}}));
  ASSERT_TRUE(wait_for_overlay(app, "data-kind", "idle")) << app.log();
  ASSERT_TRUE(app.wait_for_log(raw_hotkey::kHeartbeatLine));
  // The shown overlay reports the pointer as not over it once. The page's unhover
  // timer (300 ms) started by that report would close a menu opened before it
  // fires; a longer page timer set after the report fires after it.
  ASSERT_TRUE(app.wait_for_events("overlay://hover", 1)) << app.log();
  ASSERT_TRUE(app.driver().execute_async("const done = arguments[0]; setTimeout(() => done(true), 400);"));

  // The key over the selection asks for the menu; nothing is recorded.
  target.xtest_key(kRaltKey, true);
  EXPECT_TRUE(app.wait_for_log(fmt::format(raw_hotkey::kPressedLine, ptt_fsm::State::MenuPress))) << app.log();
  target.xtest_key(kRaltKey, false);
  ASSERT_TRUE(app.wait_for_events("dictation://transform-menu-request", 1)) << app.log();
  ASSERT_TRUE(wait_for_overlay(app, "data-mode", "menu")) << overlay_attribute(app, "data-mode");
  EXPECT_EQ(overlay_attribute(app, "data-kind"), "idle");
  (void)app.screenshot("transform-menu-open");
  target.clear_keys();

  // The overlay takes the keyboard: the arrow moves the highlight in the menu, and
  // Enter runs the highlighted transform.
  ASSERT_TRUE(eventually([&] { return highlighted_row(app) == "Improve text"; })) << highlighted_row(app);
  press(target, "Down");
  EXPECT_TRUE(eventually([&] { return highlighted_row(app) == "Formal"; })) << highlighted_row(app);
  press(target, "Return");
  EXPECT_TRUE(target.wait_for_text("entry", "Note: Dear team, the draft is ready.. Thanks", 20s))
      << target.state().dump() << "\n"
      << app.log();
  EXPECT_TRUE(wait_for_overlay(app, "data-mode", "none")) << overlay_attribute(app, "data-mode");
  const auto requests = backend.requests(std::string(kCleanupPath));
  ASSERT_EQ(requests.size(), 1u);
  const Json body = Json::parse(requests[0].body);
  EXPECT_EQ(body["action"], "formal");
  EXPECT_EQ(body["text"], "hey team draft done ok");
  EXPECT_EQ(requests[0].bearer_token(), "access-e2e");
  // The menu gave the keyboard back; the keys went to it, not into the user's text.
  EXPECT_TRUE(eventually([&] { return target.state().value("active", false); })) << target.state().dump();
  for (const auto& key : target.keys()) {
    EXPECT_TRUE(key != "down" && key != "return") << Json(target.keys()).dump();
  }
}

}  // namespace
}  // namespace orvalquin::e2e
