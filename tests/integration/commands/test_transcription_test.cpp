// test_transcription on the simulated desktop: a short recording from the
// scripted microphone, one request to the fake hosted backend, and the reply.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "integration/commands/command_rig.hpp"
#include "platform/event_names.hpp"
#include "speech/wav_reader.hpp"

namespace orvalquin::testing {
namespace {

// Puts the quick transcription test through its stages in order: the sign-in check, the recording,
// the request and the reading of the reply. Each run goes through one helper with a recording time
// of 20 ms, so the tests stay short, and a generous request timeout. A test scripts the microphone
// and the settings and queues a reply beforehand, then compares the returned text or error with
// the requests the backend recorded.
commands::TestTranscriptionTimings quick() {
  commands::TestTranscriptionTimings t;
  t.recording = 20ms;
  t.transcription.request_timeout = 10s;
  return t;
}

Result<std::string> run(CommandRig& rig) {
  return commands::test_transcription(rig.desk.platform(), *rig.state, quick());
}

// With json set to false the body goes out as plain text, as when a gateway answers with its own
// error page.
void transcript_reply(CommandRig& rig, int status, std::string body, bool json = true) {
  rig.backend.enqueue(std::string(kTranscribePath),
                      json ? FakeReply::json(status, std::move(body)) : FakeReply::text(status, std::move(body)));
}

TEST(TestTranscription, RecordsAndSendsOneRequestWithoutAPreflightToken) {
  CommandRig rig;
  rig.speak(500ms);
  rig.change_settings([](Settings& s) {
    s.language = "de";
    s.custom_vocabulary = {" Orvalquin", "Kubernetes "};
    // The local engine is chosen on purpose: if the test respected it, no request would arrive and
    // the count below would fail.
    s.transcribe_engine = TranscribeEngine::Local;  // the test always asks the hosted backend
  });
  transcript_reply(rig, 200, R"({"text":"  hallo welt \n","language":"de"})");
  auto transcript = run(rig);
  ASSERT_TRUE(transcript) << transcript.error().to_string();
  // The spaces and the line break around the transcript are trimmed before it is returned.
  EXPECT_EQ(*transcript, "hallo welt");

  const auto requests = rig.backend.requests();
  ASSERT_EQ(requests.size(), 1U);
  const RecordedRequest& r = requests[0];
  EXPECT_EQ(r.path, kTranscribePath);
  EXPECT_EQ(r.header("authorization"), "Bearer " + std::string(kToken));
  // The rejected alternative would be a header with this name; the bearer token alone authorises
  // the request.
  EXPECT_FALSE(r.header("x-preflight-token"));
  EXPECT_EQ(r.part_names(),
            (std::vector<std::string>{"model", "response_format", "temperature", "file", "language", "prompt"}));
  EXPECT_EQ(r.part("model")->data, "whisper-large-v3-turbo");
  EXPECT_EQ(r.part("response_format")->data, "verbose_json");
  EXPECT_EQ(r.part("temperature")->data, "0");
  EXPECT_EQ(r.part("language")->data, "de");
  // The words are joined with a comma and a space but not trimmed, so the leading space of the
  // first and the trailing space of the last survive.
  EXPECT_EQ(r.part("prompt")->data, " Orvalquin, Kubernetes ");
  const RecordedPart* file = r.part("file");
  EXPECT_EQ(file->filename, "audio.wav");
  EXPECT_EQ(file->content_type, "audio/wav");
  auto wav = wav_reader::Reader::open(file->data);
  ASSERT_TRUE(wav) << wav.error().to_string();
  EXPECT_EQ(wav->spec().sample_rate, 16000U);
  EXPECT_EQ(wav->spec().channels, 1U);
  EXPECT_EQ(wav->spec().bits_per_sample, 16U);
  // 500 ms at 16,000 samples per second are 8,000 samples; the 400 either way allow for 25 ms. The
  // length follows the scripted sound and not the 20 ms of recording time.
  EXPECT_NEAR(static_cast<double>(wav->sample_count()), 8000.0, 400.0);

  // Nothing of the dictation's: no dictation events, no history; the main
  // window alone hears the microphone's level while the test records.
  const auto events = rig.desk.web_views().events();
  ASSERT_FALSE(events.empty());
  for (const auto& event : events) {
    EXPECT_EQ(event.target, "main");
    EXPECT_EQ(event.name, events::kQuickTestLevel);
  }
  EXPECT_NEAR(events.back().payload["rmsLevel"].get<double>(), 0.2, 0.001);
  // The history stays empty although a transcript came back.
  EXPECT_TRUE(rig.db->list(10)->empty());
}

TEST(TestTranscription, TheLanguageAndVocabularyPartsFollowTheSettings) {
  struct Case {
    std::string language;
    std::vector<std::string> vocabulary;
    std::vector<std::string> parts;
  };
  // "auto" leaves the language part out, whereas an empty language is sent as an empty part. The
  // prompt part appears once the vocabulary has a word.
  const std::vector<Case> cases = {
      {"auto", {}, {"model", "response_format", "temperature", "file"}},
      {"", {}, {"model", "response_format", "temperature", "file", "language"}},
      {"auto", {"one"}, {"model", "response_format", "temperature", "file", "prompt"}},
  };
  CommandRig rig;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    rig.speak(100ms);
    rig.change_settings([&](Settings& s) {
      s.language = c.language;
      s.custom_vocabulary = c.vocabulary;
    });
    transcript_reply(rig, 200, R"({"text":"ok"})");
    ASSERT_TRUE(run(rig));
    const auto requests = rig.backend.take_requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].part_names(), c.parts);
    // Applies to the case with the empty language; the "auto" cases have no such part, and the
    // list of names above has already confirmed that.
    if (const auto* language = requests[0].part("language")) {
      EXPECT_EQ(language->data, "");
    }
  }
}

