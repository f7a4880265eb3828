#include "commands/history_commands.hpp"

#include <optional>
#include <string>
#include <utility>

#include "app/context.hpp"
#include "dictation/injection_step.hpp"
#include "support/log.hpp"

namespace orvalquin::commands {
namespace {

constexpr std::string_view kTarget = "orvalquin_lib::commands";
constexpr std::string_view kInjectionPanicked = "injection panicked";
using app_context::kMainWindow;

// What the main thread hands back: the injection's reply, and the clipboard
// content from before it, for putting back after a failed paste.
struct Attempt {
  dictation::InjectionReply reply;
  std::optional<platform::ClipboardContent> clipboard_before;
};

std::optional<platform::ClipboardContent> clipboard_content(platform::Clipboard& clipboard) {
  if (!clipboard.open()) return std::nullopt;
  return injection::capture_clipboard(clipboard);
}

// Hiding `main` leaves the focus wherever the desktop puts it; when that is still
// this process (or nothing), the application the user last worked in comes back.
void bring_back_target(platform::Platform& app, AppState& state, const ReinjectTimings& timings,
                       const std::stop_token& stop) {
  const auto front = app.workspace.frontmost_app();
  if (front && front->pid != app.workspace.own_pid()) return;
  const auto last = state.last_target_app.get();
  if (!last) return;
  log::info(kTarget, "reinject: bringing back pid={} bundle={}", last->pid, last->bundle_id.value_or("?"));
  context::activate_app(app.workspace, last->pid);
  if (!context::wait_for_frontmost(app.workspace, last->pid, timings.frontmost_wait, timings.context, stop))
    log::warn(kTarget, "reinject: pid={} did not come to the front — injecting anyway", last->pid);
}

// Steps from the wait after hiding `main` to the injection's answer.
Status insert_again(platform::Platform& app, AppState& state, const std::string& text, InjectMethod method,
                    const ReinjectTimings& timings, const std::stop_token& stop) {
  runtime::sleep_for(timings.hide_settle, stop);
  bring_back_target(app, state, timings, stop);

  auto sent = runtime::run_on_main(app.loop, [&app, text, method, injection = timings.injection]() -> Attempt {
    Attempt attempt{std::unexpected(Error(std::string(kInjectionPanicked))), std::nullopt};
    if (method == InjectMethod::Paste) attempt.clipboard_before = clipboard_content(app.clipboard);
    // On the main thread the injection step runs inline: its reply is there at once.
    if (auto inserted = dictation::inject_on_main(app, text, method, std::string(kInjectionPanicked), injection)) {
      if (auto reply = inserted->recv()) attempt.reply = std::move(*reply);
    }
    return attempt;
  });
  if (!sent) return failf("could not dispatch to main thread: {}", sent.error().to_string());
  auto answer = sent->recv(stop);
  if (!answer) return failf("main thread channel closed: {}", runtime::to_string(answer.error()));

  Attempt& attempt = *answer;
  if (!attempt.reply) {
    // A failed paste may have left the text on the clipboard: the user's own text
    // goes back, unless something else was copied meanwhile.
    if (attempt.clipboard_before)
      injection::restore_clipboard_if_unchanged(std::move(*attempt.clipboard_before), text, app);
    return std::unexpected(std::move(attempt.reply).error());
  }
  if (auto& previous = attempt.reply->previous_clipboard) {
    // Nobody waits for the restore: it outlives the reply.
    if (auto restore = dictation::spawn_clipboard_restore(app, std::move(*previous), text, timings.restore_delay);
        !restore)
      log::warn(kTarget, "reinject: could not schedule the clipboard restore: {}", restore.error());
  }
  return ok();
}

}  // namespace

Result<json::OrderedJson> list_history(AppState& state, std::int64_t limit) {
  OQ_TRY_ASSIGN(const auto rows, state.history_db->list(limit));
  json::OrderedJson list = json::OrderedJson::array();
  for (const HistoryEntry& row : rows) list.push_back(row);
  // A row that is not valid UTF-8 is shown with replacement characters rather
  // than failing the whole list.
  return json::OrderedJson::parse(list.dump(-1, ' ', false, json::OrderedJson::error_handler_t::replace));
}

Status delete_history_entry(AppState& state, std::int64_t id) { return state.history_db->remove(id); }

Status clear_history(AppState& state) { return state.history_db->clear(); }

Status reinject_history(platform::Platform& app, AppState& state, std::int64_t id, const ReinjectTimings& timings,
                        std::stop_token stop) {
  OQ_TRY_ASSIGN(const auto row, state.history_db->get(id));
  if (!row) return fail("history entry not found");
  const InjectMethod method = state.shared_settings->with([](const Settings& s) { return s.inject_method; });
  const std::string text = row->formatted;

  const bool has_main = app.windows.has_window(kMainWindow);
  if (has_main) (void)app.windows.hide(kMainWindow);
  Status inserted = insert_again(app, state, text, method, timings, stop);
  runtime::sleep_for(timings.show_delay, stop);
  // Every way out brings the window back, a failed injection included.
  if (has_main) {
    (void)app.windows.show(kMainWindow);
    (void)app.windows.set_focus(kMainWindow);
  }
  return inserted;
}

}  // namespace orvalquin::commands
