#pragma once
// Whole-file reads and crash-safe whole-file writes.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "support/error.hpp"

namespace orvalquin::file_io {

// Writes all of `data` to `fd`, retrying short writes and interruptions.
Status write_all(int fd, std::string_view data);

Result<std::string> read_file(const std::filesystem::path& path);

// Writes `contents` to a temporary file in the same folder, fsyncs it, renames it
// over `path` and fsyncs the folder: a crash leaves either the old file or the new
// one, never a truncated mix. The file gets `mode` (0600 for user data).
Status write_file_atomic(const std::filesystem::path& path, std::string_view contents, mode_t mode = 0600);

// Removes the temporary files write_file_atomic leaves beside `path` when its process is
// stopped part-way: regular files of exactly its name pattern for `path` (".<name>.tmp-"
// and six letters or digits), nothing else. Only for a caller that knows no write of
// `path` is under way. Returns what it removed; one it cannot remove is left.
std::vector<std::filesystem::path> remove_leftover_temporaries(const std::filesystem::path& path);

}  // namespace orvalquin::file_io
