#pragma once
// The dictation state the overlay shows, its wire form, and the names of the
// events of the dictation area.
//
// Every event goes to every window; a failed emission is dropped without a log
// line, since the overlay catches up with the next state anyway.

#include <string>
#include <string_view>

#include "support/json.hpp"

namespace orvalquin {

class DictationState {
 public:
  enum class Kind { Idle, Recording, Transcribing, Cleaning, Translating, Injecting, PendingPaste, Error };

  static DictationState idle() { return DictationState(Kind::Idle); }
  // `rms_level`: the level of the last audio buffer, 0 to 4.
  static DictationState recording(float rms_level);
  static DictationState transcribing() { return DictationState(Kind::Transcribing); }
  static DictationState cleaning() { return DictationState(Kind::Cleaning); }
  static DictationState translating() { return DictationState(Kind::Translating); }
  static DictationState injecting(std::string text);
  // The text was left on the clipboard for the user to paste.
  static DictationState pending_paste(std::string text);
  // A readable failure or warning.
  static DictationState error(std::string message);
  // A failed transcription whose recording is kept: the user can send it again.
  static DictationState retryable_error(std::string message);

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] float rms_level() const { return rms_level_; }
  // The text of Injecting and PendingPaste, the message of Error; empty otherwise.
  [[nodiscard]] const std::string& text() const { return text_; }
  // An Error whose recording is kept for another try.
  [[nodiscard]] bool retryable() const { return retryable_; }

  friend bool operator==(const DictationState&, const DictationState&) = default;

 private:
  explicit DictationState(Kind kind) : kind_(kind) {}
  Kind kind_;
  float rms_level_ = 0;
  std::string text_;
  bool retryable_ = false;
};

// "idle", "recording", …, "pendingPaste", "error".
std::string_view kind_name(DictationState::Kind kind);

// {"kind": …} followed by the variant's one payload key, if any: `rmsLevel` (the
// shortest number that reads back as the same 32-bit float; null when not
// finite), `text` or `message`; an error whose recording is kept adds
// `retryable`: true.
json::Json to_json(const DictationState& state);

}  // namespace orvalquin
