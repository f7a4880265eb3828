#include "commands/hotkey_listener.hpp"

#include <fmt/ranges.h>

#include "app/app_state.hpp"
#include "dictation/dictation.hpp"
#include "dictation/raw_hotkey.hpp"
#include "support/log.hpp"

namespace orvalquin::commands {

namespace {

PollerStart real_start() {
  return [](auto codes, auto engine, platform::Platform& desktop) {
    return raw_hotkey::start(std::move(codes), std::move(engine), desktop);
  };
}

// Replace: stop the running poller and the recording it may be driving first.
// Otherwise start a poller only when none runs, and touch nothing else.
Status restart(platform::Platform& app, const std::vector<std::string>& keys, const PollerStart& start_poller,
               bool replace) {
  std::vector<platform::KeyCode> codes;
  for (const auto& name : keys) {
    if (auto code = raw_hotkey::parse_keycode(name)) {
      codes.push_back(*code);
    } else {
      log::warn(kLogTarget, kUnknownKeyLine, name);
    }
  }

  auto state = find_app_state(app.state);
  if (!state) return fail("AppState not initialized");

  if (replace) {
    // Ended like a key release, so what was said so far still goes through the pipeline.
    if (state->engine && state->engine->recording()) {
      log::info(kLogTarget, "{}", kStoppingRecordingLine);
      state->engine->stop();
    }
    if (auto old = state->ptt_stop.take()) old->store(true);
  } else if (state->ptt_stop.get()) {
    return ok();
  }

  if (codes.empty()) {
    log::warn(kLogTarget, "{}", kNoKeysLine);
    return ok();
  }

  OQ_TRY_ASSIGN(auto stop_flag, start_poller(std::move(codes), state->engine, app));
  // A flag found here belongs to a poller that a reload on another thread started
  // meanwhile: stop it too, or two pollers would drive the engine, one of them for good.
  if (auto displaced = state->ptt_stop.replace(std::move(stop_flag))) displaced->store(true);
  log::info(kLogTarget, kListenerRestartedLine, fmt::format("{}", keys));
  return ok();
}

}  // namespace

Status reload_hotkey_listener(platform::Platform& app, const std::vector<std::string>& keys) {
  return reload_hotkey_listener(app, keys, real_start());
}

Status reload_hotkey_listener(platform::Platform& app, const std::vector<std::string>& keys,
                              const PollerStart& start_poller) {
  return restart(app, keys, start_poller, true);
}

Status start_hotkey_listener(platform::Platform& app, const std::vector<std::string>& keys) {
  return start_hotkey_listener(app, keys, real_start());
}

Status start_hotkey_listener(platform::Platform& app, const std::vector<std::string>& keys,
                             const PollerStart& start_poller) {
  return restart(app, keys, start_poller, false);
}

}  // namespace orvalquin::commands
