// Downloading the two models: streaming into the partial file, the checks before
// the rename, the refusals, cancellation and the status events along the way.

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "components_fixture.hpp"
#include "offline/file_digest.hpp"
#include "platform/event_names.hpp"
#include "support/log.hpp"

namespace orvalquin::testing {
namespace {

using platform::Json;

constexpr std::string_view kSpeechEvent = events::kLocalModelStatus;

// A clock that moves a fixed step every time it is read: the progress pacing
// then depends only on how many chunks arrived, not on how fast.
class SteppingClock final : public platform::Clock {
 public:
  explicit SteppingClock(std::chrono::milliseconds step) : step_(step) {}
  // The first reading is the epoch itself and the nth is (n - 1) steps later; with a 30 ms step
  // the readings are 0, 30, 60 and so on.
  [[nodiscard]] platform::MonoTime now() const override { return platform::MonoTime{} + step_ * reads_++; }
  [[nodiscard]] time::UtcTime utc_now() const override { return time::utc_now(); }

 private:
  std::chrono::milliseconds step_;
  // Mutable because now() is const, and atomic so that readings from different threads each get
  // their own step.
  mutable std::atomic<int> reads_{0};
};

// A loopback port nobody listens on.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port field is still zero from the initialisation, which asks the kernel to pick a free
  // port.
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  // The chosen port has to be read back before the socket is closed. Without a call to listen, a
  // connection to it is refused.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

class LocalComponentDownload : public ComponentsTest {};

// Runs the same 3000-byte transfer twice, held at 1000 bytes, to show that an unannounced length
// gives null for total and percent, while state and byte count are reported as usual.
TEST_F(LocalComponentDownload, ReportsTheTransferWithAndWithoutAnnouncedLength) {
  struct Case {
    const char* name;
    bool announce_length;
    Json total;
    Json percent_at_hold;
  };
  // The percentage is rounded down: 1000 of 3000 bytes is 33.3, reported as 33.
  const Case cases[] = {
      {"with Content-Length", true, 3000, 33},
      {"without Content-Length", false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case leaves an installed model behind, and a download over it would be refused.
    fs::remove_all(data("models"));
    components_.reset();
    // desk_ keeps its events across cases, so the count so far marks where this case's events
    // begin.
    const auto earlier = events(kSpeechEvent).size();
    FileReply reply = FileReply::file(bytes(3000));
    reply.announce_length = c.announce_length;
    auto running = start_held(Component::SpeechModel, "/speech.bin", reply, 1000);
    const Json during = {
        {"state", "downloading"}, {"bytesDone", 1000}, {"bytesTotal", c.total}, {"percent", c.percent_at_hold}};
    EXPECT_EQ(status(Component::SpeechModel), during);

    // Must come before running.get(): the server still holds 2000 bytes, and waiting first would
    // end in the stall timeout.
    server_.release();
    ASSERT_TRUE(running.get().has_value());
    EXPECT_EQ(read_text(speech_target()), bytes(3000));
    EXPECT_FALSE(fs::exists(speech_partial()));
    EXPECT_EQ(status(Component::SpeechModel), (Json{{"state", "ready"}, {"sizeBytes", 3000}}));

    const auto all = events(kSpeechEvent);
    const std::vector<Json> sent(all.begin() + static_cast<std::ptrdiff_t>(earlier), all.end());
    // One event for the head and one for the end is the least there can be; the assertion also
    // guards front() and back() below.
    ASSERT_GE(sent.size(), 2u);
    // The first event follows the head: nothing written yet, the total as announced.
    EXPECT_EQ(sent.front(), (Json{{"state", "downloading"},
                                  {"bytesDone", 0},
                                  {"bytesTotal", c.total},
                                  {"percent", c.total.is_null() ? Json(nullptr) : Json(0)}}));
    // How many progress events fall in between depends on timing, so just their total is checked.
    for (const auto& e : sent) {
      if (e["state"] == "downloading") {
        EXPECT_EQ(e["bytesTotal"], c.total);
      }
    }
    EXPECT_EQ(sent.back(), (Json{{"state", "ready"}, {"sizeBytes", 3000}}));
  }
}

// Runs both models through one success path and ties each to its own target, log lines and cache
// hook.
TEST_F(LocalComponentDownload, EachModelLandsAtItsTargetWithItsLogLinesAndCacheDrop) {
  struct Case {
    Component component;
    const char* path;
    fs::path target;
    // Both lines are format strings: the first takes the URL, the second the size in bytes and the
    // target path. They are chosen at run time, hence fmt::runtime below.
    const char* first_line;
    const char* second_line;
    std::atomic<int>* drops;
  };
  const Case cases[] = {
      {Component::SpeechModel, "/speech.bin", speech_target(), local_components::kSpeechFetchLine,
       local_components::kSpeechDoneLine, &speech_drops_},
      {Component::LanguageModel, "/language.gguf", language_target(), local_components::kLanguageFetchLine,
       local_components::kLanguageDoneLine, &language_drops_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    server_.serve(c.path, FileReply::file(bytes(1500, 'k')));
    // A new capture for each case keeps the previous model's lines from satisfying this one's
    // checks.
    log::Capture capture;
    const int drops_before = *c.drops;
    ASSERT_TRUE(download(c.component).has_value());
    EXPECT_EQ(read_text(c.target), bytes(1500, 'k'));
    EXPECT_EQ(*c.drops, drops_before + 1);
    EXPECT_TRUE(capture.contains(log::Level::Info, fmt::format(fmt::runtime(c.first_line), server_.url(c.path))));
    EXPECT_TRUE(capture.contains(log::Level::Info, fmt::format(fmt::runtime(c.second_line), 1500, c.target.string())));
  }
  // The totals after both downloads show that neither model's download dropped the other's cache.
  EXPECT_EQ(speech_drops_, 1);
  EXPECT_EQ(language_drops_, 1);
}

// Covers failures where no body is accepted: two HTTP error statuses, a refused connection and a
// URL scheme the client does not take. The last two both surface with the "connect: " prefix.
TEST_F(LocalComponentDownload, FailuresBeforeTheBodyAreReportedAndLeaveNoFiles) {
  struct Case {
    const char* name;
    std::string url;
    std::string expected;  // a prefix of the message
  };
  server_.serve("/gone.bin", FileReply::error(404));
  server_.serve("/broken.bin", FileReply::error(503));
  const Case cases[] = {
      {"404", server_.url("/gone.bin"), "HTTP 404 Not Found"},
      {"503", server_.url("/broken.bin"), "HTTP 503 Service Unavailable"},
      {"nobody listening", fmt::format("http://127.0.0.1:{}/speech.bin", closed_port()), "connect: "},
      {"scheme not allowed", "file:///etc/passwd", "connect: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config_.sources.speech_model.url = c.url;
    // The old object was built with the previous URL; dropping it makes download() build one with
    // the new URL.
    components_.reset();
    const auto result = download(Component::SpeechModel);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message().starts_with(c.expected)) << result.error().message();
    EXPECT_FALSE(fs::exists(speech_partial()));
    EXPECT_FALSE(fs::exists(speech_target()));
    // The returned error, the polled status and the last event must carry the same message, so the
    // expected JSON is made from the result itself.
    const Json failed = {{"state", "failed"}, {"message", result.error().message()}};
    EXPECT_EQ(status(Component::SpeechModel), failed);
    EXPECT_EQ(events(kSpeechEvent).back(), failed);
  }
  // The cache hook belongs to a successful install, so four failures leave the count at zero.
  EXPECT_EQ(speech_drops_, 0);
}

TEST_F(LocalComponentDownload, FollowsRedirects) {
  for (const int code : {301, 302, 307, 308}) {
    SCOPED_TRACE(code);
    // Each pass installs the model, which would make the next pass end in a refusal before any
    // redirect was followed.
    fs::remove_all(data("models"));
    server_.serve("/moved", FileReply::redirect(server_.url("/speech.bin"), code));
    server_.serve("/speech.bin", FileReply::file(bytes(1200)));
    config_.sources.speech_model.url = server_.url("/moved");
    components_.reset();
    ASSERT_TRUE(download(Component::SpeechModel).has_value());
    EXPECT_EQ(read_text(speech_target()), bytes(1200));
  }
}

TEST_F(LocalComponentDownload, SizeFloorIsInclusive) {
  struct Case {
    Component component;
    std::size_t size;
    std::optional<std::string> error;
  };
  // The floor is 1000 bytes: 1000 passes and 999 fails. The failing size is tried on both models,
  // as each has its own source entry.
  const Case cases[] = {
      {Component::SpeechModel, kModelFloor, std::nullopt},
      {Component::SpeechModel, kModelFloor - 1, "Downloaded file is too small (999 bytes)"},
      {Component::LanguageModel, kModelFloor - 1, "Downloaded file is too small (999 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    fs::remove_all(data("models"));
    components_.reset();
    // Both paths serve the same size, so a case needs to name just its component.
    server_.serve("/speech.bin", FileReply::file(bytes(c.size)));
    server_.serve("/language.gguf", FileReply::file(bytes(c.size)));
    const auto result = download(c.component);
    const fs::path target = c.component == Component::SpeechModel ? speech_target() : language_target();
    // Holds for either outcome: success renames the partial file to the target, and a file under
    // the floor is deleted.
    EXPECT_FALSE(fs::exists(fs::path(target.string() + ".partial")));
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), *c.error);
      EXPECT_FALSE(fs::exists(target));
    } else {
      EXPECT_TRUE(result.has_value());
      EXPECT_EQ(fs::file_size(target), c.size);
    }
  }
}

// A server that sends more than the component can be (a wrong file, or one
// that never ends) is stopped before it fills the disk, whatever it announced.
TEST_F(LocalComponentDownload, ABodyPastTheCeilingIsStoppedAndRemoved) {
  constexpr std::uint64_t kCeiling = 4000;
  struct Case {
    const char* name;
    std::size_t size;
    bool announce_length;
    std::optional<std::string> error;
  };
  // With a ceiling of 4000, a body of exactly 4000 is installed. An announced 4001 is refused on
  // the announcement, with that figure in the message. The third body has 12000 bytes and no
  // length, so it can be caught only by counting, and its message names just the limit.
  const Case cases[] = {
      {"at the ceiling", kCeiling, true, std::nullopt},
      {"announced past it", kCeiling + 1, true,
       "Download larger than expected (4001 bytes announced, at most 4000 allowed)"},
      {"no length, sent past it", 3 * kCeiling, false, "Download larger than expected (more than 4000 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data("models"));
    config_.sources.speech_model.size_ceiling = kCeiling;
    components_.reset();
    FileReply reply = FileReply::file(bytes(c.size));
    reply.announce_length = c.announce_length;
    // In 1000-byte pieces the fifth one crosses the ceiling, so the unannounced body goes over in
    // mid-stream with more still to come.
    reply.piece_size = 1000;
    server_.serve("/speech.bin", reply);
    const auto result = download(Component::SpeechModel);
    EXPECT_FALSE(fs::exists(speech_partial()));
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), *c.error);
      EXPECT_FALSE(fs::exists(speech_target()));
      // The count stays within the ceiling even after an overrun, so the data that would cross it
      // is not added to done.
      EXPECT_LE(bytes_done(Component::SpeechModel), kCeiling);
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().message();
      EXPECT_EQ(fs::file_size(speech_target()), c.size);
    }
  }
}

