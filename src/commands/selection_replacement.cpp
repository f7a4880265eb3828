#include "commands/selection_replacement.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "app/app_state.hpp"
#include "commands/log_target.hpp"
#include "dictation/dictation.hpp"
#include "dictation/injection_step.hpp"
#include "dictation/injection_text.hpp"
#include "support/log.hpp"
#include "support/runtime.hpp"

namespace orvalquin::commands {
namespace {

using namespace std::string_view_literals;

// Application ids whose accessibility write cannot be trusted.
constexpr std::array kForcePaste = {
    "notion.id"sv,
    "com.linear"sv,
    "dev.zed.Zed"sv,
    "com.hnc.Discord"sv,
    "com.openai.chat"sv,
    "com.figma.Desktop"sv,
    "com.notion.desktop"sv,
    "com.spotify.client"sv,
    "com.microsoft.teams"sv,
    "com.microsoft.teams2"sv,
    "com.microsoft.VSCode"sv,
    "com.linear.LinearDesktop"sv,
    "com.tinyspeck.slackmacgap"sv,
    "company.thebrowser.Browser"sv,
    "com.todesktop.230313mzl4w4u92"sv,
    // The same applications on X11, where an application's id is its window
    // class (Zed's is the id above).
    "Code"sv,
    "Slack"sv,
    "discord"sv,
    "Spotify"sv,
    "teams-for-linux"sv,
    "figma-linux"sv,
};

// The write, its pause and the read-back, on the calling (blocking) thread. True
// when the new text is in place, as far as the read-back can tell: it finds no
// selection (the caret sits after the new text) or exactly the text written.
bool write_through_accessibility(platform::Accessibility& ax, std::int32_t pid, const std::string& text,
                                 std::chrono::milliseconds pause) {
  if (!context::replace_selection_via_ax(ax, pid, text)) return false;
  runtime::sleep_for(pause);
  const auto now_selected = context::screen_context_with_bundle(ax, pid, std::nullopt).selected_text;
  if (!now_selected) return true;
  // What was written is the filtered text: a control character dropped on the way
  // in is no sign that the write failed.
  const auto written = injection::sanitize_inject_text(text).text;
  if (written && *now_selected == *written) return true;
  log::warn(kLogTarget, "{}", kWriteNotShownLine);
  return false;
}

// The result on the clipboard, for a target that would not come to the front.
Status leave_on_clipboard(platform::Platform& app, std::string_view text, const std::stop_token& stop) {
  if (auto copied = injection::copy_only(app, text, stop); !copied) {
    log::error(kLogTarget, "transform_text: could not put the result on the clipboard: {}", copied.error());
    return failf(
        "The target application did not come to the front, and the result could not be put on the clipboard: {}",
        copied.error().to_string());
  }
  return fail(std::string(kNotFrontmostMessage));
}

void keep_restore(platform::Platform& app, AppState& state, platform::ClipboardContent previous, std::string pasted,
                  std::chrono::milliseconds delay) {
  auto restore = dictation::spawn_clipboard_restore(app, std::move(previous), std::move(pasted), delay);
  if (!restore) {
    log::warn(kLogTarget, "transform_text: could not schedule the clipboard restore: {}", restore.error());
    return;
  }
  if (state.engine) state.engine->keep_task(std::move(*restore));
}

}  // namespace

bool on_force_paste_list(const std::optional<std::string>& bundle_id) {
  return bundle_id && std::ranges::find(kForcePaste, std::string_view(*bundle_id)) != kForcePaste.end();
}

Status replace_selection(platform::Platform& app, AppState& state, const ReplacementTarget& target,
                         std::string_view text, const ReplacementTimings& timings, std::stop_token stop) {
  if (on_force_paste_list(target.bundle_id)) {
    log::info(kLogTarget, kForcePasteLine, *target.bundle_id);
  } else {
    auto written = runtime::spawn_blocking([&ax = app.accessibility, pid = target.pid, text = std::string(text),
                                            pause = timings.ax_check_pause] {
                     return write_through_accessibility(ax, pid, text, pause);
                   }).recv(stop);
    if (written && *written) {
      log::info(kLogTarget, "{}", kWriteSucceededLine);
      return ok();
    }
    log::warn(kLogTarget, "{}", kWriteFailedLine);
  }

  const InjectMethod method = state.shared_settings->with([](const Settings& s) { return s.inject_method; });
  const auto front = context::frontmost_app(app.workspace);
  log::info(kLogTarget, kFallbackPasteLine, target.pid, front ? std::to_string(front->pid) : std::string("none"));
  if (!front || front->pid != target.pid) {
    context::activate_app(app.workspace, target.pid);
    auto in_front = runtime::spawn_blocking([&workspace = app.workspace, pid = target.pid, t = timings.injection_step] {
                      return context::wait_for_frontmost(workspace, pid, t.frontmost_wait, t.context);
                    }).recv(stop);
    if (!in_front || !*in_front) {
      log::warn(kLogTarget, kTargetNotInFrontLine, target.pid, timings.injection_step.frontmost_wait.count());
      return leave_on_clipboard(app, text, stop);
    }
  }
  runtime::sleep_for(timings.injection_step.settle, stop);

  OQ_TRY_ASSIGN(auto reply_rx, dictation::inject_on_main(app, std::string(text), method, "injection panicked",
                                                         timings.injection_step.injection));
  auto reply = reply_rx.recv(stop);
  if (!reply) return fail("Main thread channel closed");
  if (!*reply) return failf("Inject failed: {}", reply->error().to_string());
  if (auto& previous = (*reply)->previous_clipboard)
    keep_restore(app, state, std::move(*previous), std::string(text), timings.injection_step.restore_delay);
  return ok();
}

}  // namespace orvalquin::commands
