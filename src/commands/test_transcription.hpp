#pragma once
// The transcription page's test button: three seconds from the configured
// microphone, sent once to the hosted backend's transcription function, and the
// transcript back. It always goes to the hosted backend, whatever engine the
// settings name, and stands apart from the dictation engine: no overlay state,
// no dictation events, no history, no text rules, no injection. While it records,
// the main window alone hears the microphone's level on its own event, so the
// page's level meter moves without the overlay taking it for a dictation.

#include <chrono>
#include <string>
#include <string_view>

#include "dictation/audio.hpp"
#include "platform/platform.hpp"
#include "speech/transcription.hpp"
#include "support/error.hpp"

namespace orvalquin {
class AppState;
}

namespace orvalquin::commands {

// What the page tells apart when the test fails: the microphone did not record, or it recorded
// nothing (both with the recorder's chain in the log). Any other failure is already a sentence for
// the user: "Not signed in", or the sentence of a failed call to the backend.
inline constexpr std::string_view kMicrophoneFailed = "the microphone did not record";
inline constexpr std::string_view kMicrophoneSilent = "the microphone recorded nothing";

struct TestTranscriptionTimings {
  std::chrono::milliseconds recording{3000};
  // How often the level is sent while recording.
  std::chrono::milliseconds level_interval{50};
  // Its request time-out (60 s) is the one that applies; a single request is never hedged.
  transcription::Timings transcription{};
  audio::Timings audio{};
};

// The transcript, trimmed; "" is a valid answer. Fails with "Not signed in"
// (nothing is recorded then), kMicrophoneFailed or kMicrophoneSilent over the
// recorder's error, or the transcription's display text: for a failed call to
// the backend, the sentence of its kind. Failures are logged whole.
Result<std::string> test_transcription(platform::Platform& app, AppState& state,
                                       const TestTranscriptionTimings& timings = {});

}  // namespace orvalquin::commands
