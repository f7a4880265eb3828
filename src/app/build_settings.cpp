#include "app/build_settings.hpp"

#include <fmt/format.h>

#include <cstdlib>

// The runtime archive's digest is fixed when the release is pinned. A packager
// may supply it with -DORVALQUIN_LLAMA_RUNTIME_SHA256="<hex>"; left empty, the
// runtime download refuses to install anything rather than run unchecked code.
#ifndef ORVALQUIN_LLAMA_RUNTIME_SHA256
#define ORVALQUIN_LLAMA_RUNTIME_SHA256 ""
#endif

namespace orvalquin::build_settings {
namespace {

// The compiled-in value, unless the environment variable of the same name is set.
std::string setting(const char* name, std::string_view built_in) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(built_in);
}

// The download address of `name`: the built-in one with its size floor, or the
// environment's, which only has to be non-empty. The ceiling, a few times the
// component's size, holds for both.
DownloadSource download_source(const char* name, std::string built_in, std::uint64_t size_floor,
                               std::uint64_t size_ceiling) {
  const char* value = std::getenv(name);
  if (value != nullptr && *value != '\0')
    return {.url = value, .size_floor = 1, .sha256 = std::nullopt, .strip_components = 0, .size_ceiling = size_ceiling};
  return {.url = std::move(built_in),
          .size_floor = size_floor,
          .sha256 = std::nullopt,
          .strip_components = 0,
          .size_ceiling = size_ceiling};
}

}  // namespace

DownloadSource speech_model_source() {
  // A model file on the hosting site, taken as served (no digest pinned).
  return download_source(kSpeechModelUrlSetting,
                         "https://huggingface.co/orvalquin/whisper-large-v3-turbo-ggml-allquants/resolve/main/"
                         "ggml-large-v3-turbo-q4_k.bin",
                         50'000'000, 2'000'000'000);
}

DownloadSource language_model_source() {
  // A model file on the hosting site, taken as served (no digest pinned).
  return download_source(
      kLanguageModelUrlSetting,
      "https://huggingface.co/ibm-granite/granite-4.0-h-micro-GGUF/resolve/main/granite-4.0-h-micro-Q4_K_M.gguf",
      500'000'000, 8'000'000'000);
}

std::string backend_url() {
  std::string url = setting(kBackendUrlSetting, ORVALQUIN_BACKEND_URL);
  while (url.ends_with('/')) url.pop_back();
  return url;
}

std::string backend_anon_key() { return setting(kBackendAnonKeySetting, ORVALQUIN_BACKEND_ANON_KEY); }

std::string update_endpoint(std::string_view built_in) { return setting(kUpdateEndpointSetting, built_in); }

std::string update_pubkey(std::string_view built_in) { return setting(kUpdatePubkeySetting, built_in); }

bool dev_server() { return ORVALQUIN_DEV_SERVER != 0; }

std::string auth_confirm_url() { return setting(kAuthConfirmUrlSetting, ORVALQUIN_AUTH_CONFIRM_URL); }

DownloadSource runtime_source() {
  // NOLINTNEXTLINE(readability-redundant-string-init): the build may set the digest; empty by default
  const std::string digest = ORVALQUIN_LLAMA_RUNTIME_SHA256;
  DownloadSource source = download_source(
      kRuntimeUrlSetting,
      fmt::format("https://github.com/ggml-org/llama.cpp/releases/download/{0}/llama-{0}-bin-ubuntu-x64.tar.gz",
                  kLlamaCppBuild),
      3'000'000, 500'000'000);
  source.sha256 = digest.empty() ? std::nullopt : std::optional<std::string>(digest);
  // The archive holds "llama-<build>/llama-server" and its shared libraries.
  source.strip_components = 1;
  return source;
}

}  // namespace orvalquin::build_settings