// The 2000-byte body is well over the size floor, so the digest decides both outcomes: a mismatch
// removes the partial and installs nothing, and the same body with its own digest goes through.
TEST_F(LocalComponentDownload, ChecksAConfiguredDigestBeforeInstalling) {
  const std::string body = bytes(2000);
  server_.serve("/speech.bin", FileReply::file(body));
  // Written beside the models folder, not at the target, so that it cannot pass for an installed
  // model.
  const fs::path sample = data_ / "sample";
  write_text(sample, body);
  const std::string good = file_digest::sha256_hex(sample).value();

  config_.sources.speech_model.sha256 = std::string(64, '0');
  auto result = download(Component::SpeechModel);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message().starts_with("Downloaded model failed its integrity check"))
      << result.error().message();
  EXPECT_FALSE(fs::exists(speech_partial()));
  EXPECT_FALSE(fs::exists(speech_target()));

  config_.sources.speech_model.sha256 = good;
  // The digest is part of the configuration the object was built from, so the new value needs a
  // new object.
  components_.reset();
  ASSERT_TRUE(download(Component::SpeechModel).has_value());
  EXPECT_EQ(read_text(speech_target()), body);
}

// Follows the cancel flag through its whole life: not set while idle, set during a transfer,
// cleared when the task ends. A flag left standing would stop the next download as well.
TEST_F(LocalComponentDownload, CancelEndsTheTransferRemovesThePartialAndStaysFailedUntilTheNextDownload) {
  {
    log::Capture idle;
    components().cancel(Component::SpeechModel);  // nothing runs: no effect, no line
    EXPECT_TRUE(idle.messages().empty());
    EXPECT_FALSE(components().state(Component::SpeechModel).cancel);
  }

  // The server is not released in this test. With 4000 bytes still held back, the transfer has to
  // end through the cancellation and not by reaching the end of the body.
  auto running = start_held(Component::SpeechModel, "/speech.bin", FileReply::file(bytes(5000)), 1000);
  EXPECT_TRUE(fs::exists(speech_partial()));

  log::Capture capture;
  components().cancel(Component::SpeechModel);
  components().cancel(Component::SpeechModel);  // a second request is the same request
  const auto result = running.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "Cancelled");
  EXPECT_FALSE(fs::exists(speech_partial()));
  EXPECT_FALSE(fs::exists(speech_target()));
  EXPECT_TRUE(capture.contains(log::Level::Info, local_components::kSpeechCancelLine));
  // A cancellation is reported as a failure with its own message; there is no separate state for
  // it.
  const Json cancelled = {{"state", "failed"}, {"message", "Cancelled"}};
  EXPECT_EQ(status(Component::SpeechModel), cancelled);
  EXPECT_EQ(events(kSpeechEvent).back(), cancelled);
  EXPECT_FALSE(components().state(Component::SpeechModel).cancel);

  // Replaces the held reply with one that runs through. No reset is made here, so the same object
  // must recover from the cancelled state by itself.
  server_.serve("/speech.bin", FileReply::file(bytes(1000)));
  ASSERT_TRUE(download(Component::SpeechModel).has_value());
  EXPECT_EQ(status(Component::SpeechModel), (Json{{"state", "ready"}, {"sizeBytes", 1000}}));
}

