/*
 * Works out the per-user base folders from the environment, with the home folder and then a
 * per-uid folder in /tmp as fallbacks, and creates folders with checked ownership and rights. The
 * lookups only compute paths and touch no folder; creation is a separate step that callers ask
 * for. Anything at or below the /tmp fallback is routed through a stricter path, which vets the
 * root before making each level beneath it. Nothing is cached, so a changed environment shows in
 * the next call.
 */
#include "support/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace orvalquin::paths {
namespace fs = std::filesystem;

namespace {

// Unset, empty and relative values all give none, so callers simply move on to their next choice.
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
    // `pw_dir` points into `buffer`, so it is copied into a path before the buffer goes away.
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
  // The fallback root already carries the application's name, so none is added; without a home
  // folder this is the same folder as data_home().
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

// Unlike the other lookups this has no fallback, so the caller must handle none.
std::optional<fs::path> runtime_dir() { return absolute_env("XDG_RUNTIME_DIR"); }

namespace {

// Makes one folder with mode 0700 from the start, so it is never visible with wider rights.
Status make_private(const fs::path& dir) {
  // EEXIST is accepted for whatever holds the name, even a file or a symbolic link, so callers
  // must inspect the result afterwards.
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return ok();
  return fail(Error::from_errno("cannot create " + dir.string(), errno));
}

// Uses lstat so that a link is seen as a link; stat would report on its target and hide it.
Result<struct stat> inspect_own_dir(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail(Error::from_errno("cannot inspect " + dir.string(), errno));
  if (S_ISLNK(st.st_mode)) return failf("{} is a symbolic link; refusing to use it", dir.string());
  if (!S_ISDIR(st.st_mode)) return failf("{} is not a directory", dir.string());
  if (st.st_uid != ::getuid()) return failf("{} belongs to another user; refusing to use it", dir.string());
  return st;
}

// Takes group and other rights away and never gives any: a folder its owner made
// read-only stays so, and is reported instead of being written into.
Status check_own_dir(const fs::path& dir) {
  OQ_TRY_ASSIGN(const struct stat st, inspect_own_dir(dir));
  const mode_t mode = st.st_mode & 07777;
  // For example, 0755 becomes 0700, while 0500 needs no chmod and fails the owner check below. The
  // mask 07777 keeps special bits such as sticky through the chmod.
  if ((mode & 077) != 0 && ::chmod(dir.c_str(), mode & ~mode_t{077}) != 0) {
    return fail(Error::from_errno("cannot make " + dir.string() + " private", errno));
  }
  if ((mode & S_IRWXU) != S_IRWXU) {
    return failf(
        "{} is not writable by its owner (mode {:04o}); give it back the owner's rights (chmod u+rwx) "
        "or remove it",
        dir.string(), mode & 0777);
  }
  // Mode bits do not tell everything: a read-only file system, for instance, refuses writes even
  // at 0700.
  if (::access(dir.c_str(), R_OK | W_OK | X_OK) != 0) {
    return fail(Error::from_errno("cannot write to " + dir.string(), errno));
  }
  return ok();
}

// The folders from `from` (exclusive) down to `to`, outermost first.
std::vector<fs::path> chain_below(const fs::path& from, const fs::path& to) {
  std::vector<fs::path> chain;
  // From /tmp/a to /tmp/a/b/c this collects c, then b, and the return reverses them. When `to`
  // equals `from` the chain is empty.
  for (fs::path p = to; p != from && p.has_relative_path() && p != p.parent_path(); p = p.parent_path()) {
    chain.push_back(p);
  }
  return {chain.rbegin(), chain.rend()};
}

// Compares whole path components, so /tmp/a contains /tmp/a/b and itself but not /tmp/ab. The test
// is purely lexical: ".." is folded and links are not resolved.
bool is_within(const fs::path& root, const fs::path& dir) {
  const fs::path r = root.lexically_normal();
  const fs::path d = dir.lexically_normal();
  return std::mismatch(r.begin(), r.end(), d.begin(), d.end()).first == r.end();
}

}  // namespace

Status ensure_private_root(const fs::path& root) {
  OQ_TRY(make_private(root));
  OQ_TRY_ASSIGN(const struct stat st, inspect_own_dir(root));
  // Here 0755 is refused, whereas check_own_dir would tighten it to 0700: removing the rights now
  // would not undo what others may already have placed inside.
  if ((st.st_mode & 077) != 0) {
    return failf("{} is open to other users (mode {:04o}); refusing to use it", root.string(), st.st_mode & 0777);
  }
  if ((st.st_mode & S_IRWXU) != S_IRWXU) {
    return failf("{} is not writable by its owner (mode {:04o})", root.string(), st.st_mode & 0777);
  }
  return ok();
}

// `dir` must lie within `root`, because the walk up from `dir` ends only there or at the top of
// the file system. Each level is created and checked before the next, so every new folder is made
// inside one already known to be private.
Status ensure_private_dir_within(const fs::path& root, const fs::path& dir) {
  OQ_TRY(ensure_private_root(root));
  for (const fs::path& step : chain_below(root.lexically_normal(), dir.lexically_normal())) {
    OQ_TRY(make_private(step));
    OQ_TRY(check_own_dir(step));
  }
  return ok();
}

Status ensure_dir(const fs::path& dir) {
  if (const fs::path root = no_home_fallback_dir(); is_within(root, dir)) return ensure_private_dir_within(root, dir);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(Error(ec.message()).context("cannot create " + dir.string()));
  return ok();
}

Status ensure_private_dir(const fs::path& dir) {
  if (const fs::path root = no_home_fallback_dir(); is_within(root, dir)) return ensure_private_dir_within(root, dir);
  // The parents are ordinary folders (~/.local/share, say), made with the usual rights.
  if (dir.has_parent_path()) OQ_TRY(ensure_dir(dir.parent_path()));
  // mkdir makes a single level, so the parents have to exist by now.
  OQ_TRY(make_private(dir));
  return check_own_dir(dir);
}

}  // namespace orvalquin::paths
