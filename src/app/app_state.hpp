#pragma once
// AppState: the one shared record through which the command surface, the dictation
// engine and the trackers meet. The setup hook builds it once and registers it in
// the platform's state registry; it is never replaced. Before registration a
// lookup finds nothing.
//
// Fields 1–5 are set at construction and only read afterwards. The four small
// values after them each sit behind their own mutex, held only for one read,
// replacement or removal; the two flags are plain atomics.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/db.hpp"
#include "app/settings.hpp"
#include "platform/clock.hpp"
#include "platform/state_registry.hpp"
#include "support/runtime.hpp"

namespace orvalquin {

class DictationEngine;
namespace http {
class Client;
}

// The settings object the engine and the command surface share.
using SharedSettings = runtime::Guarded<Settings>;

// The selection captured when a capture-only recording started.
struct CachedSelection {
  std::string selection_text;
  std::optional<std::string> bundle_id;
  std::int32_t pid = 0;
  platform::MonoTime captured_at;
};

// The last application other than this process seen in front.
struct LastTargetApp {
  std::optional<std::string> bundle_id;
  std::int32_t pid = 0;  // never this process's own id
  platform::MonoTime seen_at;
};

class AppState {
 public:
  AppState(std::string url, std::shared_ptr<DictationEngine> dictation_engine, std::shared_ptr<SharedSettings> settings,
           std::shared_ptr<Db> db, std::shared_ptr<http::Client> client)
      : backend_url(std::move(url)),
        engine(std::move(dictation_engine)),
        shared_settings(std::move(settings)),
        history_db(std::move(db)),
        http_client(std::move(client)) {}
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  const std::string backend_url;
  const std::shared_ptr<DictationEngine> engine;
  const std::shared_ptr<SharedSettings> shared_settings;
  const std::shared_ptr<Db> history_db;
  const std::shared_ptr<http::Client> http_client;
  // The signed-in user's access token; never logged.
  runtime::Guarded<std::optional<std::string>> auth_token;
  // Stop flag of the running push-to-talk poller: setting it ends that poller.
  runtime::Guarded<std::shared_ptr<std::atomic<bool>>> ptt_stop;
  runtime::Guarded<std::optional<CachedSelection>> cached_selection;
  runtime::Guarded<std::optional<LastTargetApp>> last_target_app;
  std::atomic<bool> signed_in{false};
  std::atomic<bool> prompt_capture_armed{false};
};

// Registers the record. Fails when one is registered already: the
// record is never replaced.
Status register_app_state(platform::StateRegistry& registry, std::shared_ptr<AppState> state);

// The registered record, or null before the setup hook has registered it.
std::shared_ptr<AppState> find_app_state(const platform::StateRegistry& registry);

}  // namespace orvalquin
