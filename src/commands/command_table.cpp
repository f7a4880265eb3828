#include "commands/command_table.hpp"

#include <algorithm>
#include <string>
#include <utility>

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

namespace {

// A command's name as a template argument: bind<"name">.
template <std::size_t N>
struct Name {
  char text[N]{};
  consteval Name(const char (&name)[N]) { std::copy_n(name, N, text); }  // implicit, for the literal
  [[nodiscard]] constexpr std::string_view view() const { return {text, N - 1}; }
};

template <std::size_t Row, class F, std::size_t... I>
Command bind_row(Runs runs, F body, std::index_sequence<I...> /*keys*/) {
  return bind_command(std::string(kCommands[Row].name), runs, std::move(body), kCommands[Row].args[I]...);
}

// The command of kCommands named `name`, bound to `body` with the row's argument
// keys: a name the table lacks does not compile, nor a body of another arity.
template <Name name, class F>
Command bind(Runs runs, F body) {
  constexpr std::size_t row = command_row(name.view());
  return bind_row<row>(runs, std::move(body), std::make_index_sequence<kCommands[row].arity()>{});
}

}  // namespace

CommandTable application_commands() {
  return CommandTable({
      // Settings.
      bind<"get_settings">(Runs::Main, get_settings),
      bind<"save_settings">(Runs::Main, save_settings),
      // What start-up could not read of the settings file; null when it read whole.
      bind<"get_settings_repair">(Runs::Main,
                                  [](platform::Platform& app) {
                                    const auto repair = app.state.find<settings::Repair>();
                                    return repair ? settings::to_json(*repair) : json::OrderedJson(nullptr);
                                  }),
      // Sign-in state: without AppState only the overlay changes, so it binds none.
      bind<"set_authenticated">(Runs::Main, set_authenticated),
      // Recording.
      bind<"start_recording">(Runs::Main, start_recording),
      bind<"stop_recording">(Runs::Main, stop_recording),
      bind<"cancel_recording">(Runs::Main, cancel_recording),
      // Reads the kept recording and may read the focused application: off the main thread.
      bind<"retry_last_dictation">(Runs::Task, retry_last_dictation),
      // Devices and capture.
      bind<"set_prompt_capture_armed">(
          Runs::Main, [](platform::Platform&, AppState& state, bool armed) { set_prompt_capture_armed(state, armed); }),
      // Listing asks the sound server, which can hang: off the main thread.
      bind<"list_microphones">(Runs::Task, [](platform::Platform& app) { return list_microphones(app.audio); }),
      bind<"relaunch_app">(Runs::MainNoReply, [](platform::Platform& app) { relaunch_app(app.loop); }),
      // Test transcription.
      bind<"test_transcription">(
          Runs::Task, [](platform::Platform& app, AppState& state) { return test_transcription(app, state); }),
      // History.
      bind<"list_history">(Runs::Main, [](platform::Platform&, AppState& state,
                                          std::int64_t limit) { return list_history(state, limit); }),
      bind<"delete_history_entry">(Runs::Main, [](platform::Platform&, AppState& state,
                                                  std::int64_t id) { return delete_history_entry(state, id); }),
      bind<"clear_history">(Runs::Main, [](platform::Platform&, AppState& state) { return clear_history(state); }),
      bind<"reinject_history">(Runs::Task, [](platform::Platform& app, AppState& state,
                                              std::int64_t id) { return reinject_history(app, state, id); }),
      // Permissions.
      // The microphone's status asks the sound server, which can hang: off the main thread.
      bind<"check_permissions">(Runs::Task, [](platform::Platform& app) { return check_permissions(app.permissions); }),
      bind<"open_accessibility_settings">(
          Runs::Main, [](platform::Platform& app) { open_accessibility_settings(app.permissions); }),
      bind<"open_microphone_settings">(Runs::Main,
                                       [](platform::Platform& app) { open_microphone_settings(app.permissions); }),
      bind<"request_accessibility_permission">(
          Runs::Main, [](platform::Platform& app) { return request_accessibility_permission(app.permissions); }),
      bind<"request_microphone_permission">(
          Runs::Main, [](platform::Platform& app) { request_microphone_permission(app.permissions); }),
      // Overlay window.
      bind<"resize_overlay">(Runs::Main, resize_overlay),
      bind<"set_overlay_visible">(Runs::Main, set_overlay_visible),
      bind<"panel_become_key">(Runs::Main, panel_become_key),
      bind<"panel_resign_key">(Runs::Main, panel_resign_key),
      bind<"set_overlay_cursor">(Runs::Main, set_overlay_cursor),
      // Selection transform.
      bind<"get_selected_text">(Runs::Task, [](platform::Platform& app) { return get_selected_text(app); }),
      bind<"transform_text">(
          Runs::Task,
          [](platform::Platform& app, AppState& state, std::string action, std::optional<std::string> language,
             std::optional<std::string> instruction) -> Result<json::OrderedJson> {
            OQ_TRY_ASSIGN(const auto outcome,
                          transform_text(app, state, {std::move(action), std::move(language), std::move(instruction)}));
            return to_json(outcome);
          }),
      // Local components.
      bind<"local_model_status">(Runs::Main, [](platform::Platform& app) { return lc::local_model_status(app); }),
      bind<"local_ai_model_status">(Runs::Main, [](platform::Platform& app) { return lc::local_ai_model_status(app); }),
      bind<"local_ai_runtime_status">(Runs::Main,
                                      [](platform::Platform& app) { return lc::local_ai_runtime_status(app); }),
      bind<"download_local_model">(Runs::Task, lc::download_local_model),
      bind<"download_local_ai_model">(Runs::Task, lc::download_local_ai_model),
      bind<"download_local_ai_runtime">(Runs::Task, lc::download_local_ai_runtime),
      bind<"cancel_local_model_download">(Runs::Main, [](platform::Platform&) { lc::cancel_local_model_download(); }),
      bind<"cancel_local_ai_model_download">(Runs::Main,
                                             [](platform::Platform&) { lc::cancel_local_ai_model_download(); }),
      bind<"cancel_local_ai_runtime_download">(Runs::Main,
                                               [](platform::Platform&) { lc::cancel_local_ai_runtime_download(); }),
      bind<"delete_local_model">(Runs::Main, lc::delete_local_model),
      bind<"delete_local_ai_model">(Runs::Main, lc::delete_local_ai_model),
      bind<"delete_local_ai_runtime">(Runs::Main, lc::delete_local_ai_runtime),
  });
}

platform::CommandHandler invoke_handler(platform::Platform& app) {
  return Dispatcher::create(app, application_commands())->handler();
}

}  // namespace orvalquin::commands
