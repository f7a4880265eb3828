#pragma once
// The sign-in state the user interface reports: whether a fully set-up user is
// signed in, and the access token of the hosted backend. The overlay is on screen
// only while somebody is signed in; signing out ends a dictation still being
// processed. No token, nor any part of one, is ever logged.

#include <optional>
#include <string>

#include "platform/platform.hpp"

namespace orvalquin::commands {

// Logged by set_authenticated with the new flag.
inline constexpr std::string_view kAuthenticatedLine = "auth: authenticated={}";

// set_authenticated: shows the overlay on sign-in (when hidden) and hides it on
// sign-out; stores the flag and the token (none on sign-out, whatever was given)
// in the registered AppState; on sign-out aborts the dictation in flight. Before
// AppState is registered only the window changes. Never fails.
void set_authenticated(platform::Platform& app, bool authenticated, std::optional<std::string> access_token);

}  // namespace orvalquin::commands
