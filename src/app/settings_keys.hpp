#pragma once
// The keys of the settings, once: each with the name "settings.json" gives it and
// the name the pages use in the settings view and in a patch. The file reader, the
// file writer, the view and the patch reader all take their keys from here, by
// key rather than by position, so the order of the rows decides nothing but the
// file's order of keys.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvalquin::settings {

enum class Key : std::uint8_t {
  hotkeys,
  language,
  transcribe_engine,
  ai_cleanup,
  ai_remove_fillers,
  ai_smart_punctuation,
  ai_context_format,
  custom_vocabulary,
  snippets,
  inject_method,
  start_at_login,
  microphone,
  ai_translate,
  ai_target_language,
};

struct KeyNames {
  Key key;
  std::string_view file;  // in "settings.json"
  std::string_view page;  // in the settings view and a patch
};

// In the file's order.
inline constexpr auto kKeys = std::to_array<KeyNames>({
    {Key::hotkeys, "hotkeys", "hotkeys"},
    {Key::language, "language", "language"},
    {Key::transcribe_engine, "transcribe_engine", "transcribeEngine"},
    {Key::ai_cleanup, "ai_cleanup", "aiCleanup"},
    {Key::ai_remove_fillers, "ai_remove_fillers", "aiRemoveFillers"},
    {Key::ai_smart_punctuation, "ai_smart_punctuation", "aiSmartPunctuation"},
    {Key::ai_context_format, "ai_context_format", "aiContextFormat"},
    {Key::custom_vocabulary, "custom_vocabulary", "customVocabulary"},
    {Key::snippets, "snippets", "snippets"},
    {Key::inject_method, "inject_method", "injectMethod"},
    {Key::start_at_login, "start_at_login", "startAtLogin"},
    {Key::microphone, "microphone", "microphone"},
    {Key::ai_translate, "ai_translate", "aiTranslate"},
    {Key::ai_target_language, "ai_target_language", "aiTargetLanguage"},
});

constexpr std::size_t index(Key key) { return static_cast<std::size_t>(key); }

// Each key has one row, and it is the row at the key's own position: the lookups
// below index by key.
static_assert([] {
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (index(kKeys[i].key) != i) return false;
  }
  return true;
}());

constexpr std::string_view file_name(Key key) { return kKeys[index(key)].file; }
constexpr std::string_view page_name(Key key) { return kKeys[index(key)].page; }

// The key "settings.json" names `name`; none for a name it does not know.
constexpr std::optional<Key> key_of_file_name(std::string_view name) {
  for (const KeyNames& row : kKeys) {
    if (row.file == name) return row.key;
  }
  return std::nullopt;
}

}  // namespace orvalquin::settings
