/*
 * Binds the LocalSteps hooks to the real speech and language-model components through thin
 * lambdas. These capture nothing, so the returned table carries no state of its own. The path,
 * presence and prewarm hooks take the application data directory, while transcribe, cleanup and
 * transform take the model path itself.
 */
#include "dictation/local_steps.hpp"

#include <utility>

#include "speech/transcription_local.hpp"

namespace orvalquin::dictation {

// A hook added to LocalSteps has to be bound here as well: calling an empty std::function throws
// std::bad_function_call.
LocalSteps real_local_steps() {
  LocalSteps steps;
  steps.speech_model_path = [](const LocalSteps::Path& dir) { return transcription_local::model_path(dir); };
  steps.speech_model_present = [](const LocalSteps::Path& dir) { return transcription_local::model_is_present(dir); };
  // The arguments are taken by value and moved on, so a caller that moves its recording in avoids
  // copying the audio.
  steps.transcribe = [](LocalSteps::Path model, std::string wav, std::optional<std::string> language,
                        std::vector<std::string> vocabulary, std::stop_token stop) {
    return transcription_local::transcribe(std::move(model), std::move(wav), std::move(language), std::move(vocabulary),
                                           std::move(stop));
  };
  steps.ai_model_path = [](const LocalSteps::Path& dir) { return cleanup_local::model_path(dir); };
  steps.ai_model_present = [](const LocalSteps::Path& dir) { return cleanup_local::model_is_present(dir); };
  steps.cleanup = [](const LocalSteps::Path& model, std::string_view transcript,
                     const std::optional<std::string>& app_context, const std::vector<std::string>& vocabulary) {
    return cleanup_local::cleanup(model, transcript, app_context, vocabulary);
  };
  steps.transform = [](const LocalSteps::Path& model, std::string_view action, std::string_view text,
                       const std::optional<std::string>& target_language,
                       const std::optional<std::string>& instruction) {
    return cleanup_local::transform(model, action, text, target_language, instruction);
  };
  // Nobody waits for the prewarm: the first clean-up finds the server ready or starts it.
  steps.prewarm_server = [](const LocalSteps::Path& dir) { (void)cleanup_local::prewarm(dir); };
  return steps;
}

}  // namespace orvalquin::dictation
