#pragma once
// Installing the llama-server runtime from its downloaded release archive.
//
// The archive is checked against its expected SHA-256 digest, its member list is
// checked for names that would land outside the runtime folder, and it is
// unpacked by the system's `tar` into a staging folder beside the runtime folder.
// Only a staging folder that holds a regular, executable `llama-server` (and no
// symbolic link leading out of it) is renamed into place, so a half-unpacked
// runtime never counts as installed; on every failure the staging folder goes.

#include <filesystem>
#include <string>

#include "support/error.hpp"

namespace orvalquin::runtime_install {

inline constexpr const char* kProgramName = "llama-server";
inline constexpr const char* kExtractingLine = "extracting llama-server runtime to {}";

struct Archive {
  std::filesystem::path archive;      // the downloaded file (removed once unpacked)
  std::filesystem::path runtime_dir;  // where the runtime ends up
  std::filesystem::path staging_dir;  // scratch folder on the same file system
  std::string expected_sha256;        // hex
  unsigned strip_components = 1;      // leading components dropped from member names
};

// Installs the runtime and returns the path of its llama-server. Error texts:
// a digest mismatch (archive removed); "spawn tar: …" and "tar extract failed: …"
// (archive kept); a refused member (archive removed); "extraction succeeded but
// llama-server missing at …" and the file system's texts (archive removed).
Result<std::filesystem::path> install(const Archive& in);

}  // namespace orvalquin::runtime_install
