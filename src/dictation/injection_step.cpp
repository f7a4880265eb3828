/*
 * Carries a finished transcript into the target application and records it. inject_and_record asks
 * first whether the target's focused element takes text; if not, the text is only copied.
 * Otherwise the target is activated, the main thread inserts the text, and the field is re-read to
 * judge whether it arrived; a failed insertion falls back to a clipboard copy. The outcome shows
 * in the state sent to the overlay, and the returned bool tells the caller whether that state must
 * stay. in.cancel counts only up to the insertion, while stop also cuts the waits short.
 */
#include "dictation/injection_step.hpp"

#include <utility>

#include "app/context.hpp"
#include "dictation/dictation.hpp"
#include "dictation/injection_text.hpp"
#include "platform/event_names.hpp"
#include "speech/ai.hpp"
#include "support/exception_guard.hpp"
#include "support/log.hpp"
#include "support/unicode.hpp"

namespace orvalquin::dictation {
namespace {

namespace ev = events;

constexpr std::int64_t kHistoryRowsKept = 500;
constexpr std::size_t kProbeChars = 80;
constexpr std::string_view kInjectionPanicked = "injection panicked (likely missing Accessibility permission)";
constexpr std::string_view kRefusedMessage = "Dictation not inserted: the safety filter refused its text.";
constexpr std::string_view kSavedNote = " The dictation is saved in your history.";

std::optional<std::string_view> bundle_view(const std::optional<std::string>& bundle) {
  if (!bundle) return std::nullopt;
  return std::string_view(*bundle);
}

std::string describe(const std::optional<context::FrontmostApp>& target) {
  if (!target) return "none";
  return fmt::format("pid={} bundle={}", target->pid, target->bundle_id.value_or("?"));
}

bool editable_target(DictationEngine& engine, const std::optional<context::FrontmostApp>& target) {
  if (!target) return false;
  platform::Platform& app = engine.app();
  // This process's own windows take text; asking its own accessibility tree could stall the loop.
  if (target->pid == app.workspace.own_pid()) return true;
  return context::focused_element_is_editable(app.accessibility, target->pid, bundle_view(target->bundle_id),
                                              engine.timings().injection_step.context);
}

// Writes the history row and keeps the newest rows; a failed trim only costs disk.
Result<HistoryEntry> write_history(DictationEngine& engine, const InjectionInput& in) {
  const std::optional<std::string> bundle = in.target_app ? in.target_app->bundle_id : std::nullopt;
  auto entry = engine.history().insert(in.raw_transcript, in.final_text, bundle, in.detected_language,
                                       static_cast<std::int64_t>(in.duration_ms));
  if (entry) {
    if (auto trimmed = engine.history().trim(kHistoryRowsKept); !trimmed)
      log::warn(kLogTarget, "history trim failed: {}", trimmed.error());
  }
  return entry;
}

void emit_final(DictationEngine& engine, const HistoryEntry& entry) {
  // A stray byte such as 0xFF in the transcript comes out of dump as U+FFFD, where the default
  // strict handler would throw. Parsing the dump again yields the JSON type that emit is given.
  const nlohmann::ordered_json row = entry;
  // The row is written already: text that is not UTF-8 must not throw the dictation away now.
  engine.emit(ev::kDictationFinal,
              json::Json::parse(row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

// The text has gone where it was going; the history is only its record. A row
// that cannot be written (a full disk, say) is said as that alone, never as a
// failed dictation.
void record(DictationEngine& engine, const InjectionInput& in) {
  auto entry = write_history(engine, in);
  if (entry) {
    emit_final(engine, *entry);
    return;
  }
  log::error(kLogTarget, kHistoryFailedLine, entry.error());
  engine.emit(ev::kHistoryNotSaved, nullptr);
}

// The text could be neither inserted nor left on the clipboard: it stays in the
// history, and the overlay keeps saying what happened until the next dictation.
bool keep_error_with_history(DictationEngine& engine, const InjectionInput& in, const Error& copy_error,
                             std::string message) {
  // copy_only applies the same filter as the paste, so a refused text ends up here too. Its own
  // message replaces the caller's, since advice about the clipboard would not help.
  if (injection::is_safety_refusal(copy_error)) message = std::string(kRefusedMessage);
  auto entry = write_history(engine, in);
  if (entry) {
    message += kSavedNote;
  } else {
    log::error(kLogTarget, kHistoryFailedLine, entry.error());
  }
  engine.emit_state(DictationState::error(std::move(message)));
  if (entry) emit_final(engine, *entry);
  return true;
}

Result<bool> leave_on_clipboard(DictationEngine& engine, const InjectionInput& in, const std::stop_token& stop) {
  log::info(kLogTarget, "no editable target — leaving dictation in clipboard for manual paste");
  if (auto copied = injection::copy_only(engine.app(), in.final_text, stop); !copied) {
    log::error(kLogTarget, kCopyFailedLine, copied.error());
    return keep_error_with_history(engine, in, copied.error(), copied.error().message() + ".");
  }
  // The state goes out before the row is written, so a history failure inside record only adds its
  // own event and the overlay still offers the text.
  engine.emit_state(DictationState::pending_paste(in.final_text));
  record(engine, in);
  return true;
}

// Reached after an insertion that failed or gave no reply. in.cancel is not looked at here: once
// an insertion was attempted, the text is kept even if the user cancels.
Result<bool> fall_back_to_clipboard(DictationEngine& engine, const InjectionInput& in, const std::stop_token& stop) {
  if (auto copied = injection::copy_only(engine.app(), in.final_text, stop); !copied) {
    log::error(kLogTarget, "copy_only fallback failed: {}", copied.error());
    return keep_error_with_history(
        engine, in, copied.error(),
        fmt::format("Paste failed and clipboard fallback failed: {}. {}", copied.error().message(), kPasteHelp));
  }
  engine.emit_state(DictationState::pending_paste(in.final_text));
  record(engine, in);
  return true;
}

// Brings the target forward for the keystrokes: the overlay gives up the key
// window, the target is activated, and its focus gets a moment to settle.
void bring_forward(DictationEngine& engine, const context::FrontmostApp& target, const std::stop_token& stop) {
  platform::Platform& app = engine.app();
  const InjectionStepTimings& timings = engine.timings().injection_step;
  (void)app.loop.post_to_main([&panel = app.overlay] {
    if (panel.panel_exists(app_context::kOverlayWindow)) panel.release_focus(app_context::kOverlayWindow);
  });
  log::info(kLogTarget, "activating target app pid={} bundle={}", target.pid, target.bundle_id.value_or("?"));
  context::activate_app(app.workspace, target.pid);
  // The polling runs on a worker so that stop can end the wait early. The worker may then outlast
  // this call, which is why pid and timings are captured by copy.
  auto in_front = runtime::spawn_blocking([&workspace = app.workspace, pid = target.pid, timings] {
                    return context::wait_for_frontmost(workspace, pid, timings.frontmost_wait, timings.context);
                  }).recv(stop);
  // No answer and a target still behind are treated alike: a warning, then the step goes on. When
  // stop was the reason, the next checkpoint in inject_and_record ends it.
  if (!in_front || !*in_front) log::warn(kLogTarget, kNotInFrontLine, target.pid, timings.frontmost_wait.count());
  runtime::sleep_for(timings.settle, stop);
}

}  // namespace

bool cancelled(const std::stop_token& cancel, const std::stop_token& stop) {
  if (!stop.stop_requested() && !cancel.stop_requested()) return false;
  log::info(kLogTarget, "{}", kCancelledLine);
  return true;
}

Result<runtime::Receiver<InjectionReply>> inject_on_main(platform::Platform& app, std::string text, InjectMethod method,
                                                         std::string panic_message, const injection::Timings& timings) {
  return runtime::run_on_main(
      app.loop, [&app, text = std::move(text), method, panic = std::move(panic_message), timings]() -> InjectionReply {
        auto outcome =
            exception_guard::run_guarded("inject", [&] { return injection::inject(app, text, method, timings); });
        // Two layers come back: the outer one is empty when inject threw, which is answered with
        // the fixed panic text; the inner one holds inject's own error, passed on unchanged.
        if (!outcome) return std::unexpected(Error(panic));
        if (!*outcome) return std::unexpected(std::move(*outcome).error());
        return std::move(**outcome);
      });
}

Result<runtime::Task> spawn_clipboard_restore(platform::Platform& app, platform::ClipboardContent previous,
                                              std::string pasted, std::chrono::milliseconds delay) {
  return runtime::spawn("oq-clip-restore", [&app, previous = std::move(previous), pasted = std::move(pasted),
                                            delay](std::stop_token stop) {
    // A stop during the delay ends the task with the clipboard left as it is, so the pasted text
    // stays there.
    if (!runtime::sleep_for(delay, stop)) return;
    injection::restore_clipboard_if_unchanged(previous, pasted, app);
  });
}

// Answers false only on evidence against the paste: a complete field text still equal to `before`,
// or a field of this process from which no text was read. An undecided check counts as landed, so
// a target whose field cannot be read does not leave every dictation pending.
bool verify_paste_landed(platform::Platform& app, const context::FrontmostApp& target, std::string_view final_text,
                         const std::optional<std::string>& before, const InjectionStepTimings& timings,
                         std::stop_token stop) {
  // Only the start of the text is looked for, since a field read can come back cut. Trimming again
  // after the cap drops a space left at the cut, for example when character 80 falls between two
  // words.
  const std::string probe(unicode::trim(ai::cap_chars(unicode::trim(final_text), kProbeChars)));
  // A field read that was cut proves nothing by being equal to an earlier one.
  const bool truncated = before && before->ends_with(context::kCutMark);
  bool read_success = false;
  bool unchanged = false;
  for (const auto delay : timings.verify_delays) {
    if (!runtime::sleep_for(delay, stop)) break;
    auto field = context::read_field_text_blocking(app.accessibility, target.pid, target.bundle_id).recv(stop);
    if (!field || !*field) continue;
    read_success = true;
    const std::string& now = **field;
    // An empty probe would be found in any field text, so it must not count as a match.
    if (!probe.empty() && now.find(probe) != std::string::npos) return true;
    // Any difference counts, since a field may reformat what it receives: if two spaces arrive as
    // one, the probe is not found but the field still differs from `before`.
    if (before && now != *before) return true;
    // An equal read does not settle it yet, as a slow target may still change in a later round;
    // with the default pauses the last read starts at least 800 ms after the check began.
    if (before && !truncated && !now.ends_with(context::kCutMark)) unchanged = true;
  }
  if (unchanged) return false;
  if (target.pid == app.workspace.own_pid() && !read_success) return false;
  return true;
}

Result<bool> inject_and_record(DictationEngine& engine, InjectionInput in, std::stop_token stop) {
  platform::Platform& app = engine.app();
  const InjectionStepTimings& timings = engine.timings().injection_step;

  const bool editable = editable_target(engine, in.target_app);
  log::info(kLogTarget, "pre-inject decision: target_app={} editable_target={}", describe(in.target_app), editable);
  if (!editable) return leave_on_clipboard(engine, in, stop);

  // Leaving at either checkpoint writes no history row and does not touch the clipboard; false
  // lets the caller show idle.
  if (cancelled(in.cancel, stop)) return false;
  engine.emit_state(DictationState::injecting(in.final_text));
  const context::FrontmostApp target = *in.target_app;  // an editable target is always there
  bring_forward(engine, target, stop);
  // bring_forward can take over a second (1000 ms plus 80 ms by default), so a cancel during it is
  // caught here, the last point before the insertion is dispatched.
  if (cancelled(in.cancel, stop)) return false;

  std::optional<injection::InjectionOutcome> outcome;
  if (auto sent =
          inject_on_main(app, in.final_text, in.inject_method, std::string(kInjectionPanicked), timings.injection);
      !sent) {
    // The loop is gone (the application is quitting); the clipboard copy fails
    // the same way, and the history keeps the text.
    log::error(kLogTarget, "could not dispatch to main thread: {}", sent.error());
  } else if (auto reply = sent->recv(stop); !reply) {
    log::error(kLogTarget, "main thread never replied: {}", runtime::to_string(reply.error()));
  } else if (!*reply) {
    log::error(kLogTarget, "injection failed: {}", reply->error());
  } else {
    outcome = std::move(**reply);
  }
  if (!outcome) return fall_back_to_clipboard(engine, in, stop);

  const std::optional<std::string> before = in.screen_context ? in.screen_context->field_text : std::nullopt;
  if (verify_paste_landed(app, target, in.final_text, before, timings, stop)) {
    // final_text goes along in the form given to inject, which the later comparison needs; it is
    // copied because record still uses it.
    if (outcome->previous_clipboard) {
      if (auto restore = spawn_clipboard_restore(app, std::move(*outcome->previous_clipboard), in.final_text,
                                                 timings.restore_delay)) {
        engine.keep_task(std::move(*restore));
      } else {
        log::warn(kLogTarget, "could not schedule the clipboard restore: {}", restore.error());
      }
    }
    record(engine, in);
    return false;
  }

  log::warn(kLogTarget, "{}", kNotLandedLine);
  // The clipboard keeps the text for a manual paste: the user's old text is not put back.
  engine.emit_state(DictationState::pending_paste(in.final_text));
  record(engine, in);
  return true;
}

}  // namespace orvalquin::dictation
