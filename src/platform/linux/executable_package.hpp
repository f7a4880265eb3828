#pragma once
// The update package of this build: the application's one executable, brotli-
// compressed (docs/updates.md). Unpacking checks that what comes out is an x86-64
// ELF executable; installing puts it in place of the installed one so that, at any
// moment, the path holds either the whole old file or the whole new one.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace orvalquin::linux_desktop {

// The executable a package carries. Fails for a package that does not decompress,
// decompresses to more than `max_bytes`, or holds no x86-64 ELF file.
Result<std::string> unpack_executable(std::string_view package, std::size_t max_bytes);

// Writes `executable` beside `target` with `target`'s permissions, syncs it and
// renames it over `target` in one step. On any failure `target` is untouched and
// nothing is left beside it. The running process keeps its (now unnamed) old file.
Status install_executable(const std::filesystem::path& target, std::string_view executable);

}  // namespace orvalquin::linux_desktop
