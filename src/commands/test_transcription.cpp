#include "commands/test_transcription.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "app/app_state.hpp"
#include "dictation/audio_signal.hpp"
#include "support/http.hpp"
#include "support/runtime.hpp"

namespace orvalquin::commands {

Result<std::string> test_transcription(platform::Platform& app, AppState& state,
                                       const TestTranscriptionTimings& timings) {
  const auto token = state.auth_token.get();
  if (!token) return fail("Not signed in");

  struct Inputs {
    std::optional<std::string> microphone;
    std::string language;
    std::vector<std::string> vocabulary;
  };
  const Inputs in = state.shared_settings->with([](const Settings& s) {
    return Inputs{s.microphone, s.language, s.custom_vocabulary};
  });

  OQ_TRY_ASSIGN(auto recorder, audio::Recorder::start(app.audio, in.microphone, timings.audio));
  const auto until = std::chrono::steady_clock::now() + timings.recording;
  for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
    runtime::sleep_for(std::min<std::chrono::steady_clock::duration>(timings.level_interval, until - now));
    const float level = audio_signal::level_value(recorder.level());
    // A window that is gone or not listening costs the test nothing.
    (void)app.web_views.emit_to("main", kLevelEvent, json::Json{{"rmsLevel", level}});
  }
  OQ_TRY_ASSIGN(const auto wav, std::move(recorder).stop_into_wav());

  // No preflight token: the test stands alone, and the service then authenticates in full.
  auto transcript =
      transcription::transcribe(*state.http_client, std::string(wav.begin(), wav.end()), state.backend_url, *token,
                                in.vocabulary, in.language, std::nullopt, {}, timings.transcription);
  if (!transcript) return fail(transcript.error().display());
  return std::move(transcript->text);
}

}  // namespace orvalquin::commands