// The first transfer is held at 1000 bytes, so the second request is certain to meet a running
// one.
TEST_F(LocalComponentDownload, ASecondRequestWhileOneRunsIsRefusedAndChangesNothing) {
  auto running = start_held(Component::SpeechModel, "/speech.bin", FileReply::file(bytes(3000)), 1000);
  const auto events_before = events(kSpeechEvent).size();

  const auto second = download(Component::SpeechModel);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "Download already in progress");
  // No event is sent for the refusal; a failed event here would make the running transfer look
  // broken.
  EXPECT_EQ(events(kSpeechEvent).size(), events_before);
  const auto state = components().state(Component::SpeechModel);
  EXPECT_TRUE(state.active);
  // The refused request must not reset the running transfer's counter or its active mark.
  EXPECT_EQ(state.done, 1000u);
  // The refusal comes before any network access, so the server has seen the first request alone.
  EXPECT_EQ(server_.requested().size(), 1u);

  server_.release();
  EXPECT_TRUE(running.get().has_value());
  EXPECT_EQ(read_text(speech_target()), bytes(3000));
}

TEST_F(LocalComponentDownload, AnInstalledModelIsRefusedButAnEmptyFileIsReplaced) {
  // Eleven bytes are far below the 1000-byte floor, yet the file counts as installed: the floor
  // applies to downloads, while a file already in place just has to be non-empty.
  put(speech_target(), "model bytes");
  auto refused = download(Component::SpeechModel);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Model already downloaded");
  EXPECT_TRUE(server_.requested().empty());
  EXPECT_TRUE(events(kSpeechEvent).empty());
  // The refusal goes to the caller and is not stored, so it does not turn an installed model's
  // state into a failure.
  EXPECT_FALSE(components().state(Component::SpeechModel).error.has_value());

  // The same object is used again, so the target must be looked at on each call and not remembered
  // from the earlier refusal.
  put(speech_target(), "");
  server_.serve("/speech.bin", FileReply::file(bytes(1100)));
  ASSERT_TRUE(download(Component::SpeechModel).has_value());
  EXPECT_EQ(read_text(speech_target()), bytes(1100));
}

