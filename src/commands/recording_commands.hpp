#pragma once
// Recording start, stop and cancel from the user interface: the dictation
// engine's own operations, as a push-to-talk press, release and Escape call them
// (without the press's selection test). Their refusals and state changes reach the
// user interface as dictation events, never through the reply.

#include "app/app_state.hpp"
#include "platform/platform.hpp"

namespace orvalquin::commands {

void start_recording(platform::Platform& app, AppState& state);
void stop_recording(platform::Platform& app, AppState& state);
void cancel_recording(platform::Platform& app, AppState& state);

}  // namespace orvalquin::commands
