#pragma once
// The application's command table: the commands the user interface can call,
// each bound to its body, where it runs and its argument keys. The table is fixed
// when the application is built.
//
// Adding a command: write its body as a plain function in its group's module (see
// dispatch.hpp for the shape), then add a `bind_command` row naming it in
// command_table.cpp.

#include <array>
#include <string_view>

#include "commands/dispatch.hpp"
#include "platform/platform.hpp"

namespace orvalquin::commands {

inline constexpr std::array<std::string_view, 40> kCommandNames = {
    "get_settings",
    "save_settings",
    "get_settings_repair",
    "set_authenticated",
    "start_recording",
    "stop_recording",
    "cancel_recording",
    "retry_last_dictation",
    "set_prompt_capture_armed",
    "list_microphones",
    "relaunch_app",
    "test_transcription",
    "list_history",
    "delete_history_entry",
    "clear_history",
    "reinject_history",
    "check_permissions",
    "open_accessibility_settings",
    "open_microphone_settings",
    "request_accessibility_permission",
    "request_microphone_permission",
    "resize_overlay",
    "set_overlay_visible",
    "panel_become_key",
    "panel_resign_key",
    "set_overlay_cursor",
    "get_selected_text",
    "transform_text",
    "local_model_status",
    "local_ai_model_status",
    "local_ai_runtime_status",
    "download_local_model",
    "download_local_ai_model",
    "download_local_ai_runtime",
    "cancel_local_model_download",
    "cancel_local_ai_model_download",
    "cancel_local_ai_runtime_download",
    "delete_local_model",
    "delete_local_ai_model",
    "delete_local_ai_runtime",
};

// Every command of kCommandNames, in that order.
CommandTable application_commands();

// The handler the application registers with the shell: application_commands()
// dispatched for `app`, which must outlive every call.
platform::CommandHandler invoke_handler(platform::Platform& app);

}  // namespace orvalquin::commands
