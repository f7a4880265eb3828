#include "platform/linux/xdg_app_paths.hpp"

#include "support/paths.hpp"

namespace orvalquin::linux_desktop {

Result<std::filesystem::path> XdgAppPaths::data_dir() const {
  std::filesystem::path dir = paths::data_dir();
  OQ_TRY_CTX(paths::ensure_private_dir(dir), "application data directory");
  return dir;
}

Result<std::filesystem::path> XdgAppPaths::current_exe() const {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return failf("the running executable cannot be found: {}", ec.message());
  // An executable replaced on disk (an update) is named with this mark; the new
  // file sits at the old path.
  constexpr std::string_view kReplaced = " (deleted)";
  if (std::string name = exe.string(); name.ends_with(kReplaced)) {
    name.resize(name.size() - kReplaced.size());
    exe = name;
  }
  return exe;
}

}  // namespace orvalquin::linux_desktop
