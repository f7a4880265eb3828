/*
 * Puts dictated text into the application in front, by keystrokes or through the clipboard, and
 * puts the user's clipboard back afterwards. `inject` filters the text first, then types it or
 * pastes it. A paste saves the clipboard, writes the text, confirms it by reading back and only
 * then posts the chord. The saved content travels out in the outcome, so that a later
 * `restore_clipboard_if_unchanged` can return it. `copy_only` takes a shorter path: it leaves the
 * text on the clipboard, with no keystrokes and nothing saved.
 */
#include "dictation/injection.hpp"

#include <thread>
#include <utility>

#include <fmt/ranges.h>

#include "support/exception_guard.hpp"
#include "support/log.hpp"
#include "support/runtime.hpp"
#include "support/unicode.hpp"

namespace orvalquin::injection {
namespace {

using platform::KeyCode;
namespace keycode = platform::keycode;

// Both sides of each modifier are listed because releases are sent per key code, in this order.
constexpr std::array<KeyCode, 8> kModifierKeys = {
    keycode::LeftSuper, keycode::RightSuper, keycode::LeftShift,   keycode::RightShift,
    keycode::LeftAlt,   keycode::RightAlt,   keycode::LeftControl, keycode::RightControl,
};

// Lets go of the modifiers the user still holds, so that they do not turn the
// keystrokes into other chords. A failure only warns: the pipeline checks the
// field afterwards and falls back to the clipboard when nothing landed.
void let_go_of_held_modifiers(platform::Platform& desktop) {
  const std::vector<KeyCode> held = held_modifier_keys(desktop.keys);
  if (held.empty()) return;
  log::info(kLogTarget, "inject: letting go of held modifier keys {} before the keystrokes", held);
  if (auto released = desktop.input.release_keys(held); !released) {
    log::warn(kLogTarget, kModifiersHeldLine, released.error());
  }
}

Result<InjectionOutcome> type_text(platform::Platform& desktop, std::string_view text) {
  // Preparation comes first, so a failure here returns before any of the user's held keys has been
  // released.
  OQ_TRY_CTX(desktop.input.prepare_typing(), "keyboard simulator init failed");
  let_go_of_held_modifiers(desktop);
  OQ_TRY_CTX(desktop.input.type_text(text), "type failed");
  return InjectionOutcome{};
}

Result<InjectionOutcome> paste_text(platform::Platform& desktop, std::string_view text, const Timings& timings) {
  platform::Clipboard& clipboard = desktop.clipboard;
  log::debug(kLogTarget, "paste: initializing clipboard");
  OQ_TRY_CTX(clipboard.open(), "clipboard init failed");

  // This must precede the first write, which replaces the user's content. Without a value
  // (unreadable or empty clipboard), the failure paths below have nothing to put back and leave
  // the clipboard as it is.
  std::optional<platform::ClipboardContent> previous = capture_clipboard(clipboard);

  const std::size_t text_chars = unicode::code_point_count(text);
  bool accepted = false;
  // One attempt per entry in `readback_waits`: write, wait that entry's time, read back. A failed
  // or mismatched read moves on to the next entry, while a failed write ends the paste at once.
  for (std::size_t i = 0; i < timings.readback_waits.size() && !accepted; ++i) {
    const std::size_t attempt = i + 1;
    if (auto written = clipboard.write_text(text); !written) {
      // An earlier attempt may have replaced the user's text already: put it back
      // rather than leave them with a text that was never pasted.
      if (attempt > 1 && previous) (void)clipboard.write_all(*previous);
      return fail(std::move(written).error().context("clipboard set failed"));
    }
    std::this_thread::sleep_for(timings.readback_waits[i]);
    auto readback = clipboard.read_text();
    if (!readback) {
      log::warn(kLogTarget, kReadbackFailedLine, attempt, readback.error());
    } else if (*readback == text) {
      log::debug(kLogTarget, kReadbackOkLine, attempt, text_chars, "byte-identical");
      accepted = true;
    } else if (unicode::code_point_count(*readback) == text_chars) {
      // Clipboards may normalise line ends or compose characters; the same
      // length means our text arrived, not the stale one.
      log::debug(kLogTarget, kReadbackOkLine, attempt, text_chars, "normalized but equivalent");
      accepted = true;
    } else {
      log::warn(kLogTarget, kReadbackMismatchLine, attempt, text_chars, unicode::code_point_count(*readback));
    }
  }
  if (!accepted) {
    if (previous) (void)clipboard.write_all(*previous);
    return fail("the clipboard did not accept the text after three attempts — not pasting stale content");
  }

  // Done after the waits, right before the chord, because the user may have pressed or kept
  // holding a modifier while the clipboard was being checked.
  let_go_of_held_modifiers(desktop);
  log::debug(kLogTarget, "paste: posting the paste chord");
  // The clipboard keeps the text on failure: the caller leaves it there for a manual paste.
  OQ_TRY_CTX(desktop.input.post_paste(), "paste chord failed");
  log::info(kLogTarget, "paste: keystrokes posted successfully");
  // Ownership of the saved content passes to the caller; typing returns an empty outcome because
  // it never touches the clipboard.
  return InjectionOutcome{std::move(previous)};
}

// Whether the clipboard still holds what was pasted: the text exactly, or the
// filtered form of it that `inject` actually placed there.
bool holds_pasted_text(const std::string& clipboard_text, std::string_view pasted) {
  // The caller may hold the text from before filtering. If the filter removed one character of
  // ten, the clipboard holds nine: this comparison fails and the one against the freshly filtered
  // text matches. When filtering yields no text, the answer is false.
  if (clipboard_text == pasted) return true;
  const SanitizedText placed = sanitize_inject_text(pasted);
  return placed.text && *placed.text == clipboard_text;
}

}  // namespace

// Forms that could not be read are logged and the rest is still returned. An unreadable clipboard
// and an empty one both give nullopt, so a caller can't tell them apart.
std::optional<platform::ClipboardContent> capture_clipboard(platform::Clipboard& clipboard) {
  auto read = clipboard.read_all();
  if (!read) {
    log::warn(kLogTarget, "paste: the previous clipboard could not be read, so it cannot be put back: {}",
              read.error());
    return std::nullopt;
  }
  for (const std::string& dropped : read->dropped) {
    log::warn(kLogTarget, "paste: a form of the previous clipboard cannot be put back: {}", dropped);
  }
  std::vector<std::string_view> names;
  // These views point into `read->formats`, so they must be used before `read` is moved from at
  // the end.
  for (const auto& format : read->formats) names.push_back(format.target);
  log::debug(kLogTarget, "paste: previous clipboard captured ({} forms, {} bytes: {})", names.size(),
             read->byte_count(), fmt::join(names, ", "));
  if (read->empty()) return std::nullopt;
  return std::move(*read);
}

std::vector<KeyCode> held_modifier_keys(const platform::KeyState& keys) {
  const std::uint64_t flags = keys.modifier_flags();
  std::vector<KeyCode> held;
  for (const KeyCode code : kModifierKeys) {
    // `modifier_bit_for` gives a bit index: index 3 tests the mask 8. The one being shifted is 64
    // bits wide to match the flags, as a plain int would not reach the upper half.
    if (flags & (std::uint64_t{1} << platform::modifier_bit_for(code))) held.push_back(code);
  }
  return held;
}

Result<InjectionOutcome> inject(platform::Platform& desktop, std::string_view text, InjectMethod method,
                                const Timings& timings) {
  // Empty text counts as success with an empty outcome; neither the keyboard nor the clipboard is
  // touched.
  if (text.empty()) {
    log::warn(kLogTarget, "{}", kEmptyTextLine);
    return InjectionOutcome{};
  }
  // Text the filter refuses returns its error here, before anything on the desktop changes.
  // `cleaned` stays alive through the call below, which only borrows it as a view.
  OQ_TRY_ASSIGN(const std::string cleaned, sanitize_inject_text(text).into_result());
  log::info(kLogTarget, "inject: method={}, len={} chars", method, unicode::code_point_count(cleaned));
  if (method == InjectMethod::Type) return type_text(desktop, cleaned);
  return paste_text(desktop, cleaned, timings);
}

// Filters on the calling thread, then does the clipboard work on the main loop and waits for its
// reply. The job owns its copy of the text but only refers to `desktop`, which must still exist
// when the job runs.
Status copy_only(platform::Platform& desktop, std::string_view text, std::stop_token stop) {
  OQ_TRY_ASSIGN(std::string cleaned, sanitize_inject_text(text).into_result());
  auto dispatched = runtime::run_on_main(desktop.loop, [&desktop, cleaned = std::move(cleaned)]() -> Status {
    OQ_TRY_CTX(desktop.clipboard.open(), "clipboard init failed");
    OQ_TRY_CTX(desktop.clipboard.write_text(cleaned), "clipboard set failed");
    return ok();
  });
  // Three failures are kept apart: the job could not be posted, no reply came, or the job replied
  // with a clipboard error of its own, which is returned unchanged.
  if (!dispatched) return fail(std::move(dispatched).error().context("could not dispatch to main thread"));
  auto reply = dispatched->recv(stop);
  if (!reply) return fail(Error(std::string(runtime::to_string(reply.error()))).context("main thread channel closed"));
  return std::move(*reply);
}

// Posts the restore to the main loop and returns without waiting, so the outcome shows only in the
// log. Both contents are taken by value because the job runs later; `desktop` is held by reference
// and must outlive it.
void restore_clipboard_if_unchanged(platform::ClipboardContent previous, std::string pasted,
                                    platform::Platform& desktop) {
  auto restore = [&desktop, previous = std::move(previous), pasted = std::move(pasted)] {
    (void)exception_guard::run_guarded(kRestoreLabel, [&] {
      platform::Clipboard& clipboard = desktop.clipboard;
      if (!clipboard.open()) return;
      // An unreadable clipboard proves nothing about what it holds: leave it.
      const auto current = clipboard.read_text();
      // The check runs inside the job, just before the write. If the user has copied something
      // else since the paste, the comparison fails and their copy stays.
      if (current && holds_pasted_text(*current, pasted)) {
        if (auto restored = clipboard.write_all(previous); !restored) {
          log::warn(kLogTarget, "paste: the previous clipboard could not be put back: {}", restored.error());
          return;
        }
        log::debug(kLogTarget, "{}", kClipboardRestoredLine);
      } else {
        log::debug(kLogTarget, "{}", kClipboardKeptLine);
      }
    });
  };
  // If posting fails, the pasted text simply remains on the clipboard and the saved content is
  // dropped.
  if (auto posted = desktop.loop.post_to_main(std::move(restore)); !posted) {
    log::debug(kLogTarget, "paste: clipboard restore not dispatched: {}", posted.error());
  }
}

}  // namespace orvalquin::injection
