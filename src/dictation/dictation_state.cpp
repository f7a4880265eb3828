/*
 * Builds the dictation states that carry a payload and turns any state into the JSON object the
 * windows receive. The factories start from the private constructor that sets only the kind, then
 * fill the field that kind uses; texts and error messages share one field. `to_json` chooses the
 * key by kind, so a new kind with a payload needs a factory here and a case there, or its payload
 * is silently left out.
 */
#include "dictation/dictation_state.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace orvalquin {
namespace {

// JSON numbers are doubles; the float's shortest decimal form, read back as a
// double, is what prints as that short form again (0.1f stays "0.1", not
// "0.10000000149011612"), and it still reads back as the same float.
json::Json float_number(float value) {
  // JSON has no NaN or infinity, so these become null.
  if (!std::isfinite(value)) return nullptr;
  char buffer[32];
  // `to_chars` writes no terminator, which `strtod` needs. The shortest form of a float is well
  // under 31 characters, so there is room for one.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  *written.ptr = '\0';
  return std::strtod(buffer, nullptr);
}

}  // namespace

DictationState DictationState::recording(float rms_level) {
  DictationState state(Kind::Recording);
  state.rms_level_ = rms_level;
  return state;
}

DictationState DictationState::injecting(std::string text) {
  DictationState state(Kind::Injecting);
  state.text_ = std::move(text);
  return state;
}

DictationState DictationState::pending_paste(std::string text) {
  DictationState state(Kind::PendingPaste);
  state.text_ = std::move(text);
  return state;
}

DictationState DictationState::error(std::string message) {
  DictationState state(Kind::Error);
  state.text_ = std::move(message);
  return state;
}

DictationState DictationState::retryable_error(std::string message) {
  DictationState state = error(std::move(message));
  state.retryable_ = true;
  return state;
}

std::string_view kind_name(DictationState::Kind kind) {
  using Kind = DictationState::Kind;
  switch (kind) {
    case Kind::Idle:
      return "idle";
    case Kind::Recording:
      return "recording";
    case Kind::Transcribing:
      return "transcribing";
    case Kind::Cleaning:
      return "cleaning";
    case Kind::Translating:
      return "translating";
    case Kind::Injecting:
      return "injecting";
    case Kind::PendingPaste:
      return "pendingPaste";
    case Kind::Error:
      return "error";
  }
  // Reached only by a value outside the enum; the switch has no default, so compilers can warn
  // about an unhandled kind.
  return "idle";
}

json::Json to_json(const DictationState& state) {
  using Kind = DictationState::Kind;
  json::Json out = json::Json::object();
  out["kind"] = kind_name(state.kind());
  switch (state.kind()) {
    case Kind::Recording:
      out["rmsLevel"] = float_number(state.rms_level());
      break;
    case Kind::Injecting:
    case Kind::PendingPaste:
      out["text"] = state.text();
      break;
    case Kind::Error:
      out["message"] = state.text();
      // The key is absent, not false, for an ordinary error.
      if (state.retryable()) out["retryable"] = true;
      break;
    default:
      break;
  }
  return out;
}

}  // namespace orvalquin
