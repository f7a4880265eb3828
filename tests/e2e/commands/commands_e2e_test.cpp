// Commands on the real Linux backend: the microphones the sound server offers
// (a private PulseAudio server), the permission snapshot of the test desktop, and a
// history row inserted again into the GTK target application, with the user's
// clipboard put back afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "app/app_state.hpp"
#include "app/db.hpp"
#include "commands/device_commands.hpp"
#include "commands/history_commands.hpp"
#include "commands/permission_commands.hpp"
#include "e2e/support/e2e_desktop.hpp"
#include "platform/linux/pulse_host.hpp"
#include "support/pulse_server.hpp"
#include "support/test_env.hpp"

namespace orvalquin::e2e {
namespace {

bool lists(const Json& names, const std::string& name) {
  return std::ranges::any_of(names, [&](const Json& n) { return n == name; });
}

TEST(CommandsE2e, ListMicrophonesFindsThePulseServersInputs) {
  REQUIRE_DESKTOP();
  OQ_START_PULSE_SERVER(pulse);
  testing::ScopedEnv env;
  (*pulse)->export_client_env(env);  // before the host first connects

  linux_desktop::PulseAudioHost audio;
  const Json names = commands::list_microphones(audio);
  ASSERT_TRUE(names.is_array());
  // The page offers the system default itself: no name of the sound server's for it is listed.
  EXPECT_FALSE(lists(names, "pulse")) << names.dump();
  EXPECT_FALSE(lists(names, "default")) << names.dump();
  // Every name is one the recorder can open: an input device of the host.
  const auto devices = audio.input_devices();
  ASSERT_TRUE(devices);
  for (const Json& name : names)
    EXPECT_TRUE(std::ranges::any_of(*devices, [&](const auto& d) { return d.name == name.get<std::string>(); }));
}

TEST(CommandsE2e, CheckPermissionsOnTheTestDesktop) {
  REQUIRE_DESKTOP();
  OQ_START_PULSE_SERVER(pulse);
  testing::ScopedEnv env;
  (*pulse)->export_client_env(env);
  auto& permissions = desktop().backend->permissions();

  EXPECT_EQ(commands::check_permissions(permissions), (Json{{"accessibility", true}, {"microphone", "granted"}}));
  EXPECT_TRUE(commands::request_accessibility_permission(permissions));

  // Without a sound server nobody has decided anything.
  (*pulse)->kill();
  EXPECT_EQ(commands::check_permissions(permissions)["microphone"], "undetermined");
}

class ReinjectE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DESKTOP();
    db = Db::open(dir.path() / "orvalquin.sqlite").value();
    settings = std::make_shared<SharedSettings>(Settings{});
    state = std::make_shared<AppState>("http://127.0.0.1:9", nullptr, settings, db, nullptr);
    auto started = TargetApp::start();
    ASSERT_TRUE(started) << started.error().to_string();
    target = std::move(*started);
  }

  static commands::ReinjectTimings timings() {
    commands::ReinjectTimings t;
    t.hide_settle = 50ms;
    t.show_delay = 50ms;
    t.restore_delay = 300ms;
    t.injection.readback_waits = {0ms, 20ms, 50ms};
    return t;
  }

  testing::TempDir dir;
  std::shared_ptr<Db> db;
  std::shared_ptr<SharedSettings> settings;
  std::shared_ptr<AppState> state;
  std::unique_ptr<TargetApp> target;
};

TEST_F(ReinjectE2e, AStoredRowGoesIntoTheFocusedEntryAgain) {
  for (const InjectMethod method : {InjectMethod::Paste, InjectMethod::Type}) {
    SCOPED_TRACE(method == InjectMethod::Paste ? "paste" : "type");
    settings->with([method](Settings& s) { s.inject_method = method; });
    const auto row = db->insert("raw words", "Wörds again ✓", std::string("OrvalquinTarget"), std::string("en"), 900);
    ASSERT_TRUE(row);
    target->set("entry", "Hello ");
    target->focus("entry");
    target->select("entry", 6, 6);
    target->copy("the user's text");

    auto reinjected = commands::reinject_history(ports(), *state, row->id, timings());
    ASSERT_TRUE(reinjected) << reinjected.error().to_string();
    EXPECT_TRUE(target->wait_for_text("entry", "Hello Wörds again ✓")) << target->state().dump();
    // After a paste the clipboard comes back a little later; typing never touched it.
    EXPECT_TRUE(eventually([&] { return target->clipboard() == "the user's text"; }));
  }
  EXPECT_EQ(db->list(-1).value().size(), 2u);  // re-injection adds no row
}

}  // namespace
}  // namespace orvalquin::e2e
