#pragma once
// The selection transform commands. `transform_text` takes the text selected in
// another application (or the selection a capture-only dictation left behind),
// has a language model rewrite it (the hosted backend's, or the local server's
// when the transcription engine is the local one) and puts the result in place
// of the selection. `get_selected_text` is the selection read on its own.
//
// Both run as tasks on the run time's pool and block there: the Accessibility
// reads, the model and the replacement take their time. A failure is a message
// the overlay shows as it stands.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/hosted_transform.hpp"
#include "commands/selection_replacement.hpp"
#include "platform/platform.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace orvalquin {
class AppState;
}

namespace orvalquin::commands {

// A selection longer than this is refused rather than cut: the result replaces the
// whole selection, so a cut would delete the rest of the user's text.
inline constexpr std::size_t kMaxSelectionChars = 10000;
inline constexpr std::size_t kMaxInstructionChars = 1000;
// A capture-only dictation's selection is used while at most this many whole seconds old.
inline constexpr std::chrono::seconds kCachedSelectionMaxAge{59};

// Log lines of a transform, as format strings.
inline constexpr std::string_view kStaleSelectionLine = "discarding stale capture-only selection ({}s old)";
inline constexpr std::string_view kCachedSelectionLine =
    "transform_text: using cached selection ({} chars) from capture-only session";
inline constexpr std::string_view kLocalTransformLine = "transform_text (local): action={} selected_chars={}";
inline constexpr std::string_view kLocalCompletedLine = "transform_text (local): completed in {} ms, chars={}";
inline constexpr std::string_view kParsedResultLine = "transform_text: parsed result_chars={}";

// The arguments of `transform_text`.
struct TransformArgs {
  std::string action;
  std::optional<std::string> language{};     // the target of `translate`
  std::optional<std::string> instruction{};  // the user's instruction for `custom`
};

// The reply of `transform_text`: the text as the model returned it; `replaced` is
// true on every successful reply.
struct TransformOutcome {
  std::string text;
  bool replaced = true;
  friend bool operator==(const TransformOutcome&, const TransformOutcome&) = default;
};
// The reply object, keys in the order `text`, `replaced`.
json::OrderedJson to_json(const TransformOutcome& outcome);

struct SelectionTransformOptions {
  HostedTransformTimings hosted{};
  ReplacementTimings replacement{};
  // Where the local language-model server program is, for an application data
  // directory. The model itself and the local transform are the dictation
  // engine's local steps, so both routes use one set of on-device components.
  std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)> server_path = default_server_path;

  static std::optional<std::filesystem::path> default_server_path(const std::filesystem::path& app_data);
};

Result<TransformOutcome> transform_text(platform::Platform& app, AppState& state, const TransformArgs& args,
                                        const SelectionTransformOptions& options = {});

// The selected text of the frontmost application other than this process, whole.
Result<std::string> get_selected_text(platform::Platform& app);

// Whether `action` is one of the seven transform identifiers (exact, case-sensitive).
bool is_transform_action(std::string_view action);

}  // namespace orvalquin::commands
