#pragma once
// The application's command table: the commands the user interface can call,
// each with its argument keys (kCommands), bound to its body and where it runs
// (command_table.cpp). The table is fixed when the application is built; the
// pages' copy (ui/src/bridge/commands.ts) is held against kCommands by their tests.
//
// Adding a command: write its body as a plain function in its group's module (see
// dispatch.hpp for the shape), add its row to kCommands, then bind the body to the
// row's name in command_table.cpp.

#include <array>
#include <cstddef>
#include <string_view>

#include "commands/dispatch.hpp"
#include "platform/platform.hpp"

namespace orvalquin::commands {

// A command's name and its argument keys, in binding order.
struct CommandKeys {
  std::string_view name;
  std::array<std::string_view, 4> args{};  // the first arity() are the keys

  [[nodiscard]] constexpr std::size_t arity() const {
    std::size_t n = 0;
    while (n < args.size() && !args[n].empty()) ++n;
    return n;
  }
};

inline constexpr auto kCommands = std::to_array<CommandKeys>({
    {"get_settings"},
    {"save_settings", {"patch"}},
    {"get_settings_repair"},
    {"set_authenticated", {"authenticated", "accessToken"}},
    {"start_recording"},
    {"stop_recording"},
    {"cancel_recording"},
    {"retry_last_dictation"},
    {"set_prompt_capture_armed", {"armed"}},
    {"list_microphones"},
    {"relaunch_app"},
    {"test_transcription"},
    {"list_history", {"limit"}},
    {"delete_history_entry", {"id"}},
    {"clear_history"},
    {"reinject_history", {"id"}},
    {"check_permissions"},
    {"open_accessibility_settings"},
    {"open_microphone_settings"},
    {"request_accessibility_permission"},
    {"request_microphone_permission"},
    {"resize_overlay", {"width", "height", "shadowDown", "shadowUp"}},
    {"set_overlay_visible", {"visible"}},
    {"panel_become_key"},
    {"panel_resign_key"},
    {"set_overlay_cursor", {"pointer"}},
    {"get_selected_text"},
    {"transform_text", {"action", "language", "instruction"}},
    {"local_model_status"},
    {"local_ai_model_status"},
    {"local_ai_runtime_status"},
    {"download_local_model"},
    {"download_local_ai_model"},
    {"download_local_ai_runtime"},
    {"cancel_local_model_download"},
    {"cancel_local_ai_model_download"},
    {"cancel_local_ai_runtime_download"},
    {"delete_local_model"},
    {"delete_local_ai_model"},
    {"delete_local_ai_runtime"},
});

// The row of kCommands named `name`. A name the table lacks is no constant: where
// the row is needed at compile time, it does not compile.
consteval std::size_t command_row(std::string_view name) {
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    if (kCommands[i].name == name) return i;
  }
  throw "not a command of kCommands";
}

// Every command of kCommands, in that order.
CommandTable application_commands();

// The handler the application registers with the shell: application_commands()
// dispatched for `app`, which must outlive every call.
platform::CommandHandler invoke_handler(platform::Platform& app);

}  // namespace orvalquin::commands
