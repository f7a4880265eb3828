#pragma once
// Synthetic keyboard input into the focused application. Main thread only.

#include <span>
#include <string_view>

#include "platform/key_state.hpp"
#include "support/error.hpp"

namespace orvalquin::platform {

class InputSynth {
 public:
  virtual ~InputSynth() = default;
  // Posts the paste chord, key down then key up without a pause: Ctrl+V
  // (Ctrl+Shift+V into a terminal).
  // Fails when the events cannot be created or posted.
  virtual Status post_paste() = 0;
  // Makes the keyboard simulator ready; fails when it cannot be created.
  virtual Status prepare_typing() = 0;
  // Types `text` as key events into the focused application.
  virtual Status type_text(std::string_view text) = 0;
  // Posts a key-up event for each key, so that keys the user still holds (the
  // push-to-talk key among them) do not combine with the keystrokes that follow:
  // a held Alt would turn the paste chord into Ctrl+Alt+V. The keys are not pressed again afterwards, since one the
  // user lets go meanwhile would then stay down. A desktop that cannot do this
  // says so with an error; the keystrokes may then carry the held modifiers.
  virtual Status release_keys(std::span<const KeyCode> keys) {
    if (keys.empty()) return ok();
    return fail("releasing held keys is not supported on this desktop");
  }
};

}  // namespace orvalquin::platform