TEST(TestTranscription, EveryFailureHasItsMessage) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    bool json;
    std::string error;  // or the start of it
  };
  // Replies with an error status are worded by that status, whether or not the body is JSON or has
  // a message. A 200 reply without "text" counts as unreadable.
  const std::vector<Case> cases = {
      {"2xx without text", 200, R"({"transcript":"x"})", true, "The server's reply could not be read. Try again."},
      {"expired session", 401, R"({"error":{"message":"jwt expired"}})", true,
       "Your session has expired. Sign in again."},
      {"error with a message", 400, R"({"error":{"message":"audio too short"}})", true,
       "The server refused the request (400 Bad Request)."},
      {"error without a message", 400, R"({"error":{}})", true, "The server refused the request (400 Bad Request)."},
      {"plain-text error", 502, "upstream down", false, "The server failed (502 Bad Gateway). Try again in a moment."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRig rig;
    transcript_reply(rig, c.status, c.body, c.json);
    auto transcript = run(rig);
    ASSERT_FALSE(transcript);
    EXPECT_TRUE(transcript.error().message().starts_with(c.error)) << transcript.error().message();
    EXPECT_EQ(rig.backend.requests().size(), 1U);  // never a second request, not even after a 401
  }
}

TEST(TestTranscription, FailsBeforeTheRequestWithoutTokenOrRecording) {
  {
    CommandRig rig;
    rig.state->auth_token.replace(std::nullopt);
    rig.desk.audio().remove_device("mic");  // a recording would fail otherwise
    EXPECT_EQ(run(rig).error().message(), "Not signed in");
  }
  {
    CommandRig rig;
    // The chosen microphone does not exist. The recording fails instead of falling back to the
    // device that is there.
    rig.change_settings([](Settings& s) { s.microphone = "USB Headset"; });
    auto transcript = run(rig);
    ASSERT_FALSE(transcript);
    EXPECT_EQ(transcript.error().message(), commands::kMicrophoneFailed);
    // Two links: the message for the user and the cause beneath it, which must not be lost on the
    // way.
    EXPECT_EQ(transcript.error().chain().size(), 2u) << transcript.error().to_string();
    EXPECT_TRUE(rig.backend.requests().empty());
  }
  {
    CommandRig rig;
    // The device opens but yields no sound data, which gets a different message from a microphone
    // that fails, and an empty recording is not sent.
    rig.speak(0ms);  // the microphone delivers nothing
    EXPECT_EQ(run(rig).error().message(), commands::kMicrophoneSilent);
    EXPECT_TRUE(rig.backend.requests().empty());
  }
}

}  // namespace
}  // namespace orvalquin::testing
