#pragma once
// Bringing the login item in line with the `start_at_login` setting at start-up,
// and noticing when the installed item starts a copy of the program that is no
// longer this one (the executable was moved or replaced by another build).

#include <string_view>

#include "platform/platform.hpp"

namespace orvalquin::startup {

// What reconciling logs, as format strings.
inline constexpr std::string_view kReconciledLine = "autostart reconciled to {} (path_drift={})";
inline constexpr std::string_view kReconcileFailedLine = "autostart reconcile failed (want={}, path_drift={}): {}";

// Whether the installed login item starts another program than the running
// executable, both resolved to canonical paths where they can be. Anything that
// cannot be read counts as no drift.
bool login_item_program_drifted(const platform::LoginItem& item, const platform::AppPaths& paths);

// Enables or disables the login item when it differs from `want`, and re-installs
// it when it starts another copy of the program. The item starts the program with
// `--autostart`. Logs the change or its failure;
// never fails start-up.
void reconcile_login_item(platform::Platform& app, bool want);

}  // namespace orvalquin::startup
