/*
 * Builds the native side of the application in one fixed sequence and supplies the wiring through
 * which start-up calls it. The data folder is checked before settings, models or history are
 * touched there, and the loaded settings decide the login item, the prewarm and the listener's
 * keys. Settings and database are then shared by pointer between the dictation engine and the
 * application state, which is registered before the listener, the tray and the trackers start. A
 * failure in a step that the rest depends on ends the sequence with its error; other failures are
 * logged or dropped.
 */
#include "startup/setup.hpp"

#include <algorithm>
#include <memory>

#include "app/app_state.hpp"
#include "app/build_settings.hpp"
#include "app/context.hpp"
#include "app/db.hpp"
#include "app/settings.hpp"
#include "commands/command_table.hpp"
#include "commands/hotkey_listener.hpp"
#include "dictation/dictation.hpp"
#include "dictation/overlay_hover.hpp"
#include "dictation/overlay_key.hpp"
#include "dictation/overlay_placement.hpp"
#include "platform/linux/release_updater.hpp"
#include "speech/cleanup_local.hpp"
#include "speech/hosted_backend.hpp"
#include "speech/transcription_local.hpp"
#include "startup/login_item.hpp"
#include "startup/trackers.hpp"
#include "startup/tray.hpp"
#include "support/exception_guard.hpp"
#include "support/http.hpp"
#include "support/log.hpp"
#include "support/paths.hpp"
#include "support/runtime.hpp"

namespace orvalquin::startup {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "orvalquin_lib";
constexpr std::string_view kHistoryFile = "orvalquin.sqlite";

// Called before the work it names, so after a failed start the last setup line in the log tells
// which step was running.
void step(std::string_view name) { log::info(kTarget, "setup: {}", name); }

// Reports only: start-up goes on without the rights, and dictation then lacks what the logged
// advice describes.
void check_accessibility(const platform::Permissions& permissions) {
  if (permissions.accessibility_trusted()) {
    log::info(kTarget, "{}", kAccessibilityGrantedLine);
    return;
  }
  log::error(kTarget,
             "{} Typing and pasting need the X server's XTEST extension, and reading the focused field needs a "
             "running accessibility bus (at-spi2-core); enable both, then start Orvalquin again.",
             kAccessibilityDeniedLine);
}

// With any engine but `Local` nothing is warmed, not even the cleanup model when `ai_cleanup` is
// on.
void start_prewarm(const Settings& settings, const fs::path& data_dir, const SetupSteps& steps) {
  if (settings.transcribe_engine != TranscribeEngine::Local) return;
  if (steps.prewarm_speech) steps.prewarm_speech(data_dir);
  if (settings.ai_cleanup && steps.prewarm_cleanup) steps.prewarm_cleanup(data_dir);
}

// Has no way to stop start-up: a refused address is logged as an error, and the URL line follows
// in either case.
void check_backend_url(const std::string& url) {
  if (auto allowed = hosted_backend::check_base_url(url); !allowed) {
    // The build was configured with an address the access token must not travel
    // to; the requests that would carry it are refused, so the cloud features fail
    // with this reason rather than leak the token.
    log::error(kTarget, "{} {}: {} \u2014 requests carrying the access token are refused: {}",
               build_settings::kBackendUrlSetting, kBackendUrlRefused, url, allowed.error());
  }
  log::info(kTarget, kBackendUrlLine, url);
}

// Tries twice, so bad shared settings alone do not end start-up. The error returned is that of the
// second attempt; the first one's is found only in the log.
Result<std::shared_ptr<http::Client>> make_http_client() {
  auto client = http::Client::create(http::ClientOptions{});
  if (!client) {
    log::warn(kTarget, "HTTP client with the shared settings could not be built ({}); using the defaults",
              client.error());
    client = http::Client::create();
  }
  if (!client) return fail(Error(client.error()).context("HTTP client"));
  return std::make_shared<http::Client>(std::move(*client));
}

void start_hotkey_listener(platform::Platform& app, const SetupInput& input, SharedSettings& settings) {
  if (!input.reload_hotkey_listener) return;
  // Copied under the lock; the listener restart runs after it is released.
  auto keys = settings.with([](const Settings& s) { return s.hotkeys; });
  if (auto status = input.reload_hotkey_listener(app, keys); !status) {
    log::warn(kTarget, kListenerFailedLine, status.error());
  }
}

// The overlay as a floating panel that keeps the focus away and follows the pointer.
void make_overlay_panel(platform::Platform& app) {
  const std::string_view overlay = app_context::kOverlayWindow;
  // A window that stays an ordinary one gets neither the hover nor the key handling, since both
  // are installed further down.
  if (auto converted = app.overlay.convert_to_panel(overlay, platform::PanelStyle{}); !converted) {
    log::warn(kTarget, "{}: {}", kOverlayNotPanel, converted.error());
    return;
  }
  // Three outcomes: the lookup failed, it worked but found no native window, or there is one.
  // Hover handling is installed only in the last case, key handling in all three.
  auto native = app.overlay.has_native_window(overlay);
  if (!native) {
    log::warn(kTarget, "overlay: native window lookup failed: {}", native.error());
  } else if (!*native) {
    log::warn(kTarget, "overlay: native window was null");
  } else {
    // GTK shows tooltips in inactive windows by itself.
    log::info(kTarget, "overlay: tooltips show while the application is inactive");
    overlay_hover::install(app);
  }
  overlay_key::install(app.overlay);
}

void set_up_overlay(platform::Platform& app) {
  if (app.windows.has_window(app_context::kOverlayWindow)) {
    make_overlay_panel(app);
  } else {
    log::info(kTarget, "setup: no overlay window; it is not made a panel");
  }
  // Level, position and hiding are attempted whether or not the window was found above. Hiding
  // comes last, so the overlay starts out of sight, already placed.
  overlay_placement::promote_overlay_window_level(app);
  overlay_placement::position_overlay_window(app);
  (void)app.windows.hide(app_context::kOverlayWindow);
}

}  // namespace

