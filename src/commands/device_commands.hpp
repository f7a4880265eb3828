#pragma once
// Three small commands: the microphones to choose from, the prompt-capture
// switch of the overlay's instruction field, and restarting the application.

#include "app/app_state.hpp"
#include "platform/platform.hpp"
#include "support/json.hpp"

namespace orvalquin::commands {

// list_microphones: the names of the input devices, in the host's order, as the
// recorder opens them by name; duplicates kept, devices without a readable (UTF-8) name left out, and an
// empty list when the devices cannot be listed. No entry for the default input.
json::Json list_microphones(platform::AudioHost& audio);

// set_prompt_capture_armed: sets the flag; disarming also drops the cached
// selection, arming leaves it.
void set_prompt_capture_armed(AppState& state, bool armed);

// relaunch_app: the event loop ends and the program starts again with the same
// arguments, less the login item's. The caller is never answered.
void relaunch_app(platform::EventLoop& loop);

}  // namespace orvalquin::commands
