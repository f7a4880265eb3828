#include "app/build_settings.hpp"

#include <fmt/format.h>

// The runtime archive's digest is fixed when the release is pinned. A packager
// may supply it with -DORVALQUIN_LLAMA_RUNTIME_SHA256="<hex>"; left empty, the
// runtime download refuses to install anything rather than run unchecked code.
#ifndef ORVALQUIN_LLAMA_RUNTIME_SHA256
#define ORVALQUIN_LLAMA_RUNTIME_SHA256 ""
#endif

namespace orvalquin::build_settings {
namespace {

// A model file on the hosting site, taken as served (no digest pinned).
DownloadSource model_file(std::string url, std::uint64_t size_floor) {
  return {.url = std::move(url), .size_floor = size_floor, .sha256 = std::nullopt, .strip_components = 0};
}

}  // namespace

DownloadSource speech_model_source() {
  return model_file(
      "https://huggingface.co/orvalquin/whisper-large-v3-turbo-ggml-allquants/resolve/main/ggml-large-v3-turbo-q4_k.bin",
      50'000'000);
}

DownloadSource language_model_source() {
  return model_file(
      "https://huggingface.co/ibm-granite/granite-4.0-h-micro-GGUF/resolve/main/granite-4.0-h-micro-Q4_K_M.gguf",
      500'000'000);
}

std::string backend_url() { return ORVALQUIN_BACKEND_URL; }

DownloadSource runtime_source() {
  const std::string digest = ORVALQUIN_LLAMA_RUNTIME_SHA256;
  return {
      .url = fmt::format("https://github.com/ggml-org/llama.cpp/releases/download/{0}/llama-{0}-bin-ubuntu-x64.tar.gz",
                         kLlamaCppBuild),
      .size_floor = 3'000'000,
      .sha256 = digest.empty() ? std::nullopt : std::optional<std::string>(digest),
      // The archive holds "llama-<build>/llama-server" and its shared libraries.
      .strip_components = 1,
  };
}

}  // namespace orvalquin::build_settings
