/*
 * Rewrites selected text with a language model and puts the result back in the application it came
 * from. transform_text takes the selection from a recent capture or else from the frontmost
 * application, checks the arguments, runs the local or the hosted transform as the settings say,
 * and hands the result to replace_selection. The target's process id travels with the text, so the
 * result goes to that application even if another has come to the front meanwhile. A failing step
 * ends the run with its error.
 */
#include "commands/selection_transform.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "commands/log_target.hpp"
#include "dictation/context.hpp"
#include "dictation/dictation.hpp"
#include "dictation/local_steps.hpp"
#include "speech/ai.hpp"
#include "speech/cleanup_local.hpp"
#include "support/log.hpp"
#include "support/unicode.hpp"

namespace orvalquin::commands {
namespace {

using namespace std::string_view_literals;

// Matching is exact and case-sensitive. The sv suffix makes the elements string views, which lets
// the search compare contents.
constexpr std::array kActions = {"improve"sv,   "formal"sv,        "email"sv, "fix_grammar"sv,
                                 "translate"sv, "refine_prompt"sv, "custom"sv};

// The text to transform and the application it goes back to.
struct Selection {
  std::string text;
  ReplacementTarget target;
};

// "12,345".
std::string grouped(std::size_t n) {
  std::string digits = std::to_string(n);
  // Commas go in from the right so that earlier positions stay valid: "1234567" becomes "1234,567"
  // at 4, then "1,234,567" at 1. The index is signed, so a number of one or two digits starts
  // below zero and skips the loop, and "123" starts at 0 and gets no leading comma.
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(digits.begin() + at, ',');
  return digits;
}

// The selection of the frontmost application other than this process.
Result<Selection> read_live_selection(platform::Platform& app) {
  const auto front = context::frontmost_app(app.workspace);
  // With this program itself in front there is no outside target, and its own text must not be
  // taken for the selection.
  if (!front || front->pid == app.workspace.own_pid()) return fail("No target app");
  std::optional<std::string_view> bundle;
  // The view borrows from front, which stays alive until the function returns.
  if (front->bundle_id) bundle = *front->bundle_id;
  auto selected = context::screen_context_with_bundle(app.accessibility, front->pid, bundle).selected_text;
  if (!selected || selected->empty()) return fail("No text selected");
  return Selection{std::move(*selected), ReplacementTarget{front->pid, front->bundle_id}};
}

// The selection a capture-only dictation left, taken out of the state whatever
// its age, so that it serves one transform at most; none when absent or stale.
std::optional<Selection> take_cached_selection(platform::Platform& app, AppState& state) {
  auto cached = state.cached_selection.take();
  if (!cached) return std::nullopt;
  // The cast drops fractions, so 5.9 seconds count as 5. A capture time ahead of the clock would
  // give a negative age, which is raised to 0 and counts as fresh.
  const auto age = std::max(std::chrono::duration_cast<std::chrono::seconds>(app.clock.now() - cached->captured_at),
                            std::chrono::seconds{0});
  if (age > kCachedSelectionMaxAge) {
    log::debug(kLogTarget, kStaleSelectionLine, age.count());
    return std::nullopt;
  }
  // Counted before the next line moves the text away.
  log::info(kLogTarget, kCachedSelectionLine, unicode::code_point_count(cached->selection_text));
  return Selection{std::move(cached->selection_text), ReplacementTarget{cached->pid, std::move(cached->bundle_id)}};
}

// The instruction text the model gets: trimmed and checked for `custom`, as
// given (or "") otherwise.
Result<std::string> instruction_text(const TransformArgs& args) {
  if (args.action != "custom") return args.instruction.value_or("");
  const std::string_view trimmed = args.instruction ? unicode::trim(*args.instruction) : std::string_view();
  if (trimmed.empty()) return fail("Missing instruction for custom transform");
  // The limit applies to the trimmed text and counts code points, not bytes, so accented letters
  // don't use it up faster.
  if (const std::size_t chars = unicode::code_point_count(trimmed); chars > kMaxInstructionChars)
    return failf("Instruction too long ({} chars). Keep it under {} characters.", chars, kMaxInstructionChars);
  return std::string(trimmed);
}

Result<std::string> transform_locally(platform::Platform& app, AppState& state, const TransformArgs& args,
                                      const std::string& text, const std::string& instruction,
                                      const SelectionTransformOptions& options) {
  // The engine supplies its own set of steps when there is one; the real ones serve a state
  // without an engine.
  const dictation::LocalSteps steps = state.engine ? state.engine->local_steps() : dictation::real_local_steps();
  auto data_dir = app.paths.data_dir();
  if (!data_dir) return fail(data_dir.error().to_string());
  // Model and runtime are checked before any work, so that the user is told which of the two to
  // install and doesn't get a general transform failure.
  if (!steps.ai_model_present(*data_dir))
    return fail("Offline mode is on but the local AI model isn't downloaded. Open Settings → Offline and download it.");
  if (!options.server_path(*data_dir))
    return fail("Offline mode is on but the local AI runtime isn't installed. Open Settings → Offline and install it.");

  std::optional<std::string> target_language;
  // The model gets a language name in place of the code. Target language and custom instruction
  // stay empty for the actions that don't use them.
  if (args.action == "translate") target_language = ai::iso_to_language_name(args.language.value_or(""));
  std::optional<std::string> custom_instruction;
  if (args.action == "custom") custom_instruction = instruction;

  log::info(kLogTarget, kLocalTransformLine, args.action, unicode::code_point_count(text));
  // A steady clock keeps the logged duration right when the system time is changed during the run.
  const auto started = std::chrono::steady_clock::now();
  auto result = steps.transform(steps.ai_model_path(*data_dir), args.action, text, target_language, custom_instruction);
  if (!result) {
    log::error(kLogTarget, "transform_text: local transform failed: {}", result.error().to_string());
    return failf("Local transform failed: {}", result.error().to_string());
  }
  log::info(kLogTarget, kLocalCompletedLine,
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count(),
            unicode::code_point_count(result->text));
  return std::move(result->text);
}

}  // namespace

json::OrderedJson to_json(const TransformOutcome& outcome) {
  json::OrderedJson reply;
  reply["text"] = outcome.text;
  reply["replaced"] = outcome.replaced;
  return reply;
}

std::optional<std::filesystem::path> SelectionTransformOptions::default_server_path(
    const std::filesystem::path& app_data) {
  return cleanup_local::llama_server_path(app_data);
}

bool is_transform_action(std::string_view action) { return std::ranges::find(kActions, action) != kActions.end(); }

Result<TransformOutcome> transform_text(platform::Platform& app, AppState& state, const TransformArgs& args,
                                        const SelectionTransformOptions& options) {
  // Sign-in is required for the local engine too. The check comes before the cached selection is
  // taken, so a signed-out call leaves that selection in place.
  const auto token = state.auth_token.get();
  if (!token) return fail("Not signed in");

  // Taking the cache empties it, so a later failure, such as an unknown action, means that the
  // next call reads the live selection.
  std::optional<Selection> selection = take_cached_selection(app, state);
  if (!selection) {
    OQ_TRY_ASSIGN(auto live, read_live_selection(app));
    selection = std::move(live);
  }
  if (const std::size_t chars = unicode::code_point_count(selection->text); chars > kMaxSelectionChars)
    return failf("Selection too long: {} characters, at most {} can be transformed", grouped(chars),
                 grouped(kMaxSelectionChars));

  if (!is_transform_action(args.action)) return failf("Unknown action: {}", args.action);
  if (args.action == "translate" && unicode::trim(args.language.value_or("")).empty())
    return fail("Missing language for translate");
  OQ_TRY_ASSIGN(const std::string instruction, instruction_text(args));

  // The engine is copied out once, so a settings change during the transform doesn't affect this
  // run.
  const TranscribeEngine engine = state.shared_settings->with([](const Settings& s) { return s.transcribe_engine; });
  std::string result;
  if (engine == TranscribeEngine::Local) {
    OQ_TRY_ASSIGN(result, transform_locally(app, state, args, selection->text, instruction, options));
  } else {
    std::optional<std::string_view> language;
    if (args.language) language = *args.language;
    OQ_TRY_ASSIGN(result, request_hosted_transform(*state.http_client,
                                                   {.backend_url = state.backend_url,
                                                    .access_token = *token,
                                                    .action = args.action,
                                                    .language = language,
                                                    .instruction = instruction,
                                                    .text = selection->text},
                                                   {}, options.hosted));
  }

  log::info(kLogTarget, kParsedResultLine, unicode::code_point_count(result));
  // An empty result stops here, because replacing with it would delete the user's selection.
  if (result.empty()) return fail("Transform returned empty text");

  // A failed replacement returns its error from here, so an outcome from this function always has
  // replaced set to true.
  OQ_TRY(replace_selection(app, state, selection->target, result, options.replacement));
  return TransformOutcome{std::move(result), true};
}

// Reads only the live selection and leaves the cached one for transform_text.
Result<std::string> get_selected_text(platform::Platform& app) {
  OQ_TRY_ASSIGN(auto selection, read_live_selection(app));
  return std::move(selection.text);
}

}  // namespace orvalquin::commands
