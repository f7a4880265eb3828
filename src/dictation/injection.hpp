#pragma once
// Putting finished text into the application that has the keyboard focus: by
// pasting (the text goes through the clipboard, whose old text the caller puts
// back later) or by simulated typing; or only leaving it on the clipboard for the
// user to paste. Every text passes the safety filter of injection_text.hpp first.

#include <array>
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.hpp"
#include "dictation/injection_text.hpp"
#include "platform/platform.hpp"
#include "support/error.hpp"

namespace orvalquin::injection {

inline constexpr std::string_view kLogTarget = "orvalquin_lib::injection";
// What the clipboard restore logs once it has run.
inline constexpr std::string_view kClipboardRestoredLine = "paste: clipboard restored";
inline constexpr std::string_view kClipboardKeptLine = "paste: clipboard changed by user — skipping restore";
// The place a failed restore is reported under.
inline constexpr std::string_view kRestoreLabel = "clipboard_restore";
// The clipboard read-back after writing the text: accepted (attempt, length, how
// it compared), unreadable (attempt, reason), or another text (attempt, lengths).
inline constexpr std::string_view kReadbackOkLine = "paste: clipboard readback OK on attempt {} ({} chars, {})";
inline constexpr std::string_view kReadbackFailedLine = "paste: clipboard readback failed on attempt {}: {}";
inline constexpr std::string_view kReadbackMismatchLine =
    "paste: clipboard readback MISMATCH on attempt {} — expected {} chars, got {} chars";
inline constexpr std::string_view kEmptyTextLine = "inject called with empty text — skipping";
inline constexpr std::string_view kModifiersHeldLine = "inject: could not let go of held modifier keys: {}";

struct Timings {
  // The wait before each of the three read-backs of the clipboard after writing
  // the text: some clipboards take a moment before they serve the new content,
  // and pasting before then would paste whatever was there before.
  std::array<std::chrono::milliseconds, 3> readback_waits{std::chrono::milliseconds{0}, std::chrono::milliseconds{80},
                                                          std::chrono::milliseconds{200}};
};

// The result of a successful `inject`.
struct InjectionOutcome {
  // Everything the clipboard held just before a paste (text, images, rich text),
  // for restore_clipboard_if_unchanged. Absent after typing, after an empty text,
  // or when the clipboard held nothing that could be kept.
  std::optional<platform::ClipboardContent> previous_clipboard{};
  friend bool operator==(const InjectionOutcome&, const InjectionOutcome&) = default;
};

// Inserts `text` into the focused application. Main thread only: it blocks it for
// the read-back waits (280 ms at most) plus the clipboard and key calls.
//
// A paste happens only once the clipboard is seen to hold the text; otherwise the
// old clipboard text is put back and nothing is pasted. Modifier keys the user
// still holds (the push-to-talk key among them) are let go first, so the target
// sees a plain paste or plain letters. A refused text fails with the filter's
// refusal (is_safety_refusal tells it apart).
Result<InjectionOutcome> inject(platform::Platform& desktop, std::string_view text, InjectMethod method,
                                const Timings& timings = {});

// Only puts `text` (after the filter) on the clipboard, on the main thread, and
// waits for that to be done. Callable from any thread; `stop` ends the wait.
Status copy_only(platform::Platform& desktop, std::string_view text, std::stop_token stop = {});

// Puts `previous` back on the clipboard (in every form it was kept in), later, on
// the main thread, if the clipboard still holds exactly the text that was pasted
// (`pasted` as given to `inject`). Anything else there was copied since, and
// stays. Returns at once.
void restore_clipboard_if_unchanged(platform::ClipboardContent previous, std::string pasted,
                                    platform::Platform& desktop);

// Everything the clipboard holds, for putting back later; absent when it holds
// nothing that could be kept. Each form that could not be kept is logged.
// Main thread only.
std::optional<platform::ClipboardContent> capture_clipboard(platform::Clipboard& clipboard);

// The modifier keys (left/right Super, Shift, Alt, Control) down right now.
// Caps Lock is a state, not a held key, and is not among them.
std::vector<platform::KeyCode> held_modifier_keys(const platform::KeyState& keys);

}  // namespace orvalquin::injection