SetupSteps real_setup_steps() {
  SetupSteps steps;
  steps.clear_leftovers = [](const fs::path& dir) {
    transcription_local::remove_legacy_files(dir);
    cleanup_local::remove_legacy_files(dir);
    cleanup_local::kill_orphan_servers(dir);
  };
  // The load runs on another thread, possibly after this call has returned, so the lambda keeps
  // its own copy of the path rather than the reference.
  steps.prewarm_speech = [](const fs::path& dir) {
    (void)runtime::spawn_blocking([dir] { transcription_local::prewarm(dir); });
  };
  steps.prewarm_cleanup = [](const fs::path& dir) { (void)cleanup_local::prewarm(dir); };
  steps.start_trackers = [](platform::Platform& app) -> Status {
    // Dropped handles: the trackers run for the life of the process.
    OQ_TRY(trackers::start(app));
    return ok();
  };
  steps.backend_url = build_settings::backend_url();
  return steps;
}

// Returns early when the data folder, history database, HTTP client, application state, tray or
// trackers fail. Nothing done before that is undone: a login item already reconciled stays
// changed.
Status run_setup(platform::Platform& app, const SetupInput& input, const SetupSteps& steps) {
  step("exception guard");
  exception_guard::install_uncaught_handler();

  step("accessibility");
  check_accessibility(app.permissions);

  step("settings");
  auto data_dir = app.paths.data_dir();
  if (!data_dir) return fail(Error(data_dir.error()).context("app data dir"));
  // Private: it holds the history of everything the user dictated. A folder that fails the
  // check (another user's, a link, one the user made read-only) gets neither settings nor history.
  if (auto made = paths::ensure_private_dir(*data_dir); !made) {
    return fail(Error(made.error()).context("application data folder"));
  }
  // There is no error branch: settings come back in every case, and what could not be read travels
  // separately in `repair`.
  auto loaded = settings::load_at_startup(*data_dir);
  // For the main window, which tells the user once what of the file could not be read.
  (void)app.state.manage(std::make_shared<settings::Repair>(std::move(loaded.repair)));
  Settings settings = std::move(loaded.settings);

  step("login item");
  reconcile_login_item(app, settings.start_at_login);

  step("link handler");
  // Sign-in links from the browser come back as orvalquin: links.
  if (auto registered = app.schemes.register_handler(app_context::kDeepLinkScheme); !registered) {
    log::warn(kTarget, "could not register as the {}: link handler: {}", app_context::kDeepLinkScheme,
              registered.error());
  }

  step("leftovers of earlier runs");
  // Has returned before the prewarm begins, so the sweep for old language-model servers is over
  // before a new one is asked for.
  if (steps.clear_leftovers) steps.clear_leftovers(*data_dir);

  step("prewarm");
  start_prewarm(settings, *data_dir, steps);

  step("history database");
  // `settings` is moved from here, so later steps must read `shared_settings`, the same object
  // that the engine and the application state hold.
  auto shared_settings = std::make_shared<SharedSettings>(std::move(settings));
  auto opened = Db::open(*data_dir / kHistoryFile);
  if (!opened) return fail(Error(opened.error()).context("history database"));
  std::shared_ptr<Db> db = std::move(*opened);

  step("dictation engine");
  auto engine = DictationEngine::create(app, shared_settings, db);

  step("backend URL");
  check_backend_url(steps.backend_url);

  step("HTTP client");
  OQ_TRY_ASSIGN(auto client, make_http_client());

  step("application state");
  // Must precede the trackers, which look this record up and act as if a user were signed in while
  // it is absent. `engine` and `client` are moved into it and must not be used below.
  OQ_TRY(register_app_state(app.state, std::make_shared<AppState>(steps.backend_url, std::move(engine), shared_settings,
                                                                  db, std::move(client))));

  step("push-to-talk listener");
  start_hotkey_listener(app, input, *shared_settings);

  step("tray");
  OQ_TRY(tray::install(app));

  step("overlay panel");
  set_up_overlay(app);

  step("trackers");
  // Comes after the overlay is set up, because the trackers position that window and probe whether
  // the pointer is over it.
  if (steps.start_trackers) OQ_TRY_CTX(steps.start_trackers(app), "tracker threads");

  // Only an exact match counts: `--autostart` keeps `main` hidden, `--autostart=1` would not. The
  // login item is enabled with this same constant, so the two stay in step.
  const bool autostart = std::ranges::find(input.args, std::string(kAutostartArg)) != input.args.end();
  if (autostart) {
    step("started at login; main stays hidden");
  } else {
    step("main window");
    (void)app.windows.show(app_context::kMainWindow);
    (void)app.windows.set_focus(app_context::kMainWindow);
  }
  return ok();
}

