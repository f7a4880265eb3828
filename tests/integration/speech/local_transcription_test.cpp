// Local transcription through the real whisper library, with generated random-weight
// models: what is checked is that audio goes in, whisper runs, and a well-formed result
// (text and a detected language) comes out. The text itself is gibberish.

#include <future>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/test_wav.hpp"
#include "fakes/whisper_fixture.hpp"
#include "speech/transcription_local.hpp"
#include "support/log.hpp"
#include "support/unicode.hpp"

namespace orvalquin::transcription_local {
namespace {

namespace fs = std::filesystem;
using orvalquin::testing::float32_bytes;
using orvalquin::testing::LocalModelDir;
using orvalquin::testing::make_wav;
using orvalquin::testing::voice_like;
using orvalquin::testing::wav16k;

bool well_formed(std::string_view text) {
  if (text != unicode::trim(text)) return false;
  for (std::size_t i = 0; i < text.size();) {
    const auto code_point = unicode::next_code_point(text, i);
    if (!code_point || *code_point == U'\uFFFD') return false;
  }
  return true;
}

std::size_t loads(const log::Capture& capture) {
  std::size_t n = 0;
  for (const auto& r : capture.records())
    if (r.target == kLogTarget && r.message.starts_with("loading whisper model: ")) ++n;
  return n;
}

class LocalWhisper : public ::testing::Test {
 protected:
  void SetUp() override { invalidate_cache(); }
  void TearDown() override { invalidate_cache(); }

  const orvalquin::testing::OneProcessor pin_;
  LocalModelDir model_;
};

TEST_F(LocalWhisper, TranscribesRecorderAndForeignWavsWithADetectedLanguage) {
  // 48 kHz stereo float: the mean of the two channels, resampled to a third.
  const std::vector<float> mono48 = voice_like(2.0, 48000);
  std::vector<float> stereo48;
  for (const float s : mono48) {
    stereo48.push_back(s);
    stereo48.push_back(-0.5f * s);
  }
  const struct {
    const char* name;
    std::string wav;
  } inputs[] = {
      {"16 kHz mono 16-bit", wav16k(voice_like(2.0, 16000))},
      {"48 kHz stereo float", make_wav({3, 2, 48000, 32}, float32_bytes(stereo48))},
  };
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.name);
    const auto result = transcribe(model_.model(), input.wav, "auto", {});
    ASSERT_TRUE(result) << result.error().to_string();
    ASSERT_TRUE(result->detected_language.has_value());
    EXPECT_EQ(whisper_lang_id(result->detected_language->c_str()) >= 0, true) << *result->detected_language;
    EXPECT_TRUE(well_formed(result->text)) << result->text;
  }
}

TEST_F(LocalWhisper, ARequestedLanguageComesBackAsTheDetectedOne) {
  const std::string wav = wav16k(voice_like(1.0, 16000));
  const auto german = transcribe(model_.model(), wav, "de", {"Kubernetes", "Grafana"});
  ASSERT_TRUE(german) << german.error().to_string();
  EXPECT_EQ(german->detected_language, "de");

  // Far too short for whisper to decode (under 100 ms): whisper returns early and
  // leaves this thread's reused state as the last run left it. The language asked
  // for still comes back, never the previous run's.
  const auto french = transcribe_blocking(model_.model(), wav, "fr", {});
  ASSERT_TRUE(french) << french.error().to_string();
  const auto short_german = transcribe_blocking(model_.model(), wav16k(voice_like(0.05, 16000)), "de", {});
  ASSERT_TRUE(short_german) << short_german.error().to_string();
  EXPECT_EQ(short_german->detected_language, "de");
  EXPECT_EQ(short_german->text, "");
}

TEST_F(LocalWhisper, LongAudioRunsWithTheLibrarysSegmentation) {
  // Just over 30 s: several windows, no single-segment mode.
  const auto result = transcribe(model_.model(), wav16k(voice_like(31.0, 16000)), std::nullopt, {});
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_TRUE(result->detected_language.has_value());
  EXPECT_TRUE(well_formed(result->text)) << result->text;
}

TEST_F(LocalWhisper, AReplacedModelIsUsedWithAFreshDecodingState) {
  const std::string wav = wav16k(voice_like(1.0, 16000));
  // On this thread, so the same thread-local decoding state is in play both times.
  ASSERT_TRUE(transcribe_blocking(model_.model(), wav, std::nullopt, {}));
  std::weak_ptr<whisper_context> old_model;
  {
    const auto context = get_or_load_context(model_.model());
    ASSERT_TRUE(context);
    old_model = *context;
  }

  // A model of other dimensions at the same path, as a download would install it. A
  // state sized for the old model would not fit this one.
  const orvalquin::testing::WhisperModelShape wider{96, 3, 2, 1, 48, 80};
  ASSERT_TRUE(orvalquin::testing::write_whisper_model(model_.model(), wider, 7));
  invalidate_cache();

  const log::Capture capture;
  const auto result = transcribe_blocking(model_.model(), wav, std::nullopt, {});
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(loads(capture), 1U);
  // This thread's state was remade from the new model, so nothing holds the old one.
  EXPECT_TRUE(old_model.expired());
  const auto context = get_or_load_context(model_.model());
  ASSERT_TRUE(context);
  EXPECT_EQ(whisper_model_n_audio_state(context->get()), 96);
  // The same as a thread that never saw the old model gets.
  const auto fresh =
      std::async(std::launch::async, [&] { return transcribe_blocking(model_.model(), wav, std::nullopt, {}); }).get();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(*result, *fresh);
}

TEST_F(LocalWhisper, PrewarmLoadsAheadSoTheFirstDictationDoesNot) {
  const log::Capture capture;
  const orvalquin::testing::TempDir nothing;
  prewarm(nothing.path());
  EXPECT_EQ(loads(capture), 0U);

  prewarm(model_.data_dir());
  EXPECT_EQ(loads(capture), 1U);
  ASSERT_TRUE(transcribe(model_path(model_.data_dir()), wav16k(voice_like(1.0, 16000)), std::nullopt, {}));
  EXPECT_EQ(loads(capture), 1U);
}

TEST_F(LocalWhisper, ConcurrentDictationsAreServedOneAfterTheOther) {
  const std::string wav = wav16k(voice_like(1.0, 16000));
  std::vector<std::future<Transcription>> calls;
  calls.reserve(3);
  for (int i = 0; i < 3; ++i)
    calls.push_back(std::async(std::launch::async, [&] { return transcribe(model_.model(), wav, "en", {}); }));
  for (auto& call : calls) {
    const auto result = call.get();
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->detected_language, "en");
  }
  EXPECT_FALSE(inference_running());
}

}  // namespace
}  // namespace orvalquin::transcription_local
