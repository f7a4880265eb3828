#pragma once
// "Try again" on the overlay after a failed transcription: the kept recording of
// that dictation goes through the pipeline once more. Refused, with a sentence
// the overlay shows, while a dictation runs or when no recording is kept.

#include "app/app_state.hpp"
#include "platform/platform.hpp"
#include "support/error.hpp"

namespace orvalquin::commands {

Status retry_last_dictation(platform::Platform& app, AppState& state);

}  // namespace orvalquin::commands
