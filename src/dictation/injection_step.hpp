#pragma once
// The last stage of a dictation: decide whether the target application can take
// the text, bring it forward, insert the text on the main thread, check by
// re-reading the field that a paste landed, fall back to the clipboard when it
// did not, write the history row and emit `dictation://final`, and put the
// user's clipboard back a little later.
//
// A finished transcript is never lost: whatever fails, the history row is
// written, and when the text could be neither inserted nor copied the overlay
// keeps an `error` that says so. A history row that cannot be written does not
// undo a dictation that went through: `dictation://history-not-saved` says just that.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/settings.hpp"
#include "dictation/context.hpp"
#include "dictation/injection.hpp"
#include "platform/platform.hpp"
#include "support/error.hpp"
#include "support/runtime.hpp"

namespace orvalquin {
class DictationEngine;
}

namespace orvalquin::dictation {

// What a user is told to check when neither the paste nor the clipboard worked.
inline constexpr std::string_view kPasteHelp =
    "Pasting needs the X server's XTEST extension and a working clipboard on this display; check both, then "
    "try again.";

struct InjectionStepTimings {
  // How long the target may take to come to the front, then a pause for its focus to settle.
  std::chrono::milliseconds frontmost_wait{1000};
  std::chrono::milliseconds settle{80};
  // The pauses before each re-read of the field after the injection.
  std::array<std::chrono::milliseconds, 4> verify_delays{std::chrono::milliseconds{150}, std::chrono::milliseconds{200},
                                                         std::chrono::milliseconds{250},
                                                         std::chrono::milliseconds{200}};
  // After a verified paste, when the user's clipboard text is put back.
  std::chrono::milliseconds restore_delay{1200};
  injection::Timings injection{};
  context::Timings context{};
};

struct InjectionInput {
  std::string final_text;
  std::string raw_transcript;
  std::optional<std::string> detected_language;
  std::uint64_t duration_ms = 0;
  std::optional<context::FrontmostApp> target_app;
  std::optional<context::ScreenContext> screen_context;
  InjectMethod inject_method = InjectMethod::Paste;
  // Requested when the dictation is cancelled; the step only reads it.
  std::stop_token cancel;
};

inline constexpr std::string_view kCancelledLine = "process() cancelled — exiting early";
// Lines of the insertion, as format strings.
inline constexpr std::string_view kCopyFailedLine = "copy_only failed: {}";
inline constexpr std::string_view kNotLandedLine =
    "inject returned Ok but field text didn't change — falling back to PendingPaste";
inline constexpr std::string_view kHistoryFailedLine = "history insert failed: {}";
inline constexpr std::string_view kNotInFrontLine =
    "target app pid={} did not become frontmost within {} ms — pasting anyway";

// Whether a dictation must end at this checkpoint: cancelled, or its task asked to
// end (a process shutting down). Logs the one line such an end leaves.
bool cancelled(const std::stop_token& cancel, const std::stop_token& stop);

// Runs the step. True: the overlay keeps `pendingPaste` or `error`; false: the
// caller shows `idle`.
Result<bool> inject_and_record(DictationEngine& engine, InjectionInput input, std::stop_token stop = {});

// Whether the paste of `final_text` shows in the target's focused field, judged
// by re-reading it after each of the verification pauses. `before` is the field
// text read when the dictation started.
bool verify_paste_landed(platform::Platform& app, const context::FrontmostApp& target, std::string_view final_text,
                         const std::optional<std::string>& before, const InjectionStepTimings& timings = {},
                         std::stop_token stop = {});

// The reply of the main-thread injection.
using InjectionReply = std::expected<injection::InjectionOutcome, Error>;

// Inserts `text` on the main thread and returns the receiver of the reply. An
// injection that throws or panics replies with `panic_message`. Fails when the
// main thread cannot take the closure.
Result<runtime::Receiver<InjectionReply>> inject_on_main(platform::Platform& app, std::string text, InjectMethod method,
                                                         std::string panic_message,
                                                         const injection::Timings& timings = {});

// After `delay`, puts `previous` back on the clipboard if it still holds `pasted`.
// Nobody waits for it; the returned task only lets a shutdown end it early.
Result<runtime::Task> spawn_clipboard_restore(platform::Platform& app, platform::ClipboardContent previous,
                                              std::string pasted, std::chrono::milliseconds delay);

}  // namespace orvalquin::dictation
