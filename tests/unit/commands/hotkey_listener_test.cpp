// Restarting the push-to-talk poller: key names to codes, the old poller's stop
// flag, a recording in progress, and the two states a reload can leave.

#include "commands/hotkey_listener.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "integration/dictation/dictation_rig.hpp"
#include "support/log.hpp"
#include "unit/commands/poller_starts.hpp"

namespace orvalquin::testing {
namespace {

using Flag = std::shared_ptr<std::atomic<bool>>;

// Tests replacing and starting the push-to-talk poller, with a starter that records the key codes
// and stop flags. A reload turns key names into codes, tells the old poller to stop through its
// flag, ends a recording in progress and stores the new poller's flag in the state's `ptt_stop`.
// The tests compare that stored flag with those the starter handed out: false means running, true
// means told to stop, and a null pointer means no poller. A plain start, unlike a reload, leaves a
// running poller and a recording alone.
class HotkeyReloadTest : public ::testing::Test {
 protected:
  Status reload(const std::vector<std::string>& keys) {
    return commands::reload_hotkey_listener(rig.desk.platform(), keys, starter.fn());
  }
  // Copies the shared pointer out, so a test can still read a poller's flag after the state has
  // let go of it.
  Flag running() {
    return rig.state->ptt_stop.with([](Flag& f) { return f; });
  }

