#pragma once
// SHA-256 of a file on disk, read in blocks so a large download needs no more
// memory than a small one.

#include <filesystem>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace orvalquin::file_digest {

// Lower-case hex digest of the file's bytes.
Result<std::string> sha256_hex(const std::filesystem::path& path);

// Whether two hex digests are the same, whatever the letter case.
bool same_digest(std::string_view a, std::string_view b);

}  // namespace orvalquin::file_digest
