/*
 * Answers the application's path questions through the shared path and process helpers, adding
 * context to their errors.
 */
#include "platform/linux/xdg_app_paths.hpp"

#include <unistd.h>

#include "support/paths.hpp"
#include "support/process_table.hpp"

namespace orvalquin::linux_desktop {

Result<std::filesystem::path> XdgAppPaths::data_dir() const {
  std::filesystem::path dir = paths::data_dir();
  // Ensured on each call, so the folder is prepared even if it was removed since the last one.
  OQ_TRY_CTX(paths::ensure_private_dir(dir), "application data directory");
  return dir;
}

Result<std::filesystem::path> XdgAppPaths::current_exe() const {
  return with_context(process_table::executable(::getpid()), "the running executable cannot be found");
}

}  // namespace orvalquin::linux_desktop
