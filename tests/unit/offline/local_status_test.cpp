// The status records, their JSON, the snapshots of each state, and deletion.

#include <limits>

#include "components_fixture.hpp"
#include "offline/file_digest.hpp"
#include "offline/local_status.hpp"
#include "platform/event_names.hpp"
#include "support/log.hpp"
#include "tar_archive.hpp"

namespace orvalquin::testing {
namespace {

using platform::Json;

// The dumped text is compared character by character, so a key out of order, a stray space or an
// unknown total left out instead of written as null fails its row.
TEST(LocalStatusJson, IsCompactWithTheStateFirstAndFieldsInOrder) {
  struct Case {
    std::variant<LocalModelStatus, LocalAiRuntimeStatus> status;
    const char* text;
  };
  const Case cases[] = {
      {LocalModelStatus{StatusNotDownloaded{}}, R"({"state":"notDownloaded"})"},
      {LocalModelStatus{StatusDownloading{1048576, std::nullopt, std::nullopt}},
       R"({"state":"downloading","bytesDone":1048576,"bytesTotal":null,"percent":null})"},
      {LocalModelStatus{StatusDownloading{50, 200, 25}},
       R"({"state":"downloading","bytesDone":50,"bytesTotal":200,"percent":25})"},
      {LocalModelStatus{StatusModelReady{536870912}}, R"({"state":"ready","sizeBytes":536870912})"},
      {LocalModelStatus{StatusFailed{"Cancelled"}}, R"({"state":"failed","message":"Cancelled"})"},
      {LocalAiRuntimeStatus{StatusNotInstalled{}}, R"({"state":"notInstalled"})"},
      {LocalAiRuntimeStatus{StatusRuntimeReady{"/usr/local/bin/llama-server", false}},
       R"({"state":"ready","path":"/usr/local/bin/llama-server","bundled":false})"},
      {LocalAiRuntimeStatus{StatusFailed{"tar extract failed: \"x\""}},
       R"({"state":"failed","message":"tar extract failed: \"x\""})"},
  };
  for (const auto& c : cases) {
    const std::string text = std::visit([](const auto& s) { return local_status::to_json(s).dump(); }, c.status);
    EXPECT_EQ(text, c.text);
  }
}

// The percentage is rounded down: 2 of 3 is 66.67 and gives 66. A total of zero gives 0 and must
// not be divided by. The last rows guard the top of the 64-bit range, where done * 100 would wrap
// around. kMax is odd, so kMax / 2 is just under half and gives 49, not 50.
TEST(LocalStatusJson, PercentIsCappedAndNeverOverflows) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t done;
    std::optional<std::uint64_t> total;
    std::optional<std::uint8_t> percent;
  };
  const Case cases[] = {
      {10, std::nullopt, std::nullopt},
      {0, 0, 0},
      {10, 0, 0},
      {1, 3, 33},
      {2, 3, 66},
      {3, 3, 100},
      {9, 3, 100},  // a body longer than announced
      {kMax / 2, kMax, 49},
      {kMax, kMax, 100},
      {kMax - 1, kMax, 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.done << "/" << (c.total ? std::to_string(*c.total) : "none"));
    EXPECT_EQ(local_status::percent(c.done, c.total), c.percent);
  }
}

class LocalComponentStatus : public ComponentsTest {};

// The steps go from the lowest precedence up: the disk alone, then a recorded failure over it,
// then a running download over both. Each step starts from the files and the state left by the one
// before, so their order matters.
TEST_F(LocalComponentStatus, ModelStatusFollowsTheStateThenTheDisk) {
  EXPECT_EQ(status(Component::SpeechModel), (Json{{"state", "notDownloaded"}}));

  // An empty file does not count as a model, nor does a folder at the model's path just below;
  // both read as not downloaded rather than ready with some size.
  put(speech_target(), "");
  EXPECT_EQ(status(Component::SpeechModel), (Json{{"state", "notDownloaded"}}));
  fs::remove(speech_target());
  fs::create_directories(speech_target());
  EXPECT_EQ(status(Component::SpeechModel), (Json{{"state", "notDownloaded"}}));
  fs::remove(speech_target());

  put(data("elsewhere.bin"), "1234567");
  fs::create_directories(data("models"));
  // The link is followed: the size reported is the 7 bytes of elsewhere.bin, not the length of the
  // link itself.
  fs::create_symlink(data("elsewhere.bin"), speech_target());
  EXPECT_EQ(status(Component::SpeechModel), (Json{{"state", "ready"}, {"sizeBytes", 7}}));

  // A failure stands over whatever lies on disk, until the next download starts.
  server_.serve("/speech.bin", FileReply::error(404));
  fs::remove(speech_target());
  ASSERT_FALSE(download(Component::SpeechModel).has_value());
  // Without the recorded failure this file would read as ready with 7 bytes, so the failed status
  // shows that the state is asked before the disk.
  put(speech_target(), "1234567");
  EXPECT_EQ(status(Component::SpeechModel), (Json{{"state", "failed"}, {"message", "HTTP 404 Not Found"}}));
  // The other model has a state of its own.
  EXPECT_EQ(status(Component::LanguageModel), (Json{{"state", "notDownloaded"}}));

  // While a download runs the status is "downloading", even with a target on disk.
  fs::remove(speech_target());
  // The transfer is held at 500 of 2000 bytes, which makes the expected figures exact: 500 * 100 /
  // 2000 = 25. Starting it also replaces the failure recorded above.
  auto running = start_held(Component::SpeechModel, "/speech.bin", FileReply::file(bytes(2000)), 500);
  put(speech_target(), "not yet");
  EXPECT_EQ(status(Component::SpeechModel),
            (Json{{"state", "downloading"}, {"bytesDone", 500}, {"bytesTotal", 2000}, {"percent", 25}}));
  // The release has to come before get(), which waits for the download to finish.
  server_.release();
  EXPECT_TRUE(running.get().has_value());
}