// Unlike a cancellation or a failed size or digest check, a broken connection leaves the partial
// on disk. The next attempt starts over from the beginning and does not resume from it.
TEST_F(LocalComponentDownload, ABrokenTransferKeepsItsPartialForTheNextAttemptToRemove) {
  struct Case {
    const char* name;
    FileReply reply;
    std::string expected;  // a prefix of the message
    // Short only where the silence is the point: elsewhere a loaded machine's
    // pause must not read as a stalled transfer.
    std::chrono::milliseconds stall_timeout;
  };
  // Both replies stop after 1000 of 3000 bytes. One closes the connection, which gives the 2000
  // missing bytes in the message; the other keeps it open and silent, so the stall timeout has to
  // end it.
  FileReply abrupt = FileReply::file(bytes(3000));
  abrupt.close_after = 1000;
  FileReply stalled = FileReply::file(bytes(3000));
  stalled.hold_after = 1000;
  const Case cases[] = {
      {"closed mid-body", abrupt, "stream: transfer closed with 2000 bytes remaining", std::chrono::seconds(10)},
      {"silent mid-body", stalled, "stream: no data received for 200 ms", std::chrono::milliseconds(200)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config_.timings.stall_timeout = c.stall_timeout;
    components_.reset();
    server_.serve("/speech.bin", c.reply);
    const auto result = download(Component::SpeechModel);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message().starts_with(c.expected)) << result.error().message();
    // What stays behind is exactly what arrived before the break, with nothing lost or padded.
    EXPECT_EQ(read_text(speech_partial()), bytes(1000));
    EXPECT_FALSE(fs::exists(speech_target()));

    // Starts as true so that the check below fails if the callback does not run. It is atomic
    // because the server may call back on another thread.
    std::atomic<bool> partial_at_request{true};
    // The different seed makes the new content differ from the old partial, so any leftover bytes
    // would show in the final comparison.
    FileReply good = FileReply::file(bytes(1000, 'z'));
    // Looks at the disk while the request is being handled, which proves that the old partial is
    // removed before the new transfer is asked for and not just overwritten later.
    good.on_request = [&] { partial_at_request = fs::exists(speech_partial()); };
    server_.serve("/speech.bin", good);
    ASSERT_TRUE(download(Component::SpeechModel).has_value());
    EXPECT_FALSE(partial_at_request);
    EXPECT_EQ(read_text(speech_target()), bytes(1000, 'z'));
    // Clears the way for the next case, which would otherwise be refused because a model is
    // installed.
    fs::remove(speech_target());
  }
}

