#pragma once
// Values compiled into the program that name things outside it: where the three
// local components come from, how small a genuine copy of each cannot be, and
// what the runtime archive's bytes must hash to.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
  // A download that grows past this many bytes is not the component either: it
  // is stopped before it fills the disk.
  std::uint64_t size_ceiling = std::uint64_t{8} << 30;
};

// The name of the build setting that holds the backend URL, as log lines name it;
// an environment variable of the same name overrides it (tests, self-hosting).
inline constexpr const char* kBackendUrlSetting = "ORVALQUIN_BACKEND_URL";
inline constexpr const char* kBackendAnonKeySetting = "ORVALQUIN_BACKEND_ANON_KEY";
inline constexpr const char* kAuthConfirmUrlSetting = "ORVALQUIN_AUTH_CONFIRM_URL";
// The hosted backend's base URL, without a trailing slash.
std::string backend_url();
// The hosted backend's public API key (no secret: every page request carries it).
std::string backend_anon_key();
// The page a sign-up confirmation e-mail leads to (its path is "/auth/confirmed").
std::string auth_confirm_url();
// The updater's release manifest and the key its packages must be signed with:
// the application context's, unless the environment variable of the same name
// sets another (tests, self-hosted releases).
inline constexpr const char* kUpdateEndpointSetting = "ORVALQUIN_UPDATE_ENDPOINT";
inline constexpr const char* kUpdatePubkeySetting = "ORVALQUIN_UPDATE_PUBKEY";
std::string update_endpoint(std::string_view built_in);
std::string update_pubkey(std::string_view built_in);
// Whether this build loads its pages from the development server (ORVALQUIN_DEV_SERVER).
bool dev_server();

// The names of the settings that hold the three download addresses; an environment
// variable of the same name points a download elsewhere (tests, mirrors). The size
// floor describes the file at the built-in address, so a download from another
// address is only refused when it is empty; the runtime's digest check stays.
inline constexpr const char* kSpeechModelUrlSetting = "ORVALQUIN_SPEECH_MODEL_URL";
inline constexpr const char* kLanguageModelUrlSetting = "ORVALQUIN_LANGUAGE_MODEL_URL";
inline constexpr const char* kRuntimeUrlSetting = "ORVALQUIN_RUNTIME_URL";

// The llama.cpp release whose prebuilt server the runtime download installs.
inline constexpr const char* kLlamaCppBuild = "b9444";

DownloadSource speech_model_source();
DownloadSource language_model_source();
// The release archive for Linux on x86-64 of kLlamaCppBuild.
DownloadSource runtime_source();

}  // namespace orvalquin::build_settings
