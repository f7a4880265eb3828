#include "commands/device_commands.hpp"

#include "app/context.hpp"
#include "support/log.hpp"
#include "support/unicode.hpp"

namespace orvalquin::commands {
namespace {

constexpr std::string_view kTarget = "orvalquin_lib::commands";

}  // namespace

json::Json list_microphones(platform::AudioHost& audio) {
  json::Json names = json::Json::array();
  auto devices = audio.input_devices();
  if (!devices) {
    log::warn(kTarget, "list_microphones: {}", devices.error());
    return names;
  }
  // A name that is not text cannot be shown, nor chosen: the recorder opens by name.
  for (const platform::AudioDevice& device : *devices)
    if (device.name && unicode::is_valid_utf8(*device.name)) names.push_back(*device.name);
  return names;
}

void set_prompt_capture_armed(AppState& state, bool armed) {
  state.prompt_capture_armed = armed;
  if (!armed) state.cached_selection.replace(std::nullopt);
}

void relaunch_app(platform::EventLoop& loop) {
  log::info(kTarget, "relaunch requested");
  // A restarted process was not started at log-in.
  loop.restart({std::string(app_context::kAutostartArg)});
}

}  // namespace orvalquin::commands
