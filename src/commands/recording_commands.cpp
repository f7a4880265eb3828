/*
 * Forwards start, stop and cancel to the dictation engine in the application state; without an
 * engine each call does nothing.
 */
#include "commands/recording_commands.hpp"

#include "dictation/dictation.hpp"

namespace orvalquin::commands {

void start_recording(platform::Platform& /*app*/, AppState& state) {
  if (state.engine) state.engine->start();
}

void stop_recording(platform::Platform& /*app*/, AppState& state) {
  if (state.engine) state.engine->stop();
}

void cancel_recording(platform::Platform& /*app*/, AppState& state) {
  if (state.engine) state.engine->cancel();
}

}  // namespace orvalquin::commands
