#include "commands/session_commands.hpp"

#include "app/app_state.hpp"
#include "app/context.hpp"
#include "dictation/dictation.hpp"
#include "support/log.hpp"

namespace orvalquin::commands {
namespace {

constexpr std::string_view kTarget = "orvalquin_lib::commands";
using app_context::kOverlayWindow;

// Window requests on the side never fail the command: their errors are dropped.
void show_or_hide_overlay(platform::Windows& windows, bool authenticated) {
  if (!windows.has_window(kOverlayWindow)) return;
  if (!authenticated) {
    (void)windows.hide(kOverlayWindow);
    log::info(kTarget, "auth: user signed out — overlay hidden");
    return;
  }
  // A visibility that cannot be read counts as hidden: the overlay is shown.
  if (windows.is_visible(kOverlayWindow).value_or(false)) return;
  (void)windows.show(kOverlayWindow);
  log::info(kTarget, "auth: user signed in — overlay shown");
}

}  // namespace

Status set_authenticated(platform::Platform& app, bool authenticated, std::optional<std::string> access_token) {
  if (authenticated && access_token && access_token->size() > kMaxAccessTokenBytes) {
    log::warn(kTarget, "auth: a sign-in with an access token of {} bytes was refused", access_token->size());
    return failf("access token too large ({} bytes, at most {})", access_token->size(), kMaxAccessTokenBytes);
  }
  show_or_hide_overlay(app.windows, authenticated);
  if (const auto state = find_app_state(app.state)) {
    state->signed_in = authenticated;
    // The old token goes with the swap; a sign-out keeps none, even when one was sent.
    state->auth_token.replace(authenticated ? std::move(access_token) : std::nullopt);
    // After the token lock is released: the engine takes its own mutex.
    if (!authenticated && state->engine) state->engine->abort_in_flight();
  }
  log::info(kTarget, kAuthenticatedLine, authenticated);
  return ok();
}

}  // namespace orvalquin::commands
