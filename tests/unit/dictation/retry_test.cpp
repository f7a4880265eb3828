// A failed transcription loses no speech: the recording is kept (one WAV in the
// data folder, private to the user), the overlay offers to try again, and "Try
// again" sends it through the whole pipeline into the application that was in
// front. Failures before anything was transcribed, cancels and prompt captures
// keep nothing.

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dictation/audio_wav.hpp"
#include "dictation/kept_recording.hpp"
#include "integration/dictation/dictation_rig.hpp"
#include "support/file_io.hpp"
#include "support/log.hpp"

namespace orvalquin::testing {
namespace {

namespace fs = std::filesystem;
using Trace = std::vector<std::string>;

// Differs from the editor's pid, so that a test can bring a second application to the front and
// see that no text lands there.
constexpr std::int32_t kBrowserPid = 502;

// The mask drops the file type bits: a regular file private to its owner has st_mode 0100600, and
// & 0777 leaves 0600. A path that cannot be examined gives 0, which never equals the 0600 the test
// expects.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// An unreadable file gives a marker instead of failing the test. sent_wav gives the same marker
// for an absent request, so two missing recordings would compare equal; the first test therefore
// asserts that the file exists before comparing.
std::string file_text(const fs::path& path) { return file_io::read_file(path).value_or("<none>"); }

// The WAV the backend received with the `n`th transcription request.
std::string sent_wav(const DictationRig& rig, std::size_t n) {
  // Requests count from 0 over the life of the rig, retries included: after one failed dictation
  // and one retry, 0 is the dictation and 1 the retry. The size check has to come before the
  // indexing.
  const auto requests = rig.backend.requests(kTranscribePath);
  if (requests.size() <= n || !requests[n].part("file")) return "<none>";
  return requests[n].part("file")->data;
}

// Each case gets its own rig, with the failure prepared before the dictation starts. Whatever the
// cause, the outcome must be the same: one retryable error as the last state, a private file
// holding the audio, no History row, and an engine that can record again.
TEST(FailedTranscription, KeepsTheRecordingAndOffersToTryAgain) {
  struct Case {
    const char* name;
    TranscribeEngine engine;
    std::vector<FakeReply> replies;
    // An empty string is a prefix of every message, so those cases check only that an error was
    // offered, not its wording.
    std::string message;  // how the error starts
    std::function<void(DictationRig&)> setup = {};
    // The token put in place when the engine asks for a refresh; without one, the helper thread
    // below ends at once.
    std::optional<std::string> refreshed = std::nullopt;
    std::chrono::milliseconds timeout = 10s;
  };
  // Shared between the reply that waits on it and the loop below that releases it.
  const auto held = std::make_shared<ReplyHold>();
  FakeReply broken = FakeReply::json(200, R"({"text":"never"})");
  // The status and body are those of a success, so only the broken connection can make this case
  // fail.
  broken.close_early = true;
  const Case cases[] = {
      {"server error",
       TranscribeEngine::Cloud,
       {FakeReply::json(500, R"({"error":"down"})")},
       "The server failed (500"},
      {"too many requests",
       TranscribeEngine::Cloud,
       {FakeReply::json(429, R"({"error":"slow down"})")},
       "The server is busy (429"},
      {"malformed reply", TranscribeEngine::Cloud, {FakeReply::text(200, "<html>gateway</html>")}, ""},
      {"connection lost", TranscribeEngine::Cloud, {broken}, ""},
      {"no answer in time",
       TranscribeEngine::Cloud,
       {FakeReply::json(200, R"({"text":"late"})").held(held)},
       "",
       {},
       std::nullopt,
       300ms},
      {"401 again after the refresh",
       TranscribeEngine::Cloud,
       {FakeReply::json(401, "{}"), FakeReply::json(401, "{}")},
       "Your session has expired. Sign in again.",
       {},
       "access-2"},
      {"on-device failure",
       TranscribeEngine::Local,
       {},
       "whisper broke",
       [](DictationRig& rig) {
         // Makes the on-device transcriber itself return an error; no backend request is involved.
         rig.local.transcript = std::unexpected(TranscribeError::other(Error("whisper broke")));
       }},
      {"on-device model missing",
       TranscribeEngine::Local,
       {},
       std::string(dictation::kSpeechModelMissing),
       [](DictationRig& rig) { rig.local.speech_model = false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RigOptions options;
    options.engine = c.engine;
    // Has to be set before the rig is built from these options. Only the held reply needs the
    // short limit; the other cases keep 10 s.
    options.timings.pipeline.transcription.request_timeout = c.timeout;
    DictationRig rig(options);
    for (const auto& reply : c.replies) rig.backend.enqueue(std::string(kTranscribePath), reply);
    if (c.setup) c.setup(rig);
    // The refresh is asked for while the test's own thread is busy with the dictation or waiting
    // in settle(), so the new token has to come from a second thread.
    std::thread ui([&] {
      if (c.refreshed && eventually([&] { return rig.saw("auth://refresh-needed"); }))
        rig.state->auth_token.replace(*c.refreshed);
    });
    rig.engine->start();
    rig.engine->set_pending_transform("email");
    rig.engine->stop();
    ASSERT_TRUE(rig.settle());
    ui.join();
    // Released only after settle() has returned, so the timeout case failed through its 300 ms
    // limit and not through an answer.
    for (const auto& reply : c.replies)
      if (reply.hold) reply.hold->release();  // the late answer may go now

    // The error stays with its offer: no `idle` follows it, and nothing went to History.
    const auto offers = rig.retryable_errors();
    // One dictation makes one offer, even in the 401 case, where two requests were refused.
    ASSERT_EQ(offers.size(), 1u) << fmt::format("{}", fmt::join(rig.errors(), " | "));
    EXPECT_TRUE(offers[0].starts_with(c.message)) << offers[0];
    EXPECT_EQ(rig.trace().back(), "state:error");
    EXPECT_TRUE(rig.history().empty());
    // The recording, as it was sent, readable by the user alone.
    ASSERT_TRUE(fs::exists(rig.kept_file()));
    EXPECT_EQ(mode_of(rig.kept_file()), 0600u);
    if (c.engine == TranscribeEngine::Cloud) {
      // An on-device dictation sends no request, so there is nothing to compare its file with.
      EXPECT_EQ(file_text(rig.kept_file()), sent_wav(rig, 0));
    }
    EXPECT_GT(fs::file_size(rig.kept_file()), audio_wav::kHeaderSize + 16000u);  // half a second at 16 kHz, 16-bit

    // The engine is free: the next press records.
    rig.engine->start();
    EXPECT_TRUE(rig.engine->recording());
    rig.engine->cancel();
  }
}

// The closing retry_last() matters beyond the file check: a recording can also be held in memory,
// and the refusal shows that neither place has one.
TEST(FailedTranscription, FailuresBeforeTranscribingAndCancelledOrCapturedDictationsKeepNothing) {
  struct Case {
    const char* name;
    std::function<void(DictationRig&)> setup;
    bool cancel;
  };
  const auto held = std::make_shared<ReplyHold>();
  const Case cases[] = {
      {"no access token", [](DictationRig& rig) { rig.state->auth_token.replace(std::nullopt); }, false},
      {"a prompt capture",
       [](DictationRig& rig) {
         // The transcription really fails with a 500, which would keep an ordinary dictation; only
         // the armed capture makes the difference.
         rig.state->prompt_capture_armed = true;
         rig.transcript("", 500);
       },
       false},
      {"cancelled while transcribing",
       [&held](DictationRig& rig) {
         // Held back so that the cancel comes while the request is in flight. A 500 that arrived
         // first would be an ordinary failure and keep the recording.
         rig.backend.enqueue(std::string(kTranscribePath), FakeReply::json(500, "{}").held(held));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DictationRig rig;
    c.setup(rig);
    rig.dictate();
    if (c.cancel) {
      // The request must have reached the backend before the cancel, or the case would cancel
      // something earlier than the transcription. The reply is let go only afterwards.
      ASSERT_TRUE(eventually([&] { return rig.backend.requests(kTranscribePath).size() == 1; }));
      rig.engine->cancel();
      held->release();
    }
    ASSERT_TRUE(rig.settle());
    EXPECT_TRUE(rig.retryable_errors().empty());
    EXPECT_EQ(rig.trace().back(), "state:idle");
    EXPECT_FALSE(fs::exists(rig.kept_file()));
    EXPECT_EQ(rig.engine->retry_last().error().message(), "There is no recording to try again.");
  }
}

TEST(TryAgain, SendsTheKeptRecordingThroughThePipelineIntoTheApplicationThatWasInFront) {
  DictationRig rig;
  // With cleanup on and a transform picked, the retry makes two AI calls, which is why two AI
  // replies are queued and the trace shows "state:cleaning" twice.
  rig.change_settings([](Settings& s) { s.ai_cleanup = true; });
  rig.transcript("", 503);
  rig.engine->start();
  rig.engine->set_pending_transform("formal");
  rig.engine->stop();
  ASSERT_TRUE(rig.settle());
  ASSERT_EQ(rig.retryable_errors().size(), 1u);
  // Read before the retry, because a successful one deletes the file.
  const std::string kept = file_text(rig.kept_file());

  // The user has moved on to another application by the time they click.
  rig.desk.add_app({.pid = kBrowserPid,
                    .bundle_id = "org.example.Browser",
                    .window_title = "search",
                    .focused = sim::SimElement{.role = "AXTextField", .value = ""}});
  rig.desk.set_frontmost(kBrowserPid);
  rig.transcript("hello again");
  rig.ai_reply("Hello again, cleaned.");
  rig.ai_reply("Dear team, hello again.");  // the transform picked while recording
  const auto from = rig.mark();
  ASSERT_TRUE(rig.engine->retry_last());
  ASSERT_TRUE(rig.settle());

  EXPECT_EQ(rig.trace(from), (Trace{"state:transcribing", "partial", "state:cleaning", "state:cleaning",
                                    "state:injecting", "final", "state:idle"}));
  EXPECT_EQ(sent_wav(rig, 1), kept);
  ASSERT_EQ(rig.backend.requests(kCleanupPath).size(), 2u);
  // The first cleanup request is the ordinary cleanup, the second the transform. Its action shows
  // that the choice made while recording was kept along with the audio.
  EXPECT_NE(rig.backend.requests(kCleanupPath)[1].body.find(R"("action":"formal")"), std::string::npos);
  EXPECT_EQ(rig.field(), "Dear team, hello again.");
  // The browser was in front when the retry began, yet its field stays empty: the target is the
  // application of the original dictation, as the bundle id in History also shows.
  EXPECT_EQ(rig.desk.focused(kBrowserPid)->value, "");
  const auto rows = rig.history();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].raw, "hello again");
  EXPECT_EQ(rows[0].app_bundle_id, kEditorBundle);
  EXPECT_GE(rows[0].duration_ms, 1000);
  // Transcribed at last: it is kept no more.
  EXPECT_FALSE(fs::exists(rig.kept_file()));
  EXPECT_EQ(rig.engine->retry_last().error().message(), "There is no recording to try again.");
}

// Four requests are made in order: 0 the first dictation, 1 its failed retry, 2 the second
// dictation, 3 its retry. The indexes given to sent_wav follow from this.
TEST(TryAgain, AFailedRetryKeepsTheRecordingAndANewerFailureReplacesIt) {
  DictationRig rig;
  rig.transcript("", 500);
  rig.dictate();
  ASSERT_TRUE(rig.settle());
  const std::string first = file_text(rig.kept_file());

  rig.transcript("", 502);
  ASSERT_TRUE(rig.engine->retry_last());
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(rig.retryable_errors().size(), 2u);
  EXPECT_EQ(file_text(rig.kept_file()), first);

  // Different audio, so that a replaced file can be told from the first one.
  rig.speak(2s);
  rig.transcript("", 500);
  rig.dictate();
  ASSERT_TRUE(rig.settle());
  const std::string second = file_text(rig.kept_file());
  EXPECT_NE(second, first);
  EXPECT_EQ(second, sent_wav(rig, 2));

  rig.transcript("the second one");
  ASSERT_TRUE(rig.engine->retry_last());
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(sent_wav(rig, 3), second);
  EXPECT_EQ(rig.field(), "The second one");
}

TEST(TryAgain, IsRefusedWhileADictationRuns) {
  DictationRig rig;
  rig.transcript("", 500);
  rig.dictate();
  ASSERT_TRUE(rig.settle());

  const std::string running = "Another dictation is running. Try again once it has finished.";
  rig.engine->start();
  EXPECT_EQ(rig.engine->retry_last().error().message(), running);
  // Cancelling this new recording must leave the kept one alone, since the retry below still needs
  // it.
  rig.engine->cancel();

  // A retry in flight is a dictation too; a press meanwhile is answered as for any other.
  const auto held = std::make_shared<ReplyHold>();
  rig.backend.enqueue(std::string(kTranscribePath), FakeReply::json(200, R"({"text":"at last"})").held(held));
  ASSERT_TRUE(rig.engine->retry_last());
  // One request from the failed dictation and one from the retry: at two, the retry is waiting on
  // its held reply.
  ASSERT_TRUE(eventually([&] { return rig.backend.requests(kTranscribePath).size() == 2; }));
  EXPECT_EQ(rig.engine->retry_last().error().message(), running);
  const auto from = rig.mark();
  rig.engine->start();
  EXPECT_FALSE(rig.engine->recording());
  EXPECT_TRUE(rig.saw("busy", from));
  held->release();
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(rig.field(), "At last");
  // Still two, so neither the refused retry nor the press sent anything.
  EXPECT_EQ(rig.backend.requests(kTranscribePath).size(), 2u);
}

// The obstacle is a directory with something in it, which a file can neither be renamed over nor
// take the place of after a plain remove. The failed save must only log a warning; the offer and
// the retry work as usual.
TEST(TryAgain, KeepsTheRecordingInMemoryWhenTheDiskRefusesIt) {
  DictationRig rig;
  // Something that is not a file stands where the recording would go.
  fs::create_directories(rig.kept_file() / "in-the-way");
  rig.transcript("", 500);
  log::Capture logs;
  rig.dictate();
  ASSERT_TRUE(rig.settle());
  ASSERT_EQ(rig.retryable_errors().size(), 1u);
  EXPECT_TRUE(logs.contains(log::Level::Warn, "could not keep the failed recording on disk"));

  rig.transcript("still here");
  ASSERT_TRUE(rig.engine->retry_last());
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(rig.field(), "Still here");
  // With no file to read back, the two uploads are compared instead: the copy in memory has to be
  // the same bytes.
  EXPECT_EQ(sent_wav(rig, 1), sent_wav(rig, 0));
}

// A new rig that has never dictated stands for the restarted application. It remembers no target,
// so the text goes to whatever is in front.
TEST(TryAgain, AfterARestartTheKeptFileGoesIntoTheApplicationInFront) {
  DictationRig rig;
  // 16000 samples at 16 kHz are one second, hence the 1000 ms expected in History, which can come
  // only from the file itself.
  const std::vector<float> second(16000, 0.2f);
  ASSERT_TRUE(kept_recording::save(rig.dir.path(), [&] {
    const auto wav = audio_wav::encode_mono16k(second).value();
    return std::string(wav.begin(), wav.end());
  }()));
  const std::string kept = file_text(rig.kept_file());
  rig.transcript("from before the restart");
  ASSERT_TRUE(rig.engine->retry_last());
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(sent_wav(rig, 0), kept);
  EXPECT_EQ(rig.field(), "From before the restart");
  ASSERT_EQ(rig.history().size(), 1u);
  EXPECT_EQ(rig.history()[0].duration_ms, 1000);
  EXPECT_FALSE(fs::exists(rig.kept_file()));

  // A file that is not a recording is not sent anywhere.
  ASSERT_TRUE(file_io::write_file_atomic(rig.kept_file(), "RIFF....WAVEjunk"));
  log::Capture logs;
  // A damaged file gets a different message from a missing one.
  EXPECT_EQ(rig.engine->retry_last().error().message(), "The kept recording could not be read.");
  EXPECT_TRUE(logs.contains(log::Level::Warn, "the kept recording cannot be read"));
  // The one request is the earlier successful retry; the damaged file was turned down before any
  // upload.
  EXPECT_EQ(rig.backend.requests(kTranscribePath).size(), 1u);
}

}  // namespace
}  // namespace orvalquin::testing
