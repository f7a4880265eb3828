/*
 * Passes a retry to the dictation engine and returns its status, or fails when there is no engine.
 */
#include "commands/retry_dictation.hpp"

#include "dictation/dictation.hpp"

namespace orvalquin::commands {

Status retry_last_dictation(platform::Platform& /*app*/, AppState& state) {
  if (!state.engine) return fail("There is no recording to try again.");
  return state.engine->retry_last();
}

}  // namespace orvalquin::commands
