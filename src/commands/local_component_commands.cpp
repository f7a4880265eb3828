/*
 * Binds the free command functions to one shared LocalComponents object, so that downloads,
 * cancellations, deletions and status queries act on the same state. Each command picks a
 * Component value and forwards to process_wide, which builds the object from default_config on
 * first use. The configuration joins the build-time sources with hooks into the speech modules,
 * and the results go back to the caller unchanged.
 */
#include "commands/local_component_commands.hpp"

#include "speech/cleanup_local.hpp"
#include "speech/transcription_local.hpp"

namespace orvalquin::local_components {

// The speech model's path and cache come from transcription_local. The language model and the
// runtime both rely on cleanup_local, so a change of its directory layout affects two components.
Hooks default_hooks() {
  return {
      .speech_model_path = [](const std::filesystem::path& dir) { return transcription_local::model_path(dir); },
      .language_model_path = [](const std::filesystem::path& dir) { return cleanup_local::model_path(dir); },
      .invalidate_speech_cache = [] { transcription_local::invalidate_cache(); },
      .invalidate_language_cache = [] { cleanup_local::invalidate_cache(); },
      .runtime_is_present = [](const std::filesystem::path& dir) { return cleanup_local::runtime_is_present(dir); },
      .llama_server_path =
          [](const std::optional<std::filesystem::path>& dir) { return cleanup_local::llama_server_path(dir); },
  };
}

// Only the clock's address is stored, so the clock has to outlive the components, which last until
// the process ends.
Config default_config() {
  return {
      .sources = {.speech_model = build_settings::speech_model_source(),
                  .language_model = build_settings::language_model_source(),
                  .runtime = build_settings::runtime_source()},
      .hooks = default_hooks(),
      .timings = {},
      .clock = &platform::system_clock(),
  };
}

// Initialization of a function-local static runs once even when several threads make the first
// call, so callers need no setup step or lock to obtain the object.
LocalComponents& process_wide() {
  // Never destroyed: a download may still be running while the process exits.
  static auto* const components = new LocalComponents(default_config());
  return *components;
}

Status download_local_model(platform::Platform& app) { return process_wide().download(app, Component::SpeechModel); }
Status download_local_ai_model(platform::Platform& app) {
  return process_wide().download(app, Component::LanguageModel);
}
Status download_local_ai_runtime(platform::Platform& app) { return process_wide().download(app, Component::Runtime); }

platform::Json local_model_status(const platform::Platform& app) {
  return process_wide().status_json(app, Component::SpeechModel);
}
platform::Json local_ai_model_status(const platform::Platform& app) {
  return process_wide().status_json(app, Component::LanguageModel);
}
platform::Json local_ai_runtime_status(const platform::Platform& app) {
  return process_wide().status_json(app, Component::Runtime);
}

// Cancelling needs no application handle: the component alone selects the download to stop in the
// shared object.
void cancel_local_model_download() { process_wide().cancel(Component::SpeechModel); }
void cancel_local_ai_model_download() { process_wide().cancel(Component::LanguageModel); }
void cancel_local_ai_runtime_download() { process_wide().cancel(Component::Runtime); }

Status delete_local_model(platform::Platform& app) { return process_wide().remove(app, Component::SpeechModel); }
Status delete_local_ai_model(platform::Platform& app) { return process_wide().remove(app, Component::LanguageModel); }
Status delete_local_ai_runtime(platform::Platform& app) { return process_wide().remove(app, Component::Runtime); }

// The snapshot functions return typed records for C++ callers, where the status commands above
// return JSON.
LocalModelStatus snapshot_status(const platform::Platform& app) {
  return process_wide().snapshot_model(app, Component::SpeechModel);
}
LocalModelStatus snapshot_ai_status(const platform::Platform& app) {
  return process_wide().snapshot_model(app, Component::LanguageModel);
}
LocalAiRuntimeStatus snapshot_runtime_status(const platform::Platform& app) {
  return process_wide().snapshot_runtime(app);
}

}  // namespace orvalquin::local_components