Wiring application_wiring(std::vector<std::string> args) {
  Wiring wiring;
  wiring.setup = [](platform::Platform& app, const SetupInput& input) {
    return run_setup(app, input, real_setup_steps());
  };
  wiring.reload_hotkey_listener = [](platform::Platform& app, const std::vector<std::string>& keys) {
    return commands::reload_hotkey_listener(app, keys);
  };
  // The same source fills `SetupSteps::backend_url`, so the pages and the native side talk to one
  // backend.
  wiring.launch.backend_url = build_settings::backend_url();
  wiring.launch.backend_anon_key = build_settings::backend_anon_key();
  wiring.launch.confirm_url = build_settings::auth_confirm_url();
  wiring.launch.dev_server = build_settings::dev_server();
  // Has to be read before `args` is moved into the wiring at the end.
  wiring.launch.automation = std::ranges::find(args, std::string(kAutomationArg)) != args.end();
  wiring.command_handler = [](platform::Platform& app) { return commands::invoke_handler(app); };
  wiring.make_updater = [](platform::Platform& app, const app_context::AppContext& context) {
    auto endpoint = build_settings::update_endpoint(context.updater.endpoint);
    auto pubkey = build_settings::update_pubkey(context.updater.pubkey);
    // Either value differing is enough for the log line, but only the endpoint is printed. It must
    // run before both strings are moved into the updater's configuration.
    if (endpoint != context.updater.endpoint || pubkey != context.updater.pubkey) {
      log::info(kTarget, "updater: release server {} and key as the environment sets them", endpoint);
    }
    // The executable path is looked up at each call, not fixed here. The lambda holds a reference
    // to `app.paths`, so the platform must outlive the updater.
    return std::make_unique<linux_desktop::ReleaseUpdater>(linux_desktop::ReleaseUpdaterConfig{
        .endpoint = std::move(endpoint),
        .pubkey = std::move(pubkey),
        .current_version = context.identity.version,
        .installed_executable = [&paths = app.paths] { return paths.current_exe(); }});
  };
  wiring.args = std::move(args);
  return wiring;
}

}  // namespace orvalquin::startup