TEST_F(LocalComponentDownload, ProgressEventsComeAtMostEveryInterval) {
  constexpr std::size_t kPiece = 1000;
  constexpr std::size_t kPieces = 12;
  // Against the 100 ms interval, three steps make 90 ms, which is too soon, and four make 120 ms,
  // so an event falls due on every fourth chunk.
  const SteppingClock clock(std::chrono::milliseconds(30));
  config_.clock = &clock;
  FileReply paced = FileReply::file(bytes(kPiece * kPieces));
  paced.piece_size = kPiece;
  // One piece at a time, each sent once the previous one is written: one chunk,
  // one clock reading (30 ms) each.
  paced.before_piece = [this](std::size_t sent) {
    // Holds the server back until the client has counted everything sent so far. Otherwise several
    // pieces could arrive as one chunk and use up a single clock reading, and the expected
    // positions would shift.
    ASSERT_TRUE(eventually([&] { return bytes_done(Component::SpeechModel) == sent; }));
  };
  server_.serve("/speech.bin", paced);
  // The piece callback reads components_ through bytes_done(), which does not build it, so the
  // object must exist before the server starts sending.
  components();
  ASSERT_TRUE(download(Component::SpeechModel).has_value());

  std::vector<std::uint64_t> progress;
  for (const auto& e : events(kSpeechEvent))
    if (e["state"] == "downloading") progress.push_back(e["bytesDone"].get<std::uint64_t>());
  // The head's event, then one every fourth chunk (120 ms apart): never two
  // within 100 ms.
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{0, 4000, 8000, 12000}));
  EXPECT_EQ(events(kSpeechEvent).back(), (Json{{"state", "ready"}, {"sizeBytes", 12000}}));
}

