#pragma once
// Putting a transform's result in place of the selection in the target
// application. First through Accessibility: the focused element's selected text
// is written and read back. When that is refused or does not show, through the
// text injection dictation uses: the target is brought to the front and the text
// pasted (or typed) on the main thread, and the user's clipboard comes back a
// little later.
//
// Some applications accept the Accessibility write and then lose or garble it;
// they get the paste at once (the force-paste list).
//
// A target that does not come to the front gets no keystrokes at all: they would
// land in whatever window has the focus. The result is left on the clipboard
// instead, and the replacement fails saying so.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "dictation/injection_step.hpp"
#include "platform/platform.hpp"
#include "support/error.hpp"

namespace orvalquin {
class AppState;
}

namespace orvalquin::commands {

struct ReplacementTimings {
  // Between the Accessibility write and its read-back.
  std::chrono::milliseconds ax_check_pause{40};
  // The paste route's waits are the dictation's: the wait for the target to come
  // to the front, the pause for its focus to settle and the clipboard restore's
  // delay (its verification pauses are not used here).
  dictation::InjectionStepTimings injection_step{};
};

// The message of a replacement whose target never came to the front.
inline constexpr std::string_view kNotFrontmostMessage =
    "The target application did not come to the front; the result is on the clipboard";

// Log lines of a replacement, as format strings.
inline constexpr std::string_view kForcePasteLine =
    "transform_text: bundle {} on force-paste list — skipping AX replace";
inline constexpr std::string_view kWriteSucceededLine = "transform_text: AX replace succeeded";
inline constexpr std::string_view kWriteFailedLine =
    "transform_text: AX replace failed — falling back to clipboard paste";
inline constexpr std::string_view kWriteNotShownLine =
    "transform_text: AX write returned success but selection didn't update — treating as failure";
inline constexpr std::string_view kFallbackPasteLine =
    "transform_text: fallback paste target_pid={} current_frontmost={}";
inline constexpr std::string_view kTargetNotInFrontLine =
    "transform_text: target pid={} did not become frontmost within {} ms — result left on the clipboard";

struct ReplacementTarget {
  std::int32_t pid = 0;
  std::optional<std::string> bundle_id{};
};

// Whether the application's id is on the force-paste list (exact, case-sensitive).
bool on_force_paste_list(const std::optional<std::string>& bundle_id);

// Replaces the target's selection with `text`. Blocks for the waits above; reads
// `inject_method` from the settings of `state`. The clipboard restore after a
// paste is kept by the state's engine, so its shutdown ends it.
Status replace_selection(platform::Platform& app, AppState& state, const ReplacementTarget& target,
                         std::string_view text, const ReplacementTimings& timings = {}, std::stop_token stop = {});

}  // namespace orvalquin::commands
