// The selection commands and the test transcription as the user interface
// calls them: through the application's command handler, by name, with JSON
// arguments, answered on the blocking pool.

#include <string>

#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "integration/commands/command_rig.hpp"
#include "unit/commands/command_calls.hpp"

namespace orvalquin::testing {
namespace {

// Flattens a command's reply into one string, so that a test can compare a result, a rejection and
// a missing answer in the same way. A result keeps its JSON form, quotes included, a rejection
// gets a leading "!", and silence becomes "<no reply>". The handler is installed once per test on
// the rig's desktop, and the calls of a test share the rig's state, so a cached selection or a
// cleared token carries over from one call to the next.
class SelectionDispatchTest : public ::testing::Test {
 protected:
  SelectionDispatchTest() { rig.desk.web_views().set_command_handler(commands::invoke_handler(rig.desk.platform())); }
  std::string invoke(std::string name, std::string_view arguments = "{}") {
    // The wait is bounded, so a command that never answers fails its comparison instead of hanging
    // the run.
    auto reply = rig.desk.web_views().invoke(std::move(name), args(arguments)).recv_for(10s);
    if (!reply) return "<no reply>";
    return *reply ? (*reply)->dump() : "!" + reply->error();
  }

  CommandRig rig;
};

TEST_F(SelectionDispatchTest, TransformTextAnswersTheOutcomeInKeyOrder) {
  rig.select("Note: teh draft.", "teh draft");
  rig.ai_reply("the draft");
  // The extra argument "theme" does no harm, and "text" precedes "replaced" although that is not
  // alphabetical.
  EXPECT_EQ(invoke("transform_text", R"({"action":"fix_grammar","language":null,"theme":"dark"})"),
            R"({"text":"the draft","replaced":true})");
  EXPECT_EQ(rig.field(), "Note: the draft.");
  const auto bodies = rig.cleanup_bodies();
  ASSERT_EQ(bodies.size(), 1U);
  EXPECT_EQ(bodies[0], R"({"action":"fix_grammar","language":null,"mode":"transform","text":"teh draft"})");
}

TEST_F(SelectionDispatchTest, ABindingFailureLeavesTheCachedSelectionInPlace) {
  rig.cache_selection("cached words", kMailPid, kMailBundle, 1s);
  // The number 7 cannot bind to the instruction, so the call ends before the command can take the
  // cached selection.
  EXPECT_TRUE(invoke("transform_text", R"({"action":"custom","instruction":7})")
                  .starts_with("!invalid args `instruction` for command `transform_text`: "));
  EXPECT_TRUE(rig.state->cached_selection.get());
  // A call that binds takes it, also when it fails later.
  EXPECT_EQ(invoke("transform_text", R"({"action":"custom","instruction":"  "})"),
            "!Missing instruction for custom transform");
  EXPECT_FALSE(rig.state->cached_selection.get());
}

TEST_F(SelectionDispatchTest, GetSelectedTextAnswersTheSelectionOrWhyNot) {
  rig.select("Note: teh draft.", "teh draft");
  EXPECT_EQ(invoke("get_selected_text"), R"("teh draft")");
  rig.desk.set_frontmost(std::nullopt);
  EXPECT_EQ(invoke("get_selected_text"), "!No target app");
}

TEST_F(SelectionDispatchTest, TestTranscriptionRejectsASignedOutCall) {
  rig.state->auth_token.replace(std::nullopt);
  EXPECT_EQ(invoke("test_transcription"), "!Not signed in");
  EXPECT_TRUE(rig.backend.requests().empty());
}

}  // namespace
}  // namespace orvalquin::testing