// Throws from the cache hook to show that an exception inside the task becomes an ordinary error
// result and does not reach the caller.
TEST_F(LocalComponentDownload, ATaskThatEndsAbnormallyIsReportedAndTheNextDownloadCanStart) {
  int calls = 0;
  config_.hooks.invalidate_speech_cache = [&calls] {
    // Only the first call throws; the later ones just count.
    if (++calls == 1) throw std::runtime_error("boom");
  };
  // Exactly the size floor, so the download passes its size check and gets as far as the hook.
  server_.serve("/speech.bin", FileReply::file(bytes(1000)));
  const auto result = download(Component::SpeechModel);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "Download task panicked: boom");
  const Json failed = {{"state", "failed"}, {"message", "Download task panicked: boom"}};
  EXPECT_EQ(status(Component::SpeechModel), failed);
  // The active mark must be cleared on this path too, or later requests would be refused as
  // already in progress.
  EXPECT_FALSE(components().state(Component::SpeechModel).active);

  // The removal calls the same hook, which is why the final count is three and not two.
  ASSERT_TRUE(components().remove(desk_.platform(), Component::SpeechModel).has_value());
  EXPECT_TRUE(download(Component::SpeechModel).has_value());
  EXPECT_EQ(calls, 3);  // the crash, the deletion, the second download
}

TEST_F(LocalComponentDownload, WithoutADataDirectoryTheResolverErrorIsTheAnswer) {
  // With no directory set, the path lookup fails before there is a place to write to.
  desk_.paths().set_data_dir(std::nullopt);
  server_.serve("/speech.bin", FileReply::file(bytes(1000)));
  const auto result = download(Component::SpeechModel);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "app data dir unavailable");
  // The served file is not requested, so the directory is resolved before any network access.
  EXPECT_TRUE(server_.requested().empty());
  // The error is kept in the state even though the status JSON below does not show it.
  EXPECT_EQ(components().state(Component::SpeechModel).error, "app data dir unavailable");
  // Without the folder there is nothing to show but "not downloaded".
  EXPECT_EQ(status(Component::SpeechModel), (Json{{"state", "notDownloaded"}}));
}

}  // namespace
}  // namespace orvalquin::testing
