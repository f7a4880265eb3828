// The download commands as the dispatcher runs them: a task whose call stays open
// until its download has ended, while other calls are answered meanwhile.

#include <gtest/gtest.h>

#include "commands/dispatch.hpp"
#include "unit/commands/command_calls.hpp"
#include "unit/offline/components_fixture.hpp"

namespace orvalquin::testing {
namespace {

using commands::bind_command;
using commands::Runs;

// Binds a download and a cancel command to the fixture's components and drives them through a
// dispatcher, against a test server that stalls in mid-file. Each test sends the download, waits
// until the server holds, and only then makes its next call, so the overlap does not depend on
// timing. The open call ends when the server releases the rest of the file or when the cancel
// stops the download.
class DownloadCommands : public ComponentsTest {
 protected:
  DownloadCommands() {
    dispatcher = commands::Dispatcher::create(
        desk_.platform(),
        commands::CommandTable({
            bind_command(
                "download_local_model", Runs::Task,
                [this](platform::Platform& app) { return components().download(app, Component::SpeechModel); }),
            bind_command("cancel_local_model_download", Runs::Main,
                         [this](platform::Platform&) { components().cancel(Component::SpeechModel); }),
        }));
    // The file is 3000 bytes and the server pauses after 1000, so the download stays unfinished
    // until release() or a cancel.
    FileReply reply = FileReply::file(bytes(3000));
    reply.hold_after = 1000;
    server_.serve("/speech.bin", std::move(reply));
    components();
  }

  std::shared_ptr<commands::Dispatcher> dispatcher;
};

TEST_F(DownloadCommands, ASecondDownloadIsRefusedAtOnceWhileTheFirstCallStaysOpen) {
  auto first = send_call(*dispatcher, "download_local_model", json::Json::object());
  ASSERT_TRUE(server_.wait_until_holding(std::chrono::seconds(10)));

  auto second = send_call(*dispatcher, "download_local_model", json::Json::object());
  EXPECT_EQ(second.answer(), "!Download already in progress");
  // No value means that the first call has had no reply yet: refusing the second did not end it.
  EXPECT_EQ(first.answer_now(), std::nullopt);

  server_.release();
  EXPECT_EQ(first.answer(), "null");
  // Progress reached the windows as events, never through the reply.
  EXPECT_FALSE(events("local-model://status").empty());
}

TEST_F(DownloadCommands, ACancelIsAnsweredAtOnceAndEndsTheRunningDownloadsCall) {
  auto running = send_call(*dispatcher, "download_local_model", json::Json::object());
  ASSERT_TRUE(server_.wait_until_holding(std::chrono::seconds(10)));
  EXPECT_EQ(send_call(*dispatcher, "cancel_local_model_download", json::Json::object()).answer(), "null");
  EXPECT_EQ(running.answer(), "!Cancelled");
}

}  // namespace
}  // namespace orvalquin::testing
