#pragma once
// The user interface's side of the settings: `SettingsDto`, the camelCase view it
// reads, and `SettingsPatch`, the partial update it sends back. Both have the 14
// keys of settings_keys.hpp under their page names; the view lists them in this
// order:
//
//   hotkeys, language, aiCleanup, aiRemoveFillers, aiSmartPunctuation,
//   aiContextFormat, customVocabulary, snippets, injectMethod, startAtLogin,
//   microphone, transcribeEngine, aiTranslate, aiTargetLanguage
//
// The view shows `aiCleanup` as "any of the three clean-up options is on", not the
// stored flag. A patch is an object with any of the keys (absent or null: no
// change); it is read whole before anything is applied, so a patch that does not
// read changes nothing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.hpp"
#include "app/settings_keys.hpp"
#include "commands/arg_binding.hpp"
#include "commands/json_reader.hpp"
#include "support/json.hpp"

namespace orvalquin::commands {

struct SettingsDto {
  std::vector<std::string> hotkeys;
  std::string language;
  bool ai_cleanup = false;  // derived from the three options
  bool ai_remove_fillers = false;
  bool ai_smart_punctuation = false;
  bool ai_context_format = false;
  std::vector<std::string> custom_vocabulary;
  std::vector<Snippet> snippets;
  InjectMethod inject_method = InjectMethod::Paste;
  bool start_at_login = false;
  std::optional<std::string> microphone;
  TranscribeEngine transcribe_engine = TranscribeEngine::Cloud;
  bool ai_translate = false;
  std::string ai_target_language;
};

// Each field empty means "leave as it is".
struct SettingsPatch {
  std::optional<std::vector<std::string>> hotkeys;
  std::optional<std::string> language;
  std::optional<bool> ai_cleanup;
  std::optional<bool> ai_remove_fillers;
  std::optional<bool> ai_smart_punctuation;
  std::optional<bool> ai_context_format;
  std::optional<std::vector<std::string>> custom_vocabulary;
  std::optional<std::vector<Snippet>> snippets;
  std::optional<InjectMethod> inject_method;
  std::optional<bool> start_at_login;
  std::optional<std::string> microphone;  // "" clears the device
  std::optional<TranscribeEngine> transcribe_engine;
  std::optional<bool> ai_translate;
  std::optional<std::string> ai_target_language;  // "" is ignored
};

// The caller holds the settings lock while `settings` is read.
SettingsDto settings_dto(const Settings& settings);
// The 14 keys in order; `microphone` null when none is chosen.
json::OrderedJson to_json(SettingsDto dto);

// Reads a patch; the error is the reader's description of the first mismatch.
json_reader::Read<SettingsPatch> read_settings_patch(const json::Json& value);

// Applies a patch that has been read; it cannot fail.
void apply_settings_patch(Settings& settings, const SettingsPatch& patch);

// The `patch` argument of save_settings is read as a record.
template <>
struct ArgKind<SettingsPatch> {
  static json_reader::Read<SettingsPatch> read(const json::Json& value) { return read_settings_patch(value); }
};

}  // namespace orvalquin::commands
