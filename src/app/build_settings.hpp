#pragma once
// Values compiled into the program that name things outside it: where the three
// local components come from, how small a genuine copy of each cannot be, and
// what the runtime archive's bytes must hash to.

#include <cstdint>
#include <optional>
#include <string>

namespace orvalquin::build_settings {

// One downloadable component.
struct DownloadSource {
  std::string url;
  // A finished download below this many bytes is an error page or a truncated
  // file, never the component.
  std::uint64_t size_floor = 0;
  // Lower-case hex SHA-256 the downloaded bytes must have. A model may go
  // without one; the runtime is executable code and is never installed unchecked.
  std::optional<std::string> sha256;
  // Leading path components dropped from every member of an archive (the
  // release archive keeps its files one folder down).
  unsigned strip_components = 0;
};

// The name of the build setting that holds the backend URL, as log lines name it.
inline constexpr const char* kBackendUrlSetting = "ORVALQUIN_BACKEND_URL";
// The hosted backend's base URL.
std::string backend_url();

// The llama.cpp release whose prebuilt server the runtime download installs.
inline constexpr const char* kLlamaCppBuild = "b9444";

DownloadSource speech_model_source();
DownloadSource language_model_source();
// The release archive for Linux on x86-64 of kLlamaCppBuild.
DownloadSource runtime_source();

}  // namespace orvalquin::build_settings
