/*
 * Compares the installed login item with the wanted state and with the running executable, and
 * touches it only when one of the two differs.
 */
#include "startup/login_item.hpp"

#include <filesystem>

#include "startup/lifecycle.hpp"
#include "support/log.hpp"

namespace orvalquin::startup {

namespace {

constexpr std::string_view kTarget = "orvalquin_lib";

// Falls back to the path as given when it cannot be canonicalised, so an item whose program file
// is gone still compares as different from the running one.
std::filesystem::path resolved(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  return ec ? path : canonical;
}

}  // namespace

bool login_item_program_drifted(const platform::LoginItem& item, const platform::AppPaths& paths) {
  auto installed = item.program();
  auto running = paths.current_exe();
  if (!installed || !running) return false;
  return resolved(*installed) != resolved(*running);
}

void reconcile_login_item(platform::Platform& app, bool want) {
  // An unreadable state counts as not installed: with `want` true the item is enabled again, with
  // `want` false nothing is done.
  const bool have = app.login_item.enabled().value_or(false);
  const bool path_drift = want && have && login_item_program_drifted(app.login_item, app.paths);
  if (have == want && !path_drift) return;

  // The old item points at the old program: it goes before the new one is made.
  if (path_drift) (void)app.login_item.disable();
  const Status status = want ? app.login_item.enable({std::string(kAutostartArg)}) : app.login_item.disable();
  if (status) {
    log::info(kTarget, kReconciledLine, want, path_drift);
  } else {
    log::warn(kTarget, kReconcileFailedLine, want, path_drift, status.error());
  }
}

}  // namespace orvalquin::startup
