/*
 * Turns stored settings into the JSON view the user interface reads, and turns the JSON patch it
 * sends back into changes on those settings. Outward, settings_dto copies the fields and to_json
 * encodes the copy, so encoding needs no access to the settings. Inward, read_settings_patch
 * checks each known key and fills a SettingsPatch, and apply_settings_patch then merges it.
 * Reading comes first and can fail; applying comes second and has no failure path. Both directions
 * share the two name tables below and the page names from settings_keys.hpp.
 */
#include "commands/settings_view.hpp"

#include <span>

namespace orvalquin::commands {

namespace {

using json::Json;
using json_reader::Read;

// Enumerations by their lower-case names, in declaration order.
constexpr std::array<std::string_view, 2> kInjectMethods = {"paste", "type"};
// A name's position is the enumerator's value, used both ways: read_enum casts the index to the
// enumerator and to_json casts it back. Reordering one side alone would swap the meanings without
// an error.
constexpr std::array<std::string_view, 2> kEngines = {"cloud", "local"};

// Null means the key is absent; a key holding JSON null still gives a pointer. The pointer refers
// into `object` and lives no longer than it does.
const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Both required keys are looked up before either value is read, so a snippet with a mistyped
// trigger and no expansion is reported as missing the expansion. Without `enabled` the Snippet
// default stands; a null `enabled` is handed to read_bool, not taken as absent as in a patch.
Read<Snippet> read_snippet(const Json& value) {
  Snippet snippet;
  if (value.is_object()) {
    const Json* trigger = member(value, "trigger");
    const Json* expansion = member(value, "expansion");
    const Json* enabled = member(value, "enabled");
    if (trigger == nullptr) return json_reader::missing_field("trigger");
    if (expansion == nullptr) return json_reader::missing_field("expansion");
    auto trigger_text = json_reader::read_string(*trigger);
    if (!trigger_text) return std::unexpected(trigger_text.error());
    auto expansion_text = json_reader::read_string(*expansion);
    if (!expansion_text) return std::unexpected(expansion_text.error());
    snippet.trigger = std::move(*trigger_text);
    snippet.expansion = std::move(*expansion_text);
    if (enabled != nullptr) {
      auto on = json_reader::read_bool(*enabled);
      if (!on) return std::unexpected(on.error());
      snippet.enabled = *on;
    }
    return snippet;
  }
  return json_reader::invalid_type(value, "struct Snippet");
}

// One bad snippet fails the whole list. An empty array reads as an empty list, which replaces the
// stored snippets when applied, unlike an absent key.
Read<std::vector<Snippet>> read_snippets(const Json& value) {
  if (!value.is_array()) return json_reader::invalid_type(value, json_reader::kSequence);
  std::vector<Snippet> snippets;
  snippets.reserve(value.size());
  for (const auto& item : value) {
    auto snippet = read_snippet(item);
    if (!snippet) return std::unexpected(snippet.error());
    snippets.push_back(std::move(*snippet));
  }
  return snippets;
}

// The cast is unchecked, so `names` must hold exactly one entry per enumerator, numbered from
// zero: "type" is at index 1 and becomes the InjectMethod of value 1.
template <class E>
Read<E> read_enum(const Json& value, std::span<const std::string_view> names) {
  auto index = json_reader::read_variant(value, names);
  if (!index) return std::unexpected(index.error());
  return static_cast<E>(*index);
}

using Step = std::expected<void, std::string>;

// On a failed read the error is passed on and the field stays as it was.
template <class T>
Step store(std::optional<T>& field, Read<T> read) {
  if (!read) return std::unexpected(std::move(read).error());
  field = std::move(*read);
  return {};
}

// Reads the value of `key` into the patch.
Step read_field(settings::Key key, const Json& value, SettingsPatch& patch) {
  using settings::Key;
  // Null is dropped before any type check, so a view with a null microphone can be sent back as a
  // patch without touching the device; clearing it takes "".
  if (value.is_null()) return {};
  switch (key) {
    case Key::hotkeys:
      return store(patch.hotkeys, json_reader::read_string_list(value));
    case Key::language:
      return store(patch.language, json_reader::read_string(value));
    case Key::ai_cleanup:
      return store(patch.ai_cleanup, json_reader::read_bool(value));
    case Key::ai_remove_fillers:
      return store(patch.ai_remove_fillers, json_reader::read_bool(value));
    case Key::ai_smart_punctuation:
      return store(patch.ai_smart_punctuation, json_reader::read_bool(value));
    case Key::ai_context_format:
      return store(patch.ai_context_format, json_reader::read_bool(value));
    case Key::custom_vocabulary:
      return store(patch.custom_vocabulary, json_reader::read_string_list(value));
    case Key::snippets:
      return store(patch.snippets, read_snippets(value));
    case Key::inject_method:
      return store(patch.inject_method, read_enum<InjectMethod>(value, kInjectMethods));
    case Key::start_at_login:
      return store(patch.start_at_login, json_reader::read_bool(value));
    case Key::microphone:
      return store(patch.microphone, json_reader::read_string(value));
    case Key::transcribe_engine:
      return store(patch.transcribe_engine, read_enum<TranscribeEngine>(value, kEngines));
    case Key::ai_translate:
      return store(patch.ai_translate, json_reader::read_bool(value));
    case Key::ai_target_language:
      return store(patch.ai_target_language, json_reader::read_string(value));
  }
  // Reached only by a key with no case above: a new key would be accepted and silently ignored
  // until it gets one.
  return {};
}

}  // namespace

// With the stored flag on but all three options off, the view still shows clean-up as off.
SettingsDto settings_dto(const Settings& settings) {
  return SettingsDto{
      .hotkeys = settings.hotkeys,
      .language = settings.language,
      .ai_cleanup = settings.ai_remove_fillers || settings.ai_smart_punctuation || settings.ai_context_format,
      .ai_remove_fillers = settings.ai_remove_fillers,
      .ai_smart_punctuation = settings.ai_smart_punctuation,
      .ai_context_format = settings.ai_context_format,
      .custom_vocabulary = settings.custom_vocabulary,
      .snippets = settings.snippets,
      .inject_method = settings.inject_method,
      .start_at_login = settings.start_at_login,
      .microphone = settings.microphone,
      .transcribe_engine = settings.transcribe_engine,
      .ai_translate = settings.ai_translate,
      .ai_target_language = settings.ai_target_language,
  };
}

// An enumerator without a name in its table makes `at` throw std::out_of_range instead of reading
// past the end.
json::OrderedJson to_json(SettingsDto dto) {
  // Strings move into the tree: a view is built for every settings call.
  json::OrderedJson snippets = json::OrderedJson::array();
  snippets.get_ref<json::OrderedJson::array_t&>().reserve(dto.snippets.size());
  for (auto& s : dto.snippets) {
    snippets.push_back(json::OrderedJson::object_t{
        {"trigger", std::move(s.trigger)}, {"expansion", std::move(s.expansion)}, {"enabled", s.enabled}});
  }
  // Empties the strings of the list it is given, so each list can be encoded only once.
  auto strings = [](std::vector<std::string>& list) {
    json::OrderedJson array = json::OrderedJson::array();
    auto& items = array.get_ref<json::OrderedJson::array_t&>();
    items.reserve(list.size());
    for (auto& item : list) items.emplace_back(std::move(item));
    return array;
  };
  using settings::Key;
  auto page_name = [](Key key) { return std::string(settings::page_name(key)); };
  return json::OrderedJson::object_t{
      {page_name(Key::hotkeys), strings(dto.hotkeys)},
      {page_name(Key::language), std::move(dto.language)},
      {page_name(Key::ai_cleanup), dto.ai_cleanup},
      {page_name(Key::ai_remove_fillers), dto.ai_remove_fillers},
      {page_name(Key::ai_smart_punctuation), dto.ai_smart_punctuation},
      {page_name(Key::ai_context_format), dto.ai_context_format},
      {page_name(Key::custom_vocabulary), strings(dto.custom_vocabulary)},
      {page_name(Key::snippets), std::move(snippets)},
      {page_name(Key::inject_method), kInjectMethods.at(static_cast<std::size_t>(dto.inject_method))},
      {page_name(Key::start_at_login), dto.start_at_login},
      {page_name(Key::microphone),
       dto.microphone ? json::OrderedJson(std::move(*dto.microphone)) : json::OrderedJson(nullptr)},
      {page_name(Key::transcribe_engine), kEngines.at(static_cast<std::size_t>(dto.transcribe_engine))},
      {page_name(Key::ai_translate), dto.ai_translate},
      {page_name(Key::ai_target_language), std::move(dto.ai_target_language)},
  };
}

// Keys are visited in the order of kKeys, not that of the text, so with two bad values the one
// earlier in the table is reported. An error discards the fields already read.
Read<SettingsPatch> read_settings_patch(const Json& value) {
  if (!value.is_object()) return json_reader::invalid_type(value, "struct SettingsPatch");
  // Other keys are ignored; a key the text repeated has its last value here.
  SettingsPatch patch;
  for (const settings::KeyNames& row : settings::kKeys) {
    const Json* field = member(value, row.page);
    if (field == nullptr) continue;
    if (auto step = read_field(row.key, *field, patch); !step) return std::unexpected(std::move(step).error());
  }
  return patch;
}

void apply_settings_patch(Settings& settings, const SettingsPatch& patch) {
  if (patch.hotkeys) settings.hotkeys = *patch.hotkeys;
  if (patch.language) settings.language = *patch.language;
  // Sent without any of the three options, this changes the stored flag alone; the options, and so
  // the view, stay as they were.
  if (patch.ai_cleanup) settings.ai_cleanup = *patch.ai_cleanup;
  if (patch.ai_remove_fillers) settings.ai_remove_fillers = *patch.ai_remove_fillers;
  if (patch.ai_smart_punctuation) settings.ai_smart_punctuation = *patch.ai_smart_punctuation;
  if (patch.ai_context_format) settings.ai_context_format = *patch.ai_context_format;
  // Any of the three options given: clean-up is on exactly when one of them is,
  // whatever `aiCleanup` said.
  if (patch.ai_remove_fillers || patch.ai_smart_punctuation || patch.ai_context_format) {
    // Works on the merged values, so it must follow the option assignments above. With only
    // fillers stored as on, a patch of `aiCleanup` true and `aiRemoveFillers` false leaves all
    // three off, and the flag ends up false.
    settings.ai_cleanup = settings.ai_remove_fillers || settings.ai_smart_punctuation || settings.ai_context_format;
  }
  if (patch.custom_vocabulary) settings.custom_vocabulary = *patch.custom_vocabulary;
  if (patch.snippets) settings.snippets = *patch.snippets;
  if (patch.inject_method) settings.inject_method = *patch.inject_method;
  if (patch.start_at_login) settings.start_at_login = *patch.start_at_login;
  if (patch.microphone) {
    if (patch.microphone->empty()) {
      settings.microphone.reset();  // the system's default input
    } else {
      settings.microphone = *patch.microphone;
    }
  }
  if (patch.transcribe_engine) settings.transcribe_engine = *patch.transcribe_engine;
  if (patch.ai_translate) settings.ai_translate = *patch.ai_translate;
  // An empty target keeps the previous language, whereas an empty `language` is stored as given.
  if (patch.ai_target_language && !patch.ai_target_language->empty()) {
    settings.ai_target_language = *patch.ai_target_language;
  }
}

}  // namespace orvalquin::commands
