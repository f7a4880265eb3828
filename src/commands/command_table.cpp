#include "commands/command_table.hpp"

#include "commands/device_commands.hpp"
#include "commands/history_commands.hpp"
#include "commands/local_component_commands.hpp"
#include "commands/overlay_commands.hpp"
#include "commands/permission_commands.hpp"
#include "commands/recording_commands.hpp"
#include "commands/retry_dictation.hpp"
#include "commands/selection_transform.hpp"
#include "commands/session_commands.hpp"
#include "commands/settings_commands.hpp"
#include "commands/test_transcription.hpp"

namespace orvalquin::commands {

namespace lc = local_components;

CommandTable application_commands() {
  return CommandTable({
      // Settings.
      bind_command("get_settings", Runs::Main, get_settings),
      bind_command("save_settings", Runs::Main, save_settings, "patch"),
      // What start-up could not read of the settings file; null when it read whole.
      bind_command("get_settings_repair", Runs::Main,
                   [](platform::Platform& app) {
                     const auto repair = app.state.find<settings::Repair>();
                     return repair ? settings::to_json(*repair) : json::OrderedJson(nullptr);
                   }),
      // Sign-in state: without AppState only the overlay changes, so it binds none.
      bind_command("set_authenticated", Runs::Main, set_authenticated, "authenticated", "accessToken"),
      // Recording.
      bind_command("start_recording", Runs::Main, start_recording),
      bind_command("stop_recording", Runs::Main, stop_recording),
      bind_command("cancel_recording", Runs::Main, cancel_recording),
      // Reads the kept recording and may read the focused application: off the main thread.
      bind_command("retry_last_dictation", Runs::Task, retry_last_dictation),
      // Devices and capture.
      bind_command(
          "set_prompt_capture_armed", Runs::Main,
          [](platform::Platform&, AppState& state, bool armed) { set_prompt_capture_armed(state, armed); }, "armed"),
      // Listing asks the sound server, which can hang: off the main thread.
      bind_command("list_microphones", Runs::Task, [](platform::Platform& app) { return list_microphones(app.audio); }),
      bind_command("relaunch_app", Runs::MainNoReply, [](platform::Platform& app) { relaunch_app(app.loop); }),
      // Test transcription.
      bind_command("test_transcription", Runs::Task,
                   [](platform::Platform& app, AppState& state) { return test_transcription(app, state); }),
      // History.
      bind_command(
          "list_history", Runs::Main,
          [](platform::Platform&, AppState& state, std::int64_t limit) { return list_history(state, limit); }, "limit"),
      bind_command(
          "delete_history_entry", Runs::Main,
          [](platform::Platform&, AppState& state, std::int64_t id) { return delete_history_entry(state, id); }, "id"),
      bind_command("clear_history", Runs::Main,
                   [](platform::Platform&, AppState& state) { return clear_history(state); }),
      bind_command(
          "reinject_history", Runs::Task,
          [](platform::Platform& app, AppState& state, std::int64_t id) { return reinject_history(app, state, id); },
          "id"),
      // Permissions.
      // The microphone's status asks the sound server, which can hang: off the main thread.
      bind_command("check_permissions", Runs::Task,
                   [](platform::Platform& app) { return check_permissions(app.permissions); }),
      bind_command("open_accessibility_settings", Runs::Main,
                   [](platform::Platform& app) { open_accessibility_settings(app.permissions); }),
      bind_command("open_microphone_settings", Runs::Main,
                   [](platform::Platform& app) { open_microphone_settings(app.permissions); }),
      bind_command("request_accessibility_permission", Runs::Main,
                   [](platform::Platform& app) { return request_accessibility_permission(app.permissions); }),
      bind_command("request_microphone_permission", Runs::Main,
                   [](platform::Platform& app) { request_microphone_permission(app.permissions); }),
      // Overlay window.
      bind_command("resize_overlay", Runs::Main, resize_overlay, "width", "height", "shadowDown", "shadowUp"),
      bind_command("set_overlay_visible", Runs::Main, set_overlay_visible, "visible"),
      bind_command("panel_become_key", Runs::Main, panel_become_key),
      bind_command("panel_resign_key", Runs::Main, panel_resign_key),
      bind_command("set_overlay_cursor", Runs::Main, set_overlay_cursor, "pointer"),
      // Selection transform.
      bind_command("get_selected_text", Runs::Task, [](platform::Platform& app) { return get_selected_text(app); }),
      bind_command(
          "transform_text", Runs::Task,
          [](platform::Platform& app, AppState& state, std::string action, std::optional<std::string> language,
             std::optional<std::string> instruction) -> Result<json::OrderedJson> {
            OQ_TRY_ASSIGN(const auto outcome,
                          transform_text(app, state, {std::move(action), std::move(language), std::move(instruction)}));
            return to_json(outcome);
          },
          "action", "language", "instruction"),
      // Local components.
      bind_command("local_model_status", Runs::Main,
                   [](platform::Platform& app) { return lc::local_model_status(app); }),
      bind_command("local_ai_model_status", Runs::Main,
                   [](platform::Platform& app) { return lc::local_ai_model_status(app); }),
      bind_command("local_ai_runtime_status", Runs::Main,
                   [](platform::Platform& app) { return lc::local_ai_runtime_status(app); }),
      bind_command("download_local_model", Runs::Task, lc::download_local_model),
      bind_command("download_local_ai_model", Runs::Task, lc::download_local_ai_model),
      bind_command("download_local_ai_runtime", Runs::Task, lc::download_local_ai_runtime),
      bind_command("cancel_local_model_download", Runs::Main,
                   [](platform::Platform&) { lc::cancel_local_model_download(); }),
      bind_command("cancel_local_ai_model_download", Runs::Main,
                   [](platform::Platform&) { lc::cancel_local_ai_model_download(); }),
      bind_command("cancel_local_ai_runtime_download", Runs::Main,
                   [](platform::Platform&) { lc::cancel_local_ai_runtime_download(); }),
      bind_command("delete_local_model", Runs::Main, lc::delete_local_model),
      bind_command("delete_local_ai_model", Runs::Main, lc::delete_local_ai_model),
      bind_command("delete_local_ai_runtime", Runs::Main, lc::delete_local_ai_runtime),
  });
}

platform::CommandHandler invoke_handler(platform::Platform& app) {
  return Dispatcher::create(app, application_commands())->handler();
}

}  // namespace orvalquin::commands
