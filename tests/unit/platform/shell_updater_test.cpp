// The updater operations of the shell, over the simulated updater: answers, the
// progress events and where they go, failures, and tasks that end with the shell.

#include <gtest/gtest.h>

#include "platform/event_names.hpp"
#include "platform/shell_operations.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_updater.hpp"
#include "unit/platform/granted_pages.hpp"

namespace orvalquin::platform {
namespace {

using json::Json;
using namespace std::chrono_literals;

// Shared by the fixture and the test without an updater. "download" and "install" are granted
// although the shell does not offer them, so their refusal is not the permission check's.
const WebContent kUpdaterGrants =
    testing::pages_granting({"plugin:updater|check", "plugin:updater|download_and_install", "plugin:updater|download",
                             "plugin:updater|install"});

// Joins the shell's operations to a simulated updater whose results the tests script. Tests that
// need to act while an install is under way use `start`; the others use `call`, which also waits
// for the answer.
class ShellUpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desk.web_views().configure(kUpdaterGrants);
    desk.web_views().set_shell_operations(operations.get());
  }
  void TearDown() override { desk.web_views().set_shell_operations(nullptr); }

  // Returns as soon as the loop was pumped, with the answer possibly still to come. The receiver
  // has to be kept to read it later.
  runtime::Receiver<CommandResult> start(std::string key, std::string window = "main") {
    auto rx = desk.web_views().invoke(std::move(key), Json::object(), std::move(window));
    desk.loop().pump();
    return rx;
  }
  CommandResult call(std::string key, std::string window = "main") {
    auto reply = start(std::move(key), std::move(window)).recv_for(5s);
    if (!reply) return std::unexpected(std::string("no reply"));
    return *reply;
  }
  // Collects the progress payloads addressed to one window in the order they were sent, so a test
  // can check both the sequence and that another window got none.
  std::vector<Json> progress_sent_to(const std::string& window) {
    std::vector<Json> payloads;
    for (const auto& event : desk.web_views().events()) {
      if (event.name == events::kUpdaterDownloadProgress && event.target == window) payloads.push_back(event.payload);
    }
    return payloads;
  }

  sim::SimDesktop desk;
  // Declared before `operations`, which points to it, so that it is still there when the
  // operations end a running install.
  sim::SimUpdater updater;
  DeepLinks links{"orvalquin"};
  // Held by pointer so that a test can destroy the operations early, while the desktop and the
  // updater live on.
  std::unique_ptr<ShellOperations> operations = std::make_unique<ShellOperations>(
      ShellOperations::Services{.windows = desk.windows(),
                                .loop = desk.loop(),
                                .urls = desk.urls(),
                                .deep_links = links,
                                .app = {"Orvalquin", "0.1.16", "app.orvalquin.desktop"},
                                .updater = &updater,
                                .web_views = &desk.web_views()});
};

TEST_F(ShellUpdaterTest, CheckAnswersTheUpdateOrNull) {
  // Finding no update is a success with null as its value, not an error.
  EXPECT_EQ(*call("plugin:updater|check"), nullptr);
  updater.set_available(AvailableUpdate{"0.1.17", "0.1.16", "[critical] Fixes", std::nullopt});
  const auto found = call("plugin:updater|check");
  ASSERT_TRUE(found) << found.error();
  // Compared as text, which also fixes the names and order of the fields and that a missing date
  // is sent as null and not left out.
  EXPECT_EQ(found->dump(), R"({"version":"0.1.17","currentVersion":"0.1.16","notes":"[critical] Fixes","date":null})");

  // The updater's message reaches the page word for word.
  updater.fail_checks("cannot read the release manifest: no reply within 30 s");
  EXPECT_EQ(call("plugin:updater|check").error(), "cannot read the release manifest: no reply within 30 s");
}

