// One dictation on the real Linux backend: a private X desktop with the GTK
// target application in front, Right Alt pressed and released through XTest,
// speech from espeak-ng played into a private PulseAudio server whose null
// sink's monitor is the microphone, and the fake hosted backend answering the
// transcription. The transcript must land in the target's entry, the history
// row be written, and the user's clipboard come back afterwards. When the
// backend fails, the recording is kept and "Try again" types it after all; a
// shortcut typed with Right Alt must dictate nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "dictation/raw_hotkey.hpp"
#include "e2e/dictation/desktop_dictation.hpp"

namespace orvalquin::e2e {
namespace {

constexpr std::string_view kTranscript = "hello from the desktop";
constexpr std::string_view kInserted = "Hello from the desktop";

class DictationE2e : public DesktopDictationTest {
 protected:
  // Holds Right Alt while espeak-ng speaks into the microphone, then lets go.
  void dictate_speech() {
    const std::filesystem::path speech = dir_ / "speech.wav";
    auto spoken =
        desktop().session->run("espeak-ng", {"-w", speech.string(),
                                             "Hello from the desktop. This is a dictation test with a few more words, "
                                             "so that the recording lasts a while."});
    ASSERT_TRUE(spoken && spoken->success()) << "espeak-ng did not write the speech";
    // An idle null sink hands over its first buffer only after a while: the speech
    // plays from before the press on.
    auto player = pulse_->play(speech);
    ASSERT_TRUE(player) << player.error().to_string();
    right_alt(true);
    ASSERT_TRUE(eventually([&] { return engine_->recording(); })) << "the press started no recording";
    EXPECT_TRUE(eventually([&] { return level_ticks(logs_, 0.01f) > 0; }, 10s)) << pulse_->log_text();
    std::this_thread::sleep_for(1500ms);
    right_alt(false);
  }
};

TEST_F(DictationE2e, RightAltDictatesIntoTheFocusedEntry) {
  transcribe_as(kTranscript);
  target_->copy("the user's clip");
  ASSERT_NO_FATAL_FAILURE(dictate_speech());

  EXPECT_TRUE(target_->wait_for_text("entry", std::string(kInserted), 15s)) << target_->state().dump();
  ASSERT_TRUE(engine_->wait_until_settled(10s));
  const auto rows = db_->list(10);
  ASSERT_TRUE(rows && rows->size() == 1u);
  EXPECT_EQ(rows->front().raw, kTranscript);
  EXPECT_EQ(rows->front().formatted, kInserted);
  EXPECT_EQ(rows->front().app_bundle_id, "OrvalquinTarget");
  EXPECT_GE(rows->front().duration_ms, 1000);
  const auto requests = backend_.requests("/functions/v1/transcribe");
  ASSERT_EQ(requests.size(), 1u);
  const auto* wav = requests[0].part("file");
  ASSERT_NE(wav, nullptr);
  EXPECT_GE(wav->data.size(), 44u + 16000u * 2u);  // at least a second of 16 kHz mono
  EXPECT_TRUE(eventually([&] { return target_->clipboard() == "the user's clip"; }, 5s));
}

TEST_F(DictationE2e, AfterTheBackendFailsTryAgainTypesTheKeptRecording) {
  backend_.enqueue("/functions/v1/transcribe", testing::FakeReply::json(503, R"({"error":"unavailable"})"));
  transcribe_as(kTranscript);
  ASSERT_NO_FATAL_FAILURE(dictate_speech());
  ASSERT_TRUE(eventually([&] { return !engine_->dictation_active(); }, 15s));
  ASSERT_TRUE(engine_->wait_until_settled(10s));
  EXPECT_TRUE(target_->wait_for_text("entry", "", 1s)) << target_->state().dump();
  const auto data_dir = app_->paths.data_dir();
  ASSERT_TRUE(data_dir) << data_dir.error().to_string();
  const auto kept = *data_dir / "last-failed-recording.wav";
  ASSERT_TRUE(std::filesystem::exists(kept));

  ASSERT_TRUE(engine_->retry_last());
  EXPECT_TRUE(target_->wait_for_text("entry", std::string(kInserted), 15s)) << target_->state().dump();
  ASSERT_TRUE(engine_->wait_until_settled(10s));
  const auto requests = backend_.requests("/functions/v1/transcribe");
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_NE(requests[1].part("file"), nullptr);
  EXPECT_EQ(requests[1].part("file")->data, requests[0].part("file")->data);
  const auto rows = db_->list(10);
  ASSERT_TRUE(rows && rows->size() == 1u);
  EXPECT_EQ(rows->front().formatted, kInserted);
  EXPECT_FALSE(std::filesystem::exists(kept));
}

// On a German layout Right Alt is AltGr, and AltGr+q types @. Such a chord is
// the user typing, not a dictation, even with speech in the microphone: the
// recording the press started is discarded, nothing reaches the backend, no
// history row is written, and the entry shows only the @ the keys typed.
TEST_F(DictationE2e, AltGrPlusALetterTypesItsCharacterAndDictatesNothing) {
  auto layout = [&](const char* name) {
    auto status = desktop().session->run("setxkbmap", {"-layout", name});
    return status && status->success();
  };
  ASSERT_TRUE(layout("de"));
  struct RestoreLayout {
    std::function<bool(const char*)> set;
    ~RestoreLayout() { (void)set("us"); }
  } restore{layout};
  ASSERT_EQ(target_->keycode_of("Alt_R"), 0U) << "the target has not seen the layout change";
  const unsigned q = target_->keycode_of("q");
  ASSERT_NE(q, 0U);

  const std::filesystem::path speech = dir_ / "speech.wav";
  auto spoken = desktop().session->run("espeak-ng", {"-w", speech.string(), "Hello from the desktop."});
  ASSERT_TRUE(spoken && spoken->success()) << "espeak-ng did not write the speech";
  transcribe_as(kTranscript);
  auto player = pulse_->play(speech);
  ASSERT_TRUE(player) << player.error().to_string();

  right_alt(true);
  ASSERT_TRUE(eventually([&] { return engine_->recording(); })) << "the press started no recording";
  // Held as a finger holds it: a press and release between two polls goes unseen.
  target_->xtest_key(q, true);
  EXPECT_TRUE(eventually([&] { return !engine_->recording(); })) << "the chord left the recording running";
  target_->xtest_key(q, false);
  right_alt(false);
  // Whatever the release set off (a tap's recording, its pipeline) ends before this.
  ASSERT_TRUE(engine_->wait_until_settled(20s));
  EXPECT_TRUE(logs_.contains(raw_hotkey::kChordDiscarded));

  // The key's auto-repeat may add more @ on a slow machine: only @ is typed.
  const auto only_at = [&] {
    const std::string entry = target_->state().value("entry", std::string());
    return !entry.empty() && entry.find_first_not_of('@') == std::string::npos;
  };
  EXPECT_TRUE(eventually(only_at, 5s)) << target_->state().dump();
  EXPECT_TRUE(backend_.requests("/functions/v1/transcribe").empty());
  const auto rows = db_->list(10);
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
  EXPECT_TRUE(only_at()) << target_->state().dump();
}

}  // namespace
}  // namespace orvalquin::e2e
