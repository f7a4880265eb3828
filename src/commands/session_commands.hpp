#pragma once
// The sign-in state the user interface reports: whether a fully set-up user is
// signed in, and the access token of the hosted backend. The overlay is on screen
// only while somebody is signed in; signing out ends a dictation still being
// processed. No token, nor any part of one, is ever logged.

#include <cstddef>
#include <optional>
#include <string>

#include "platform/platform.hpp"

namespace orvalquin::commands {

// Logged by set_authenticated with the new flag.
inline constexpr std::string_view kAuthenticatedLine = "auth: authenticated={}";

// The largest access token a sign-in may hand over. The hosted backend's tokens
// are about 1 KiB; one far larger is no token of it, and would go out as the
// bearer header of every request, where the HTTP client fails on it.
inline constexpr std::size_t kMaxAccessTokenBytes = 16 * 1024;

// set_authenticated: shows the overlay on sign-in (when hidden) and hides it on
// sign-out; stores the flag and the token (none on sign-out, whatever was given)
// in the registered AppState; on sign-out aborts the dictation in flight. Before
// AppState is registered only the window changes. A sign-in with a token over
// kMaxAccessTokenBytes is refused and changes nothing; a sign-out never fails.
Status set_authenticated(platform::Platform& app, bool authenticated, std::optional<std::string> access_token);

}  // namespace orvalquin::commands
