#pragma once
// The safety filter every text passes before it goes into another application,
// whether by paste, typing, clipboard copy or an Accessibility write.
//
// A dictation can land in a terminal, so a text that would start with a shell
// metacharacter is refused outright, and control characters that a terminal
// would act on are removed from the rest.

#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace orvalquin::injection {

// What a refusal is reported as, so a caller can tell it from a failed
// injection and keep the dictation (its text stays in the history).
inline constexpr std::string_view SAFETY_FILTER_REFUSAL = "refused by the safety filter";
// What a refusal logs.
inline constexpr std::string_view kRefusedLine = "sanitize_inject_text: rejected text with leading shell metacharacter";

// The filter's verdict: the cleaned text, or a refusal.
struct SanitizedText {
  // Absent when the text was refused.
  std::optional<std::string> text;

  [[nodiscard]] bool refused() const { return !text.has_value(); }
  // The cleaned text, or the error "refused by the safety filter".
  [[nodiscard]] Result<std::string> into_result() &&;
};

// Refuses a text whose first character after leading white space (Unicode
// White_Space) is one of & ; ` | or which starts there with "$(". Otherwise
// returns the whole text, leading white space included, without the C0 control
// characters other than TAB, LF and CR. The start is tested on the text as it
// will be inserted, so a control character cannot hide a metacharacter behind
// it. Logs one warn line on a refusal.
SanitizedText sanitize_inject_text(std::string_view text);

// Whether `error`, or any cause in its chain, is the filter's refusal.
bool is_safety_refusal(const Error& error);

}  // namespace orvalquin::injection