TEST_F(LocalComponentStatus, RuntimeStatusNamesTheProgramAndWhetherItIsOurs) {
  EXPECT_EQ(status(Component::Runtime), (Json{{"state", "notInstalled"}}));

  // The byte 0xFF can't occur in UTF-8, and JSON text must be UTF-8, so the reported path has
  // U+FFFD (EF BF BD) in its place. The path on disk keeps its raw byte.
  const fs::path odd = data_.path() / "bin\xff" / "llama-server";
  put(odd, "x");
  elsewhere_ = odd;
  const Json elsewhere = {
      {"state", "ready"}, {"path", (data_.path() / "bin\xEF\xBF\xBD" / "llama-server").string()}, {"bundled", false}};
  EXPECT_EQ(status(Component::Runtime), elsewhere);
  // Without the data folder the program elsewhere is still found.
  desk_.paths().set_data_dir(std::nullopt);
  EXPECT_EQ(status(Component::Runtime), elsewhere);
  desk_.paths().set_data_dir(data_.path());

  // A neighbouring folder whose name merely starts the same is not ours.
  put(data("runtime/llama-cpp-old/llama-server"), "x");
  elsewhere_ = data("runtime/llama-cpp-old/llama-server");
  EXPECT_EQ(status(Component::Runtime)["bundled"], false);

  // elsewhere_ still names the other program here, so this also shows that the application's own
  // runtime is preferred when both exist.
  put(runtime_program(), "x");
  EXPECT_EQ(status(Component::Runtime),
            (Json{{"state", "ready"}, {"path", runtime_program().string()}, {"bundled", true}}));

  server_.serve("/runtime.tar.gz", FileReply::error(404));
  // An installed runtime is refused before anything is fetched, so the folder must go for the
  // download to reach the 404. The program named by elsewhere_ is still there, yet the failure
  // hides it.
  fs::remove_all(data("runtime/llama-cpp"));
  ASSERT_FALSE(download(Component::Runtime).has_value());
  EXPECT_EQ(status(Component::Runtime), (Json{{"state", "failed"}, {"message", "HTTP 404 Not Found"}}));
}

class LocalComponentDelete : public ComponentsTest {};

TEST_F(LocalComponentDelete, RemovesTheComponentDropsItsCacheAndAnnouncesTheStatus) {
  struct Case {
    Component component;
    fs::path installed;  // a file of the installed component
    fs::path removed;    // what deletion takes away
    std::string_view event;
    Json after;
    // Points at a counter of the fixture. The language model and the runtime share
    // language_drops_, so the loop compares with the count taken just before each deletion instead
    // of a fixed number.
    std::atomic<int>* drops;
  };
  // The runtime row plants only a library but expects all of runtime/llama-cpp to go, so deletion
  // works by folder and does not depend on the program being there.
  const Case cases[] = {
      {Component::SpeechModel, speech_target(), speech_target(), events::kLocalModelStatus,
       Json{{"state", "notDownloaded"}}, &speech_drops_},
      {Component::LanguageModel, language_target(), language_target(), events::kLocalAiModelStatus,
       Json{{"state", "notDownloaded"}}, &language_drops_},
      {Component::Runtime, data("runtime/llama-cpp/lib/libggml.so"), data("runtime/llama-cpp"),
       events::kLocalAiRuntimeStatus, Json{{"state", "notInstalled"}}, &language_drops_},
  };
  for (const auto& c : cases) {
    for (const bool installed : {true, false}) {  // not installed is no error either
      SCOPED_TRACE(::testing::Message() << c.event << (installed ? " installed" : " absent"));
      if (installed) put(c.installed, "bytes");
      const int drops = *c.drops;
      ASSERT_TRUE(components().remove(desk_.platform(), c.component).has_value());
      EXPECT_FALSE(fs::exists(c.removed));
      EXPECT_EQ(*c.drops, drops + 1);
      EXPECT_EQ(events(c.event).back(), c.after);
    }
  }
  // A partial download beside the model is not deletion's business.
  put(speech_partial(), "half");
  ASSERT_TRUE(components().remove(desk_.platform(), Component::SpeechModel).has_value());
  EXPECT_TRUE(fs::exists(speech_partial()));
}