TEST_F(ShellUpdaterTest, InstallReportsItsProgressToTheCallingWindowOnly) {
  updater.set_available(AvailableUpdate{"0.1.17", "0.1.16", std::nullopt, std::nullopt});
  // An install needs an update found by an earlier check. The check need not come from the same
  // window: main installs further down after this one by overlay.
  ASSERT_TRUE(call("plugin:updater|check", "overlay"));
  updater.set_download(3000, {1000, 2000});
  const auto installed = call("plugin:updater|download_and_install", "overlay");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, nullptr);
  EXPECT_EQ(updater.installs(), 1);
  // Each chunk is reported with its own length and not with a running total: 1000 and then 2000,
  // which add up to the announced 3000.
  EXPECT_EQ(progress_sent_to("overlay"),
            (std::vector<Json>{Json::parse(R"({"event":"Started","data":{"contentLength":3000}})"),
                               Json::parse(R"({"event":"Progress","data":{"chunkLength":1000}})"),
                               Json::parse(R"({"event":"Progress","data":{"chunkLength":2000}})"),
                               Json::parse(R"({"event":"Finished"})")}));
  EXPECT_TRUE(progress_sent_to("main").empty());

  // With an unknown size the start is still reported, its length being null.
  updater.set_download(std::nullopt, {});
  ASSERT_TRUE(call("plugin:updater|download_and_install", "main"));
  EXPECT_EQ(progress_sent_to("main").front(), Json::parse(R"({"event":"Started","data":{"contentLength":null}})"));
}

TEST_F(ShellUpdaterTest, FailuresRejectAndOnlyOneInstallRuns) {
  EXPECT_EQ(call("plugin:updater|download_and_install").error(),
            "there is no update to install: no check has found one");
  updater.set_available(AvailableUpdate{"0.1.17", "0.1.16", std::nullopt, std::nullopt});
  ASSERT_TRUE(call("plugin:updater|check"));

  updater.hold_installs(true);
  auto first = start("plugin:updater|download_and_install");
  // Makes sure that the first install is really under way; otherwise the second call might not
  // find it running.
  ASSERT_TRUE(updater.wait_until_holding(5s));
  // The limit holds across windows: main started the install and overlay is refused.
  EXPECT_EQ(call("plugin:updater|download_and_install", "overlay").error(), "an update is already being installed");
  // Set while the install is held, so that it fails once released. Released first, it could finish
  // before the failure was in place.
  updater.fail_installs("the package's signature is not valid: signed with another key");
  updater.hold_installs(false);
  const auto reply = first.recv_for(5s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->error(), "the package's signature is not valid: signed with another key");
  // A failed install is not counted.
  EXPECT_EQ(updater.installs(), 0);

  // The page updates with download_and_install; the separate steps are not offered.
  EXPECT_EQ(call("plugin:updater|download").error(), "plugin:updater|download is not available in this application");
  EXPECT_EQ(call("plugin:updater|install").error(), "plugin:updater|install is not available in this application");
}

TEST_F(ShellUpdaterTest, AnInstallStillRunningEndsWithTheShell) {
  updater.set_available(AvailableUpdate{"0.1.17", "0.1.16", std::nullopt, std::nullopt});
  ASSERT_TRUE(call("plugin:updater|check"));
  updater.hold_installs(true);
  auto pending = start("plugin:updater|download_and_install");
  ASSERT_TRUE(updater.wait_until_holding(5s));
  // The web views must let go of the operations before these are destroyed in the next step.
  // TearDown clears the pointer once more, which changes nothing.
  desk.web_views().set_shell_operations(nullptr);
  operations.reset();  // stops the install and waits for it
  const auto reply = pending.recv_for(5s);
  ASSERT_TRUE(reply);
  // The waiting page still gets an answer, an error, and is not left without one.
  EXPECT_EQ(reply->error(), "stopped");
  EXPECT_EQ(updater.installs(), 0);
}

TEST(ShellWithoutUpdater, UpdaterOperationsAreNotAvailable) {
  sim::SimDesktop desk;
  DeepLinks links{"orvalquin"};
  ShellOperations operations({.windows = desk.windows(),
                              .loop = desk.loop(),
                              .urls = desk.urls(),
                              .deep_links = links,
                              .app = {"Orvalquin", "0.1.16", "app.orvalquin.desktop"}});
  desk.web_views().configure(kUpdaterGrants);
  desk.web_views().set_shell_operations(&operations);
  auto rx = desk.web_views().invoke("plugin:updater|check", Json::object());
  desk.loop().pump();
  const auto reply = rx.recv_for(5s);
  ASSERT_TRUE(reply);
  // The key is granted, so it is the missing updater that makes the operation unavailable.
  EXPECT_EQ(reply->error(), "plugin:updater|check is not available in this application");
  // `operations` is a local declared after `desk` and is destroyed before it, so the pointer is
  // cleared here as TearDown does for the fixture.
  desk.web_views().set_shell_operations(nullptr);
}

}  // namespace
}  // namespace orvalquin::platform
