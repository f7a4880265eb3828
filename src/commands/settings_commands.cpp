#include "commands/settings_commands.hpp"

#include <algorithm>

#include "app/context.hpp"
#include "commands/hotkey_listener.hpp"
#include "commands/log_target.hpp"
#include "dictation/raw_hotkey.hpp"
#include "speech/cleanup_local.hpp"
#include "support/log.hpp"

namespace orvalquin::commands {

namespace {

// What the follow-ups of one save have to do, worked out under the settings lock.
struct SaveOutcome {
  bool keys_changed = false;
  bool release_server = false;
};

void sync_login_item(platform::LoginItem& item, bool on) {
  if (on) {
    if (auto enabled = item.enable({std::string(app_context::kAutostartArg)}); !enabled) {
      log::warn(kLogTarget, kAutostartEnableFailedLine, enabled.error());
    }
  } else if (auto disabled = item.disable(); !disabled) {
    log::warn(kLogTarget, "autostart disable failed: {}", disabled.error());
  }
}

bool has_usable_key(const std::vector<std::string>& keys) {
  return std::ranges::any_of(keys, [](const std::string& name) { return raw_hotkey::parse_keycode(name).has_value(); });
}

}  // namespace

SaveFollowUps real_follow_ups() {
  return {
      .reload_listener = [](platform::Platform& app,
                            const std::vector<std::string>& keys) { return reload_hotkey_listener(app, keys); },
      .start_listener = [](platform::Platform& app,
                           const std::vector<std::string>& keys) { return start_hotkey_listener(app, keys); },
      .release_language_server = [] { cleanup_local::invalidate_cache(); },
  };
}

bool needs_local_language_model(const Settings& settings) {
  return settings.transcribe_engine == TranscribeEngine::Local && settings.ai_cleanup;
}

json::OrderedJson get_settings(platform::Platform& /*app*/, AppState& state) {
  // Copied under the lock, encoded after it.
  SettingsDto view = state.shared_settings->with([](const Settings& s) { return settings_dto(s); });
  return to_json(std::move(view));
}

Result<json::OrderedJson> save_settings(platform::Platform& app, AppState& state, const SettingsPatch& patch) {
  static const SaveFollowUps real = real_follow_ups();
  return save_settings_with(app, state, patch, real);
}

Result<json::OrderedJson> save_settings_with(platform::Platform& app, AppState& state, const SettingsPatch& patch,
                                             const SaveFollowUps& follow_ups) {
  // Under the settings lock: the patch, the file and the login item. The patched
  // copy takes the place of the settings only once the file holds it, so a failed
  // write leaves memory and file alike as they were.
  auto saved = state.shared_settings->with([&](Settings& current) -> Result<SaveOutcome> {
    Settings next = current;
    apply_settings_patch(next, patch);
    OQ_TRY_ASSIGN(const auto dir, app.paths.data_dir());
    OQ_TRY(next.save(dir));
    const SaveOutcome outcome{
        .keys_changed = next.hotkeys != current.hotkeys,
        .release_server = needs_local_language_model(current) && !needs_local_language_model(next),
    };
    const bool login_changed = next.start_at_login != current.start_at_login;
    current = std::move(next);
    if (login_changed) sync_login_item(app.login_item, current.start_at_login);
    return outcome;
  });
  // The reply carries the whole text: the file system's own reason is its point.
  if (!saved) return orvalquin::fail(saved.error().to_string());

  // Lock released: the reload takes the engine's and the poller-stop locks.
  const auto keys = state.shared_settings->with([](const Settings& s) { return s.hotkeys; });
  const auto& listener_follow_up = saved->keys_changed ? follow_ups.reload_listener : follow_ups.start_listener;
  bool restart = saved->keys_changed;
  if (!restart && !state.ptt_stop.get() && has_usable_key(keys)) {
    // An earlier start failed; the same keys sent again are the user's way to retry.
    // Only a start: a recording in progress (the start command's) goes on.
    log::info(kLogTarget, "{}", kStartingListenerLine);
    restart = true;
  }
  if (restart && listener_follow_up) {
    if (auto restarted = listener_follow_up(app, keys); !restarted) {
      log::warn(kLogTarget, kReloadFailedLine, restarted.error());
    }
  }

  if (saved->release_server) {
    log::info(kLogTarget, "{}", kReleasingServerLine);
    if (follow_ups.release_language_server) follow_ups.release_language_server();
  }

  return get_settings(app, state);
}

}  // namespace orvalquin::commands