// Deletion touches the application's own folder alone. The status is worked out again afterwards,
// so it falls through to the program elsewhere and reads ready with bundled false, not
// notInstalled.
TEST_F(LocalComponentDelete, ARuntimeElsewhereIsLeftAndThenReported) {
  put(runtime_program(), "ours");
  put(data_ / "usr-bin/llama-server", "theirs");
  elsewhere_ = data_ / "usr-bin/llama-server";
  ASSERT_TRUE(components().remove(desk_.platform(), Component::Runtime).has_value());
  EXPECT_EQ(read_text(data_ / "usr-bin/llama-server"), "theirs");
  EXPECT_EQ(events(events::kLocalAiRuntimeStatus).back(),
            (Json{{"state", "ready"}, {"path", (data_ / "usr-bin/llama-server").string()}, {"bundled", false}}));
}

// Deletion succeeds but does not clear the recorded outcome of the last download, so the status
// still carries that download's message.
TEST_F(LocalComponentDelete, LeavesAFailureStanding) {
  server_.serve("/speech.bin", FileReply::error(404));
  ASSERT_FALSE(download(Component::SpeechModel).has_value());
  ASSERT_TRUE(components().remove(desk_.platform(), Component::SpeechModel).has_value());
  const Json failed = {{"state", "failed"}, {"message", "HTTP 404 Not Found"}};
  EXPECT_EQ(events(events::kLocalModelStatus).back(), failed);
  EXPECT_EQ(status(Component::SpeechModel), failed);
}

TEST_F(LocalComponentDelete, FailuresAreReportedAndChangeNothingElse) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected;
  };
  const Case cases[] = {
      {"no data folder", [&] { desk_.paths().set_data_dir(std::nullopt); }, "app data dir unavailable"},
      {"a folder where the model belongs", [&] { put(speech_target() / "inner", "x"); }, "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // Counted after arrange(), so the comparison below covers only what remove() itself sends.
    const auto events_before = desk_.web_views().events().size();
    const auto result = components().remove(desk_.platform(), Component::SpeechModel);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.expected);
    EXPECT_EQ(desk_.web_views().events().size(), events_before);
    EXPECT_EQ(speech_drops_, 0);
    // Puts back what the first row took away; the second row would otherwise fail for lack of a
    // data folder and never reach the folder in the model's place.
    desk_.paths().set_data_dir(data_.path());
  }
}

TEST_F(LocalComponentDelete, DuringADownloadTheDownloadGoesOnAndInstallsAgain) {
  struct Case {
    Component component;
    fs::path partial;
    std::string_view event;
    const char* path;
  };
  const Case cases[] = {
      {Component::SpeechModel, speech_partial(), events::kLocalModelStatus, "/speech.bin"},
      {Component::Runtime, runtime_partial(), events::kLocalAiRuntimeStatus, "/runtime.tar.gz"},
  };
  const std::string archive = tar_gz(
      {TarMember::dir("llama-b9444/"), TarMember::file("llama-b9444/llama-server", noise(3000), 0755)}, data_.path());
  const fs::path scratch = data_ / "archive";
  write_text(scratch, archive);
  // The digest has to match the archive, or the runtime row would end in an integrity failure
  // instead of an install. sha256_hex reads a file, hence the scratch copy.
  config_.sources.runtime.sha256 = file_digest::sha256_hex(scratch).value();

  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    put(runtime_program(), "");  // an unusable runtime: not installed, but there
    // Held after 40 bytes, the download is still under way, with its partial file on disk, when
    // remove() is called.
    auto running =
        start_held(c.component, c.path, FileReply::file(c.component == Component::Runtime ? archive : bytes(3000)), 40);

    ASSERT_TRUE(components().remove(desk_.platform(), c.component).has_value());
    // The running state outranks the disk, so the status is downloading even though the component
    // has just been deleted.
    EXPECT_EQ(events(c.event).back()["state"], "downloading");
    EXPECT_TRUE(fs::exists(c.partial));

    server_.release();
    EXPECT_TRUE(running.get().has_value());
    EXPECT_FALSE(fs::exists(c.partial));
  }
  EXPECT_EQ(read_text(speech_target()), bytes(3000));
  EXPECT_EQ(read_text(runtime_program()), noise(3000));
}

}  // namespace
}  // namespace orvalquin::testing
