// The permission commands against the simulated desktop's permissions.

#include "commands/permission_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/sim/sim_desktop.hpp"
#include "support/log.hpp"

namespace orvalquin::testing {
namespace {

namespace mic = platform::mic_status;

// Sets what the simulated system would answer, calls a permission command, then reads the reply or
// the counters and lists that the simulated permissions kept. Each test builds its own desktop, so
// counts start fresh. Replies are compared as dumped text here, which pins the key names and their
// order as well as the values.
TEST(CheckPermissions, SnapshotOfTrustAndMicrophone) {
  struct Case {
    bool trusted;
    std::optional<std::int64_t> status;
    std::string expected;
  };
  // Restricted reads as "denied", just like Denied. Values outside the named ones, such as 7 and
  // -1, and a missing status all read as "undetermined" instead of failing the command.
  const Case cases[] = {
      {true, mic::Authorized, R"({"accessibility":true,"microphone":"granted"})"},
      {false, mic::Denied, R"({"accessibility":false,"microphone":"denied"})"},
      {true, mic::Restricted, R"({"accessibility":true,"microphone":"denied"})"},
      {false, mic::NotDetermined, R"({"accessibility":false,"microphone":"undetermined"})"},
      {true, 7, R"({"accessibility":true,"microphone":"undetermined"})"},
      {true, -1, R"({"accessibility":true,"microphone":"undetermined"})"},
      {true, std::nullopt, R"({"accessibility":true,"microphone":"undetermined"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    sim::SimDesktop desk;
    desk.permissions().set_trusted(c.trusted);
    desk.permissions().set_microphone_status(c.status);
    log::Capture logs;
    EXPECT_EQ(commands::check_permissions(desk.permissions()).dump(), c.expected);
    // The reply cannot tell a missing status from an undetermined one, so the warning is the sole
    // sign that no status could be had.
    if (!c.status) {
      EXPECT_TRUE(logs.contains(log::Level::Warn, commands::kNoMicrophoneStatusLine));
    }
  }
}

TEST(PermissionRequests, AnswerAtOnceWithTheStateOfNow) {
  sim::SimDesktop desk;
  auto& permissions = desk.permissions();
  permissions.set_trusted(false);
  EXPECT_FALSE(commands::request_accessibility_permission(permissions));
  // The count is read between the two requests, so it pins one prompt for the untrusted call. The
  // trusted call is checked for its answer alone.
  EXPECT_EQ(permissions.trust_prompts(), 1);
  permissions.set_trusted(true);
  EXPECT_TRUE(commands::request_accessibility_permission(permissions));

  permissions.set_microphone_status(mic::NotDetermined);
  commands::request_microphone_permission(permissions);
  EXPECT_EQ(permissions.microphone_requests(), 1);
  // Asking does not settle the question: the simulated status is still NotDetermined, and the
  // command has returned without waiting for an answer.
  EXPECT_EQ(commands::check_permissions(permissions)["microphone"], "undetermined");
}

TEST(OpenSettings, OpensThePaneAndIgnoresAMissingProgram) {
  using platform::PermissionPane;
  sim::SimDesktop desk;
  auto& permissions = desk.permissions();
  commands::open_accessibility_settings(permissions);
  commands::open_microphone_settings(permissions);
  EXPECT_EQ(permissions.opened_settings(),
            (std::vector<PermissionPane>{PermissionPane::Accessibility, PermissionPane::Microphone}));

  permissions.set_settings_program(false);
  log::Capture logs;
  commands::open_microphone_settings(permissions);
  // The list still holds the two panes opened above. The third call added nothing and left its
  // reason in the log.
  EXPECT_EQ(permissions.opened_settings().size(), 2u);
  EXPECT_TRUE(logs.contains(
      fmt::format(commands::kSettingsNotOpenedLine, "microphone", "no settings program for microphone is installed")));
}

}  // namespace
}  // namespace orvalquin::testing
