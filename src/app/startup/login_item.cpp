#include "app/startup/login_item.hpp"

#include <filesystem>

#include "support/log.hpp"

namespace orvalquin::startup {

namespace {

constexpr std::string_view kTarget = "orvalquin_lib";

std::filesystem::path resolved(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  return ec ? path : canonical;
}

}  // namespace

bool login_item_program_drifted(const platform::Shell& shell) {
  auto installed = shell.login_item_program();
  auto running = shell.current_exe();
  if (!installed || !running) return false;
  return resolved(*installed) != resolved(*running);
}

void reconcile_login_item(platform::Shell& shell, bool want) {
  const bool have = shell.login_item_enabled().value_or(false);
  const bool path_drift = want && have && login_item_program_drifted(shell);
  if (have == want && !path_drift) return;

  // The old item points at the old program: it goes before the new one is made.
  if (path_drift) (void)shell.disable_login_item();
  const Status status = want ? shell.enable_login_item() : shell.disable_login_item();
  if (status) {
    log::info(kTarget, "autostart reconciled to {} (path_drift={})", want, path_drift);
  } else {
    log::warn(kTarget, "autostart reconcile failed (want={}, path_drift={}): {}", want, path_drift, status.error());
  }
}

}  // namespace orvalquin::startup
