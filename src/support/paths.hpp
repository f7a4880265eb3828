#pragma once
// Where the application keeps its files, after the XDG base-directory rules.

#include <filesystem>
#include <optional>

#include "support/error.hpp"

namespace orvalquin::paths {

// $HOME when set and absolute, else the password database's entry; none when neither is known.
std::optional<std::filesystem::path> home_dir();

// /tmp/Orvalquin-<uid>: the base when no home folder is known.
std::filesystem::path no_home_fallback_dir();

// ${XDG_DATA_HOME:-~/.local/share}/orvalquin, or <fallback>/data without a home folder.
std::filesystem::path data_dir();

// ${XDG_STATE_HOME:-~/.local/state}/Orvalquin, or <fallback> without a home folder.
std::filesystem::path log_dir();

// The user's data base folder: $XDG_DATA_HOME, else ~/.local/share (shared with
// other programs, such as the desktop's application entries below it).
std::filesystem::path data_home();

// The user's configuration base folder: $XDG_CONFIG_HOME, else ~/.config (shared
// with other programs, such as the desktop's autostart folder below it).
std::filesystem::path config_home();

// The user's cache base folder: $XDG_CACHE_HOME, else ~/.cache.
std::filesystem::path cache_home();

// $XDG_RUNTIME_DIR (private to the user, gone at log-out), when set.
std::optional<std::filesystem::path> runtime_dir();

// Creates `dir` with its missing parents (the folder itself made with mode 0700, never
// widened afterwards) and checks it: not a symbolic link, a directory, ours. Existing
// rights are only ever taken away (group and other bits); a folder its owner cannot
// read, write or enter fails with a message naming it, since the user may have made it
// read-only on purpose. A folder under the no-home fallback is checked below a root
// that passed ensure_private_root first.
Status ensure_private_dir(const std::filesystem::path& dir);

// The same, for `dir` inside `root`, where `root` is a folder in a place every user
// can write (the no-home fallback in /tmp): see ensure_private_root.
Status ensure_private_dir_within(const std::filesystem::path& root, const std::filesystem::path& dir);

// Creates `dir` with its missing parents with the usual rights; below the no-home
// fallback, only through a root that passed ensure_private_root (and then 0700).
Status ensure_dir(const std::filesystem::path& dir);

// A folder another user could have prepared for us: created with mkdir's mode 0700
// when missing; refused when it is a symbolic link, not a directory, owned by
// another user, or open to group or other users (who could have put files in it).
Status ensure_private_root(const std::filesystem::path& root);

}  // namespace orvalquin::paths
