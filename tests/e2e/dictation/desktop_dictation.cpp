/*
 * Brings up the pieces of a dictation test in dependency order, ending with the key poller, and
 * takes them down from the poller back. The poller drives the engine, so it starts last and ends
 * first. Tests follow background work through captured log lines, which start-up and teardown also
 * wait on.
 */
#include "e2e/dictation/desktop_dictation.hpp"

#include <cstdio>
#include <string>

#include "app/app_state.hpp"
#include "dictation/raw_hotkey.hpp"
#include "support/http.hpp"

namespace orvalquin::e2e {

std::size_t level_ticks(const log::Capture& logs, float level) {
  std::size_t ticks = 0;
  for (const auto& message : logs.messages()) {
    float current = 0;
    // The result is 1 only if the prefix matched and a number followed, so other messages are
    // skipped. With level 0.1, current=0.25 counts and current=0.05 does not.
    if (std::sscanf(message.c_str(), "rms tick: current=%f", &current) == 1 && current > level) ++ticks;
  }
  return ticks;
}

void DesktopDictationTest::SetUp() {
  REQUIRE_DESKTOP();
  OQ_START_PULSE_SERVER(pulse, pulse_options());
  pulse_ = std::move(*pulse);
  pulse_->export_client_env(env_);  // before the host first connects
  microphone_.emplace();
  ASSERT_TRUE(microphone_->connect());  // as the application does at start-up
  app_.emplace(desktop().backend->platform(*microphone_));

  auto settings = std::make_shared<SharedSettings>(Settings{});
  auto db = Db::open(dir_ / "orvalquin.sqlite");
  ASSERT_TRUE(db) << db.error().to_string();
  db_ = *db;
  DictationEngine::Options options;
  options.timings.injection_step.restore_delay = 300ms;
  engine_ = DictationEngine::create(*app_, settings, db_, std::move(options));
  auto state = std::make_shared<AppState>(backend_.url(), engine_, settings, db_,
                                          std::make_shared<http::Client>(http::Client::create().value()));
  state->signed_in = true;
  state->auth_token.replace(std::string("access-e2e"));
  ASSERT_TRUE(register_app_state(app_->state, state));

  auto target = TargetApp::start();
  ASSERT_TRUE(target) << target.error().to_string();
  target_ = std::move(*target);
  target_->focus("entry");

  auto stop = raw_hotkey::start({raw_hotkey::parse_keycode("RightAlt").value()}, engine_, *app_);
  ASSERT_TRUE(stop) << stop.error().to_string();
  stop_poller_ = *stop;
  // The heartbeat shows the poller is running and sees the key up, before a test presses it.
  ASSERT_TRUE(
      eventually([&] { return logs_.contains(fmt::format("{} — now_held=false", raw_hotkey::kHeartbeatLine)); }));
}

void DesktopDictationTest::TearDown() {
  // GoogleTest runs TearDown even after SetUp skipped or failed, so either pointer may still be
  // null.
  if (stop_poller_) {
    stop_poller_->store(true);
    EXPECT_TRUE(eventually([&] { return logs_.contains(raw_hotkey::kShutdownLine); }));
  }
  if (engine_) {
    engine_->cancel();
    EXPECT_TRUE(engine_->shutdown(5s));
  }
}

void DesktopDictationTest::transcribe_as(std::string_view text) {
  // Replies a test enqueues go out first: one queued 503 fails the first request, and the retry
  // gets this text.
  backend_.set_default("/functions/v1/transcribe",
                       testing::FakeReply::json(200, json::Json{{"text", text}, {"language", "en"}}.dump()));
}

}  // namespace orvalquin::e2e
