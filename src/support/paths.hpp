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

// Creates `dir` with its missing parents and makes the folder itself 0700.
// Fails when it is a symbolic link, not a directory, or owned by another user,
// so that a folder somebody else prepared (in /tmp, say) is never used.
Status ensure_private_dir(const std::filesystem::path& dir);

}  // namespace orvalquin::paths
