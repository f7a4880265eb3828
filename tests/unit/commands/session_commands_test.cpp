// set_authenticated: the overlay follows the sign-in, the token is stored and
// cleared, a sign-out ends the dictation in flight, and no token reaches the log.

#include "commands/session_commands.hpp"

#include <gtest/gtest.h>

#include "integration/dictation/dictation_rig.hpp"
#include "support/log.hpp"

namespace orvalquin::testing {
namespace {

using Lines = std::vector<std::string>;

// The journal entries since `from` that touch the overlay window.
Lines overlay_ops(const sim::SimDesktop& desk, std::size_t from) {
  Lines ops;
  // One copy serves the whole loop, so the size and the entries belong to the same moment.
  const auto journal = desk.journal();
  // `from` is the journal's size before the command ran, which leaves out the show or hide that
  // the test did itself. An entry such as "show:overlay" matches by its ending.
  for (std::size_t i = from; i < journal.size(); ++i)
    if (journal[i].ends_with(":overlay")) ops.push_back(journal[i]);
  return ops;
}

// Keeps the messages that begin with "auth:" in logged order, so lines that other parts of the rig
// write do not upset an exact comparison.
Lines auth_lines(const log::Capture& logs) {
  Lines lines;
  for (const auto& message : logs.messages())
    if (message.starts_with("auth:")) lines.push_back(message);
  return lines;
}

TEST(SetAuthenticated, TheOverlayAndTheTokenFollowTheSignIn) {
  struct Case {
    const char* name;
    bool visible_before;
    bool authenticated;
    std::optional<std::string> token;
    bool visible_after;
    // Kept apart from `token` because the two differ on a sign-out: "token-4" is sent, yet no
    // token may be stored.
    std::optional<std::string> stored;
    Lines ops;
    Lines lines;
  };
  // The two directions are not alike. A sign-in shows the overlay only if it is hidden, so the
  // second case expects no window operation and no "overlay shown" line. A sign-out hides it
  // without looking, so the last case still expects "hide:overlay" for a window that is already
  // hidden.
  const Case cases[] = {
      {"sign-in shows the hidden overlay",
       false,
       true,
       "token-2",
       true,
       "token-2",
       {"show:overlay"},
       {"auth: user signed in — overlay shown", "auth: authenticated=true"}},
      {"sign-in leaves a visible overlay alone and still replaces the token",
       true,
       true,
       "token-3",
       true,
       "token-3",
       {},
       {"auth: authenticated=true"}},
      {"sign-in without a token",
       false,
       true,
       std::nullopt,
       true,
       std::nullopt,
       {"show:overlay"},
       {"auth: user signed in — overlay shown", "auth: authenticated=true"}},
      {"sign-out stores no token, even one that was sent",
       true,
       false,
       "token-4",
       false,
       std::nullopt,
       {"hide:overlay"},
       {"auth: user signed out — overlay hidden", "auth: authenticated=false"}},
      {"sign-out hides an overlay that is hidden already",
       false,
       false,
       std::nullopt,
       false,
       std::nullopt,
       {"hide:overlay"},
       {"auth: user signed out — overlay hidden", "auth: authenticated=false"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DictationRig rig;
    auto& windows = rig.desk.windows();
    (void)(c.visible_before ? windows.show("overlay") : windows.hide("overlay"));
    // Both marks and the log capture come after the window was set up. Taken earlier, they would
    // count the test's own show or hide as the command's work.
    const std::size_t from = rig.desk.journal().size();
    const std::size_t events_from = rig.mark();
    log::Capture logs;

    commands::set_authenticated(rig.desk.platform(), c.authenticated, c.token);

    EXPECT_EQ(windows.window("overlay")->visible, c.visible_after);
    EXPECT_EQ(overlay_ops(rig.desk, from), c.ops);
    // The signed-in flag follows the argument alone: a sign-in without a token still counts as
    // signed in.
    EXPECT_EQ(rig.state->signed_in.load(), c.authenticated);
    EXPECT_EQ(rig.state->auth_token.get(), c.stored);
    EXPECT_EQ(auth_lines(logs), c.lines);
    // The tokens in the table all begin with "token-", so one search covers them. It goes over all
    // captured messages, not just the "auth:" ones.
    for (const auto& message : logs.messages()) EXPECT_EQ(message.find("token-"), std::string::npos) << message;
    // A sign-out always asks the engine to drop what is in flight, even when nothing is.
    EXPECT_EQ(rig.saw("pending-transform:", events_from), !c.authenticated);
  }
}

// Tries the size limit from both sides: far above it, exactly at it and one byte over. The limit
// guards sign-ins only, since a sign-out stores no token whatever its size.
TEST(SetAuthenticated, ATokenTooLargeToBeOneIsRefusedAndChangesNothing) {
  DictationRig rig;
  (void)rig.desk.windows().hide("overlay");
  // Starts signed out with the overlay hidden, so a refused sign-in that still changed the window,
  // the flag or the token would show in the checks below.
  ASSERT_TRUE(commands::set_authenticated(rig.desk.platform(), false, std::nullopt));
  const std::string largest(commands::kMaxAccessTokenBytes, 't');
  // 10 << 20 is 10485760, the byte count that the error and the warning must both name.
  const std::string huge(std::size_t{10} << 20, 't');
  log::Capture logs;

  const auto refused = commands::set_authenticated(rig.desk.platform(), true, huge);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "access token too large (10485760 bytes, at most 16384)");
  EXPECT_FALSE(rig.desk.windows().window("overlay")->visible);
  EXPECT_FALSE(rig.state->signed_in.load());
  EXPECT_EQ(rig.state->auth_token.get(), std::nullopt);
  EXPECT_TRUE(logs.contains(log::Level::Warn, "auth: a sign-in with an access token of 10485760 bytes was refused"));

  ASSERT_TRUE(commands::set_authenticated(rig.desk.platform(), true, largest));
  EXPECT_EQ(rig.state->auth_token.get(), largest);
  // One byte over the limit is refused, and the token stored by the sign-in just before stays in
  // place.
  EXPECT_FALSE(commands::set_authenticated(rig.desk.platform(), true, largest + "t"));
  EXPECT_EQ(rig.state->auth_token.get(), largest);
  // A sign-out drops whatever token came with it.
  ASSERT_TRUE(commands::set_authenticated(rig.desk.platform(), false, huge));
  EXPECT_FALSE(rig.state->signed_in.load());
  EXPECT_EQ(rig.state->auth_token.get(), std::nullopt);
}

// Holds a transcription at a gate, signs out while it waits, then lets it finish. The late result
// must not reach the text field, the history or the page.
TEST(SetAuthenticated, SigningOutEndsTheDictationInFlightWithoutInjectingIt) {
  RigOptions options;
  // The local engine is chosen because its transcription passes through the gate that the test
  // controls.
  options.engine = TranscribeEngine::Local;
  DictationRig rig(options);
  rig.local.transcribe_gate.close();
  rig.dictate();
  // The sign-out must come after the transcription has reached the gate. Without this wait it
  // could arrive earlier and test a different moment.
  ASSERT_TRUE(eventually([&] { return rig.local.transcribe_gate.waiting() == 1; }));

  commands::set_authenticated(rig.desk.platform(), false, std::nullopt);
  rig.local.transcribe_gate.open();
  // The checks below are about things that did not happen. They mean something only once the
  // pipeline has come to rest, or they would pass simply by looking too soon.
  ASSERT_TRUE(rig.settle());

  EXPECT_EQ(rig.field(), "");
  EXPECT_TRUE(rig.history().empty());
  EXPECT_FALSE(rig.saw("final"));
  EXPECT_FALSE(rig.state->signed_in.load());
}

TEST(SetAuthenticated, BeforeTheStateIsRegisteredOnlyTheWindowChanges) {
  RigOptions options;
  options.register_state = false;
  // Starting signed out gives the later check its meaning: a flag that reads true could only have
  // been set by the command.
  options.signed_in = false;
  DictationRig rig(options);
  (void)rig.desk.windows().hide("overlay");
  log::Capture logs;

  commands::set_authenticated(rig.desk.platform(), true, "token-9");

  EXPECT_TRUE(rig.desk.windows().window("overlay")->visible);
  // The rig's state object exists but was not registered, so the command cannot find it. The log
  // still says authenticated=true, which reports the request and not what was stored.
  EXPECT_FALSE(rig.state->signed_in.load());
  EXPECT_EQ(rig.state->auth_token.get(), std::nullopt);
  EXPECT_EQ(auth_lines(logs), (Lines{"auth: user signed in — overlay shown", "auth: authenticated=true"}));
}

// Uses a bare desktop instead of the rig, so there is no overlay window to show or hide.
TEST(SetAuthenticated, WithoutAnOverlayWindowTheStateStillChanges) {
  sim::SimDesktop desk;
  auto settings = std::make_shared<SharedSettings>(Settings{});
  // Three of the arguments are null, so the sign-in and the sign-out both have to manage without
  // what would stand there.
  auto state = std::make_shared<AppState>("http://127.0.0.1:9", nullptr, settings, nullptr, nullptr);
  ASSERT_TRUE(register_app_state(desk.platform().state, state));
  log::Capture logs;

  commands::set_authenticated(desk.platform(), true, "token-5");
  EXPECT_TRUE(state->signed_in.load());
  EXPECT_EQ(state->auth_token.get(), "token-5");
  commands::set_authenticated(desk.platform(), false, std::nullopt);
  EXPECT_FALSE(state->signed_in.load());
  EXPECT_EQ(state->auth_token.get(), std::nullopt);
  // No window operation was recorded, and the log below has no "overlay shown" or "overlay hidden"
  // line either: those lines belong to a window that was really there.
  EXPECT_TRUE(desk.journal().empty());
  EXPECT_EQ(auth_lines(logs), (Lines{"auth: authenticated=true", "auth: authenticated=false"}));
}

}  // namespace
}  // namespace orvalquin::testing
