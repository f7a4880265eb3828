#pragma once
// The on-device steps of a dictation, as the pipeline and the engine call them:
// local transcription, local clean-up and transforms, and the prewarm of the
// local language-model server. They are reached through these hooks so the
// pipeline's local branch runs the same with the real components and with
// stand-ins.

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "speech/cleanup_local.hpp"
#include "speech/transcription.hpp"
#include "support/error.hpp"

namespace orvalquin::dictation {

struct LocalSteps {
  using Path = std::filesystem::path;

  // The speech model under the application data directory, and whether it is there.
  std::function<Path(const Path& app_data)> speech_model_path;
  std::function<bool(const Path& app_data)> speech_model_present;
  // One transcription, one at a time across the process.
  std::function<Transcription(Path model, std::string wav, std::optional<std::string> language,
                              std::vector<std::string> vocabulary, std::stop_token stop)>
      transcribe;

  // The language model under the application data directory, and whether it is there.
  std::function<Path(const Path& app_data)> ai_model_path;
  std::function<bool(const Path& app_data)> ai_model_present;
  std::function<Result<cleanup_local::LocalCleanupResult>(const Path& model, std::string_view transcript,
                                                          const std::optional<std::string>& app_context,
                                                          const std::vector<std::string>& vocabulary)>
      cleanup;
  std::function<Result<cleanup_local::LocalCleanupResult>(
      const Path& model, std::string_view action, std::string_view text,
      const std::optional<std::string>& target_language, const std::optional<std::string>& instruction)>
      transform;
  // Starts the language-model server ahead of use; returns at once.
  std::function<void(const Path& app_data)> prewarm_server;
};

// The hooks bound to the application's own components.
LocalSteps real_local_steps();

}  // namespace orvalquin::dictation