  // On-device steps, so a dictation needs no scripted backend.
  DictationRig rig{RigOptions{.engine = TranscribeEngine::Local}};
  PollerStarts starter;
  log::Capture logs;
};

TEST_F(HotkeyReloadTest, KnownNamesStartInOrderUnknownOnesAreSkipped) {
  ASSERT_TRUE(reload({"F13", "Bogus", "RightAlt", "F13"}));
  ASSERT_EQ(starter.starts().size(), 1u);
  // F13 is 105 and RightAlt is 61. Order and duplicates are kept and only the name without a code
  // is dropped, so four names give three codes.
  EXPECT_EQ(starter.starts()[0], (std::vector<platform::KeyCode>{105, 61, 105}));
  EXPECT_EQ(running(), starter.flags()[0]);
  EXPECT_TRUE(logs.contains(fmt::format(commands::kUnknownKeyLine, "Bogus")));
  EXPECT_TRUE(logs.contains(fmt::format(commands::kListenerRestartedLine, R"(["F13", "Bogus", "RightAlt", "F13"])")));
}

TEST_F(HotkeyReloadTest, SecondReloadStopsTheFirstPoller) {
  ASSERT_TRUE(reload({"RightAlt"}));
  ASSERT_TRUE(reload({"F13"}));
  ASSERT_EQ(starter.flags().size(), 2u);
  // The two pollers have separate flags, so stopping the first does not reach the second.
  EXPECT_TRUE(starter.flags()[0]->load());
  EXPECT_FALSE(starter.flags()[1]->load());
  EXPECT_EQ(running(), starter.flags()[1]);
}

TEST_F(HotkeyReloadTest, NoUsableKeyStopsThePollerAndSucceeds) {
  // An empty list and a list of unknown names both end with no codes. Neither is an error: the old
  // poller stops and none takes its place.
  for (const std::vector<std::string>& keys : {std::vector<std::string>{}, std::vector<std::string>{"Nope", "Zilch"}}) {
    ASSERT_TRUE(reload({"RightAlt"}));
    const Flag before = running();
    ASSERT_TRUE(reload(keys));
    EXPECT_TRUE(before->load());
    EXPECT_EQ(running(), nullptr);
  }
  EXPECT_TRUE(logs.contains(fmt::format(commands::kUnknownKeyLine, "Zilch")));
  EXPECT_TRUE(logs.contains(commands::kNoKeysLine));
}

TEST_F(HotkeyReloadTest, FailedStartAfterASuccessfulOneLeavesNoPoller) {
  ASSERT_TRUE(reload({"RightAlt"}));
  starter.set_fail(true);
  auto status = reload({"F13"});
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().to_string().find("spawn PTT poll thread"), std::string::npos);
  // The old poller is stopped even though the new one could not start: a failed reload does not
  // fall back to the previous keys.
  EXPECT_TRUE(starter.flags()[0]->load());
  EXPECT_EQ(running(), nullptr);
}

TEST_F(HotkeyReloadTest, AReloadThatOvertakesAnotherLeavesOnlyTheLastPollerRunning) {
  // A second reload runs while the first is starting its poller, as one on another thread could.
  bool overtaken = false;
  auto start = starter.fn();
  // The outer reload for RightAlt enters here and first runs a whole reload for F13, using the
  // plain `start` so that it does not nest again. The F13 poller, flags[0], is thus stored while
  // the outer reload is still starting its own, flags[1]. The outer one must then stop the poller
  // it displaces on storing, and not just the one it found at the beginning.
  commands::PollerStart slow_start = [&](std::vector<platform::KeyCode> codes, std::shared_ptr<DictationEngine> engine,
                                         platform::Platform& app) {
    if (!overtaken) {
      overtaken = true;
      EXPECT_TRUE(commands::reload_hotkey_listener(app, {"F13"}, start));
    }
    return start(std::move(codes), std::move(engine), app);
  };
  ASSERT_TRUE(commands::reload_hotkey_listener(rig.desk.platform(), {"RightAlt"}, slow_start));
  const auto flags = starter.flags();
  ASSERT_EQ(flags.size(), 2u);  // the overtaking reload's poller, then the first one's
  EXPECT_TRUE(flags[0]->load()) << "the displaced poller must be told to stop";
  EXPECT_FALSE(flags[1]->load());
  EXPECT_EQ(running(), flags[1]);
}

TEST_F(HotkeyReloadTest, RecordingInProgressEndsAsOnRelease) {
  rig.engine->start();
  // The recording may begin after start() has returned; without the wait, the reload could find
  // nothing to end.
  ASSERT_TRUE(eventually([&] { return rig.engine->recording(); }));
  ASSERT_TRUE(reload({"RightAlt"}));
  EXPECT_FALSE(rig.engine->recording());
  EXPECT_TRUE(logs.contains(commands::kStoppingRecordingLine));
  // The recording went through the pipeline: the words reached the editor.
  ASSERT_TRUE(rig.settle());
  // The first letter is left out, so the match does not depend on its case.
  EXPECT_NE(rig.field().find("ello from the device"), std::string::npos) << rig.field();
}

TEST_F(HotkeyReloadTest, StartingWhereNoneRunsTouchesNeitherARecordingNorARunningPoller) {
  rig.engine->start();
  ASSERT_TRUE(eventually([&] { return rig.engine->recording(); }));
  ASSERT_TRUE(commands::start_hotkey_listener(rig.desk.platform(), {"RightAlt"}, starter.fn()));
  ASSERT_EQ(starter.starts().size(), 1u);
  EXPECT_EQ(running(), starter.flags()[0]);
  EXPECT_TRUE(rig.engine->recording());
  EXPECT_FALSE(logs.contains(commands::kStoppingRecordingLine));

  // One runs now: another start leaves it be.
  ASSERT_TRUE(commands::start_hotkey_listener(rig.desk.platform(), {"F13"}, starter.fn()));
  EXPECT_EQ(starter.starts().size(), 1u);
  // One recorded start and an unset flag: the F13 call succeeds without starting or stopping a
  // poller.
  EXPECT_FALSE(starter.flags()[0]->load());
  EXPECT_TRUE(rig.engine->recording());
}

TEST(HotkeyReloadNoState, FailsBeforeTouchingAnything) {
  DictationRig rig(RigOptions{.register_state = false});
  PollerStarts starter;
  auto status = commands::reload_hotkey_listener(rig.desk.platform(), {"RightAlt"}, starter.fn());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().to_string(), "AppState not initialized");
  // The state is looked up before a poller is started, so the failure leaves nothing to undo.
  EXPECT_TRUE(starter.starts().empty());
}

}  // namespace
}  // namespace orvalquin::testing
