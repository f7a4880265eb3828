#include "support/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace orvalquin::paths {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path p(value);
  if (!p.is_absolute()) return std::nullopt;  // the XDG rules ignore relative values
  return p;
}

}  // namespace

std::optional<fs::path> home_dir() {
  if (auto home = absolute_env("HOME")) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

fs::path no_home_fallback_dir() { return fs::path("/tmp") / ("Orvalquin-" + std::to_string(getuid())); }

fs::path data_home() {
  if (auto xdg = absolute_env("XDG_DATA_HOME")) return *xdg;
  if (auto home = home_dir()) return *home / ".local" / "share";
  return no_home_fallback_dir() / "data";
}

fs::path data_dir() {
  if (auto xdg = absolute_env("XDG_DATA_HOME")) return *xdg / "orvalquin";
  if (auto home = home_dir()) return *home / ".local" / "share" / "orvalquin";
  return no_home_fallback_dir() / "data";
}

fs::path log_dir() {
  if (auto xdg = absolute_env("XDG_STATE_HOME")) return *xdg / "Orvalquin";
  if (auto home = home_dir()) return *home / ".local" / "state" / "Orvalquin";
  return no_home_fallback_dir();
}

fs::path config_home() {
  if (auto xdg = absolute_env("XDG_CONFIG_HOME")) return *xdg;
  if (auto home = home_dir()) return *home / ".config";
  return no_home_fallback_dir() / "config";
}

fs::path cache_home() {
  if (auto xdg = absolute_env("XDG_CACHE_HOME")) return *xdg;
  if (auto home = home_dir()) return *home / ".cache";
  return no_home_fallback_dir() / "cache";
}

std::optional<fs::path> runtime_dir() { return absolute_env("XDG_RUNTIME_DIR"); }

Status ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(Error(ec.message()).context("cannot create " + dir.string()));

  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return fail(Error::from_errno("cannot inspect " + dir.string(), errno));
  if (S_ISLNK(st.st_mode)) return failf("{} is a symbolic link; refusing to use it", dir.string());
  if (!S_ISDIR(st.st_mode)) return failf("{} is not a directory", dir.string());
  if (st.st_uid != getuid()) return failf("{} belongs to another user; refusing to use it", dir.string());
  if ((st.st_mode & 0777) != 0700 && chmod(dir.c_str(), 0700) != 0) {
    return fail(Error::from_errno("cannot make " + dir.string() + " private", errno));
  }
  return ok();
}

}  // namespace orvalquin::paths
