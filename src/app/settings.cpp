#include "app/settings.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <iterator>
#include <system_error>

#include <fmt/ranges.h>

#include "app/settings_keys.hpp"
#include "support/file_io.hpp"
#include "support/log.hpp"
#include "support/paths.hpp"
#include "support/unicode.hpp"

namespace orvalquin {
namespace fs = std::filesystem;

std::string_view name(InjectMethod method) {
  switch (method) {
    case InjectMethod::Paste:
      return "Paste";
    case InjectMethod::Type:
      return "Type";
  }
  return "Paste";
}

namespace settings {

std::vector<std::string> default_hotkeys() { return {"RightAlt"}; }
std::string default_target_language() { return "en"; }

namespace {

constexpr auto REQUIRED_KEYS = std::to_array<Key>({Key::ai_cleanup, Key::inject_method, Key::start_at_login});

// The enumerations as the file spells them, in the order of their values.
constexpr auto ENGINE_NAMES = std::to_array<std::string_view>({"cloud", "local"});
constexpr auto INJECT_METHOD_NAMES = std::to_array<std::string_view>({"paste", "type"});

enum class SnippetKey : std::uint8_t { trigger, expansion, enabled, unknown };
constexpr auto SNIPPET_KEY_NAMES = std::to_array<std::string_view>({"trigger", "expansion", "enabled"});
constexpr auto REQUIRED_SNIPPET_KEYS = std::to_array<SnippetKey>({SnippetKey::trigger, SnippetKey::expansion});

template <class K, size_t N>
K find_key(const std::array<std::string_view, N>& names, std::string_view key) {
  const auto it = std::find(names.begin(), names.end(), key);
  return it == names.end() ? K::unknown : static_cast<K>(it - names.begin());
}

size_t index(SnippetKey key) { return static_cast<size_t>(key); }

// A byte iterator that publishes how far the JSON lexer has read, so that errors
// found while handling an event can name the line and column they were found at.
class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* at, const char** reached) : at_(at), reached_(reached) {}

  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    if (reached_ != nullptr) *reached_ = at_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.at_ == b.at_; }

 private:
  const char* at_ = nullptr;
  const char** reached_ = nullptr;
};

// What a value event carries, for the handler's one dispatch point.
enum class Kind : std::uint8_t { Null, Boolean, Number, String, Object, Array };

std::string_view describe(Kind kind) {
  switch (kind) {
    case Kind::Null:
      return "null";
    case Kind::Boolean:
      return "a boolean";
    case Kind::Number:
      return "a number";
    case Kind::String:
      return "a string";
    case Kind::Object:
      return "an object";
    case Kind::Array:
      return "an array";
  }
  return "a value";
}

// Reads the settings object straight from the parser's events. Building the record
// as the events arrive (rather than from a parsed tree) is what lets a key given
// twice be seen at all, and values of unknown keys are skipped without being kept.
//
// A value that breaks a reading rule costs only its own field (or, inside a list,
// its own entry): it is recorded as a problem, skipped whatever its shape, and the
// rest of the object reads on. Only text that is not one JSON object ends the read.
class SettingsReader {
 public:
  using Json = json::Json;

  SettingsReader(std::string_view text, const char* const* reached) : text_(text), reached_(reached) {}

  // The parser's interface.
  bool null() { return value(Kind::Null); }
  bool boolean(bool b) {
    boolean_ = b;
    return value(Kind::Boolean);
  }
  bool number_integer(Json::number_integer_t) { return value(Kind::Number); }
  bool number_unsigned(Json::number_unsigned_t) { return value(Kind::Number); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return value(Kind::Number); }
  bool string(Json::string_t& s) {
    string_ = std::move(s);
    return value(Kind::String);
  }
  bool binary(Json::binary_t&) { return value(Kind::String); }  // not produced by the JSON format
  bool start_object(std::size_t) { return value(Kind::Object); }
  bool start_array(std::size_t) { return value(Kind::Array); }
  bool key(Json::string_t& k) {
    if (skip_depth_ > 0) return true;
    if (state_ == State::InSettings) {
      key_ = key_of_file_name(k);
      state_ = State::SettingsValue;
      if (!key_) return true;
      if (seen_.test(index(*key_))) {
        // Neither value is trusted over the other: the field gets its default.
        field_fails(*key_, at("duplicate field `{}`", k));
        key_.reset();  // the second value is skipped
        return true;
      }
      seen_.set(index(*key_));
    } else {  // State::InSnippet
      snippet_key_ = find_key<SnippetKey>(SNIPPET_KEY_NAMES, k);
      state_ = State::SnippetValue;
      if (snippet_key_ == SnippetKey::unknown) return true;
      if (snippet_seen_.test(index(snippet_key_))) {
        snippet_fails(at("duplicate field `{}`", k));
        snippet_key_ = SnippetKey::unknown;
        return true;
      }
      snippet_seen_.set(index(snippet_key_));
    }
    return true;
  }
  bool end_object() { return end(); }
  bool end_array() { return end(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // nlohmann's message carries the line and column; drop its "[json.exception…] " tag.
    std::string_view message = e.what();
    if (message.starts_with("[json.exception.")) {
      if (const auto tag_end = message.find("] "); tag_end != std::string_view::npos) {
        message.remove_prefix(tag_end + 2);
      }
    }
    error_ = std::string(message);
    return false;
  }

  [[nodiscard]] Result<ReadSettings> finish() {
    if (!error_.empty()) return fail(error_);
    if (state_ != State::Done) return fail("incomplete settings object");
    return ReadSettings{std::move(settings_), std::move(problems_)};
  }

 private:
  enum class State : std::uint8_t {
    Root,
    InSettings,
    SettingsValue,
    InStringList,
    InSnippetList,
    InSnippet,
    SnippetValue,
    Done,
  };

  // The message with the line and column the parser has reached.
  template <class... Args>
  std::string at(fmt::format_string<Args...> f, Args&&... args) const {
    const size_t offset = static_cast<size_t>(*reached_ - text_.data());
    const std::string_view read = text_.substr(0, offset);
    const size_t line = 1 + static_cast<size_t>(std::count(read.begin(), read.end(), '\n'));
    const size_t line_start = read.rfind('\n');
    const size_t column = line_start == std::string_view::npos ? offset : offset - line_start - 1;
    return fmt::format("{} at line {}, column {}", fmt::format(f, std::forward<Args>(args)...), line, column);
  }

  // The text holds no settings object to read fields from.
  template <class... Args>
  bool fail_at(fmt::format_string<Args...> f, Args&&... args) {
    error_ = at(f, std::forward<Args>(args)...);
    return false;
  }

  // The field gets its default at the end of the object.
  void field_fails(Key key, std::string message) {
    failed_.set(index(key));
    problems_.push_back({std::string(file_name(key)), std::move(message), false});
  }
  // An entry of the list being read is left out; the list keeps the others.
  void entry_fails(std::string message) {
    problems_.push_back({std::string(file_name(*key_)), std::move(message), true});
  }
  // The snippet being read is left out of the list.
  void snippet_fails(std::string message) {
    snippet_broken_ = true;
    problems_.push_back({"snippets", std::move(message), true});
  }

  // Skips a value, whatever its shape, resuming in the current state.
  bool skip(Kind kind) {
    if (kind == Kind::Object || kind == Kind::Array) skip_depth_ = 1;
    return true;
  }

  bool wrong_type(Kind got, std::string_view expected) {
    field_fails(*key_, at("invalid type: {}, expected {} for `{}`", describe(got), expected, file_name(*key_)));
    return skip(got);
  }
  bool wrong_entry(Kind got, std::string_view expected) {
    entry_fails(at("invalid type: {}, expected {} in `{}`", describe(got), expected, file_name(*key_)));
    return skip(got);
  }
  bool wrong_snippet_value(Kind got, std::string_view expected, std::string_view field) {
    snippet_fails(at("invalid type: {}, expected {} for `{}` of a snippet", describe(got), expected, field));
    return skip(got);
  }

  // One value event (scalars and the opening of objects and arrays).
  bool value(Kind kind) {
    if (skip_depth_ > 0) {
      if (kind == Kind::Object || kind == Kind::Array) ++skip_depth_;
      return true;
    }
    switch (state_) {
      case State::Root:
        if (kind != Kind::Object) return fail_at("invalid type: {}, expected a settings object", describe(kind));
        state_ = State::InSettings;
        return true;
      case State::SettingsValue:
        state_ = State::InSettings;
        return settings_value(kind);
      case State::InStringList:
        if (kind != Kind::String) return wrong_entry(kind, "a string");
        list_->push_back(std::move(string_));
        return true;
      case State::InSnippetList:
        if (kind != Kind::Object) return wrong_entry(kind, "a snippet object");
        snippet_ = Snippet{};
        snippet_seen_.reset();
        snippet_broken_ = false;
        state_ = State::InSnippet;
        return true;
      case State::SnippetValue:
        state_ = State::InSnippet;
        return snippet_value(kind);
      case State::InSettings:
      case State::InSnippet:
      case State::Done:
        break;  // the parser sends keys or an end here, never a value
    }
    return fail_at("unexpected {}", describe(kind));
  }

  // An enumeration value, compared exactly: "Paste" is not "paste".
  template <class E>
  bool want_variant(Kind kind, const std::array<std::string_view, 2>& names, E& out) {
    if (kind != Kind::String) return wrong_type(kind, "a string");
    const auto it = std::find(names.begin(), names.end(), string_);
    if (it == names.end()) {
      field_fails(*key_, at("unknown variant `{}` for `{}`, expected `{}` or `{}`", string_, file_name(*key_), names[0],
                            names[1]));
      return true;
    }
    out = static_cast<E>(it - names.begin());
    return true;
  }

  bool settings_value(Kind kind) {
    auto want_bool = [&](bool& out) {
      if (kind != Kind::Boolean) return wrong_type(kind, "a boolean");
      out = boolean_;
      return true;
    };
    auto want_string = [&](std::string& out) {
      if (kind != Kind::String) return wrong_type(kind, "a string");
      out = std::move(string_);
      return true;
    };
    auto want_list = [&](std::vector<std::string>& out) {
      if (kind != Kind::Array) return wrong_type(kind, "an array of strings");
      out.clear();
      list_ = &out;
      state_ = State::InStringList;
      return true;
    };
    if (!key_) return skip(kind);
    switch (*key_) {
      case Key::hotkeys:
        return want_list(settings_.hotkeys);
      case Key::language:
        return want_string(settings_.language);
      case Key::transcribe_engine:
        return want_variant(kind, ENGINE_NAMES, settings_.transcribe_engine);
      case Key::ai_cleanup:
        return want_bool(settings_.ai_cleanup);
      case Key::ai_remove_fillers:
        return want_bool(settings_.ai_remove_fillers);
      case Key::ai_smart_punctuation:
        return want_bool(settings_.ai_smart_punctuation);
      case Key::ai_context_format:
        return want_bool(settings_.ai_context_format);
      case Key::custom_vocabulary:
        return want_list(settings_.custom_vocabulary);
      case Key::snippets:
        if (kind != Kind::Array) return wrong_type(kind, "an array of snippet objects");
        settings_.snippets.clear();
        state_ = State::InSnippetList;
        return true;
      case Key::inject_method:
        return want_variant(kind, INJECT_METHOD_NAMES, settings_.inject_method);
      case Key::start_at_login:
        return want_bool(settings_.start_at_login);
      case Key::microphone:
        if (kind == Kind::Null) {
          settings_.microphone.reset();
          return true;
        }
        if (kind != Kind::String) return wrong_type(kind, "a string or null");
        settings_.microphone = std::move(string_);
        return true;
      case Key::ai_translate:
        return want_bool(settings_.ai_translate);
      case Key::ai_target_language:
        return want_string(settings_.ai_target_language);
    }
    return true;
  }

  bool snippet_value(Kind kind) {
    const std::string_view field = snippet_key_ == SnippetKey::unknown ? "" : SNIPPET_KEY_NAMES[index(snippet_key_)];
    switch (snippet_key_) {
      case SnippetKey::trigger:
      case SnippetKey::expansion:
        if (kind != Kind::String) return wrong_snippet_value(kind, "a string", field);
        (snippet_key_ == SnippetKey::trigger ? snippet_.trigger : snippet_.expansion) = std::move(string_);
        return true;
      case SnippetKey::enabled:
        if (kind != Kind::Boolean) return wrong_snippet_value(kind, "a boolean", field);
        snippet_.enabled = boolean_;
        return true;
      case SnippetKey::unknown:
        return skip(kind);
    }
    return true;
  }

  // The value a field that does not read gets: the one of a missing key, and for
  // the keys a file must have, the built-in setting.
  void use_default(Key key) {
    const Settings defaults;
    switch (key) {
      case Key::hotkeys:
        settings_.hotkeys = default_hotkeys();
        break;
      case Key::language:
        settings_.language = default_language();
        break;
      case Key::transcribe_engine:
        settings_.transcribe_engine = defaults.transcribe_engine;
        break;
      case Key::ai_cleanup:
        settings_.ai_cleanup = defaults.ai_cleanup;
        break;
      case Key::ai_remove_fillers:
        settings_.ai_remove_fillers = defaults.ai_remove_fillers;
        break;
      case Key::ai_smart_punctuation:
        settings_.ai_smart_punctuation = defaults.ai_smart_punctuation;
        break;
      case Key::ai_context_format:
        settings_.ai_context_format = defaults.ai_context_format;
        break;
      case Key::custom_vocabulary:
        settings_.custom_vocabulary.clear();
        break;
      case Key::snippets:
        settings_.snippets.clear();
        break;
      case Key::inject_method:
        settings_.inject_method = defaults.inject_method;
        break;
      case Key::start_at_login:
        settings_.start_at_login = defaults.start_at_login;
        break;
      case Key::microphone:
        settings_.microphone.reset();
        break;
      case Key::ai_translate:
        settings_.ai_translate = defaults.ai_translate;
        break;
      case Key::ai_target_language:
        settings_.ai_target_language = default_target_language();
        break;
    }
  }

  // The end of an object or an array.
  bool end() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    switch (state_) {
      case State::InSettings:
        for (Key k : REQUIRED_KEYS) {
          if (!seen_.test(index(k))) field_fails(k, at("missing field `{}`", file_name(k)));
        }
        for (size_t k = 0; k < kKeys.size(); ++k) {
          if (failed_.test(k)) use_default(static_cast<Key>(k));
        }
        if (!seen_.test(index(Key::language))) settings_.language = default_language();
        state_ = State::Done;
        return true;
      case State::InStringList:
      case State::InSnippetList:
        state_ = State::InSettings;
        return true;
      case State::InSnippet:
        for (SnippetKey k : REQUIRED_SNIPPET_KEYS) {
          if (!snippet_seen_.test(index(k))) snippet_fails(at("missing field `{}`", SNIPPET_KEY_NAMES[index(k)]));
        }
        if (!snippet_broken_) settings_.snippets.push_back(std::move(snippet_));
        state_ = State::InSnippetList;
        return true;
      default:
        return fail_at("unexpected end of a value");
    }
  }

  std::string_view text_;
  const char* const* reached_;
  std::string error_;

  State state_ = State::Root;
  int skip_depth_ = 0;  // > 0 while inside a value being skipped
  bool boolean_ = false;
  std::string string_;

  Settings settings_;
  std::vector<FieldProblem> problems_;
  std::optional<Key> key_;  // none: a key the file does not know
  std::bitset<kKeys.size()> seen_;
  std::bitset<kKeys.size()> failed_;
  std::vector<std::string>* list_ = nullptr;
  Snippet snippet_;
  SnippetKey snippet_key_ = SnippetKey::unknown;
  std::bitset<SNIPPET_KEY_NAMES.size()> snippet_seen_;
  bool snippet_broken_ = false;
};

json::OrderedJson to_json(const Snippet& snippet) {
  json::OrderedJson out = json::OrderedJson::object();
  out["trigger"] = snippet.trigger;
  out["expansion"] = snippet.expansion;
  out["enabled"] = snippet.enabled;
  return out;
}

// The file as found is copied, not moved: the original stays where a user (or a
// later version) looks for it, until the next save replaces it.
std::optional<fs::path> keep_copy(const fs::path& file, time::UtcTime now) {
  const fs::path copy = fs::path(file).concat(fmt::format(".rejected-{}", time::epoch_seconds(now)));
  auto kept = [&]() -> Status {
    OQ_TRY_ASSIGN(const std::string contents, file_io::read_file(file));
    return file_io::write_file_atomic(copy, contents, 0600);
  }();
  if (!kept) {
    log::warn(LOG_TARGET, "could not keep a copy of the settings file as found: {}", kept.error());
    return std::nullopt;
  }
  log::warn(LOG_TARGET, "kept the settings file as found as {}", copy.string());
  return copy;
}

// The file's text; none when there is no file to look at.
Result<std::optional<std::string>> read_text(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || status.type() == fs::file_type::not_found) return std::optional<std::string>{};  // as a rule: no file yet

  OQ_TRY_ASSIGN(std::string text, file_io::read_file(path));
  if (!unicode::is_valid_utf8(text)) {
    return fail(Error("the file is not valid UTF-8").context("cannot read " + path.string()));
  }
  return std::optional<std::string>(std::move(text));
}

// The fixes every load applies to what it read.
Settings with_load_fixes(Settings loaded) {
  if (loaded.hotkeys.empty()) loaded.hotkeys = default_hotkeys();
  // Clean-up switched on with every option off would do nothing; treat it as "all on".
  if (loaded.ai_cleanup && !loaded.ai_remove_fillers && !loaded.ai_smart_punctuation && !loaded.ai_context_format) {
    loaded.ai_remove_fillers = loaded.ai_smart_punctuation = loaded.ai_context_format = true;
  }
  return loaded;
}

// The keys of `problems` with entries_only as given, each once, in the order first seen.
std::vector<std::string> keys_of(const std::vector<FieldProblem>& problems, bool entries_only) {
  std::vector<std::string> keys;
  for (const FieldProblem& p : problems) {
    if (p.entries_only == entries_only && std::ranges::find(keys, p.field) == keys.end()) keys.push_back(p.field);
  }
  return keys;
}

}  // namespace

Result<ReadSettings> read_fields(std::string_view text) {
  const char* reached = text.data();
  SettingsReader reader(text, &reached);
  try {
    json::Json::sax_parse(CountingIterator(text.data(), &reached), CountingIterator(text.data() + text.size(), nullptr),
                          &reader);
  } catch (const std::exception& e) {
    // The reader reports every parse problem itself; anything thrown is exceptional
    // (out of memory, say) but still must not unwind past this module.
    return fail(Error(e.what()).context("cannot read the settings"));
  }
  return reader.finish();
}

Result<Settings> parse(std::string_view text) {
  OQ_TRY_ASSIGN(ReadSettings read, read_fields(text));
  if (!read.problems.empty()) return fail(std::move(read.problems.front().message));
  return std::move(read.settings);
}

bool Repair::any() const { return whole_file || !reset.empty() || !entries_dropped.empty(); }

json::OrderedJson to_json(const Repair& repair) {
  if (!repair.any()) return nullptr;
  json::OrderedJson out = json::OrderedJson::object();
  out["wholeFile"] = repair.whole_file;
  out["reset"] = repair.reset;
  out["entriesDropped"] = repair.entries_dropped;
  out["keptAs"] = repair.kept_copy ? json::OrderedJson(repair.kept_copy->string()) : json::OrderedJson(nullptr);
  return out;
}

json::OrderedJson to_json(const Settings& s) {
  json::OrderedJson snippets = json::OrderedJson::array();
  for (const Snippet& snippet : s.snippets) snippets.push_back(to_json(snippet));

  json::OrderedJson out = json::OrderedJson::object();
  out[file_name(Key::hotkeys)] = s.hotkeys;
  out[file_name(Key::language)] = s.language;
  out[file_name(Key::transcribe_engine)] = ENGINE_NAMES[static_cast<size_t>(s.transcribe_engine)];
  out[file_name(Key::ai_cleanup)] = s.ai_cleanup;
  out[file_name(Key::ai_remove_fillers)] = s.ai_remove_fillers;
  out[file_name(Key::ai_smart_punctuation)] = s.ai_smart_punctuation;
  out[file_name(Key::ai_context_format)] = s.ai_context_format;
  out[file_name(Key::custom_vocabulary)] = s.custom_vocabulary;
  out[file_name(Key::snippets)] = std::move(snippets);
  out[file_name(Key::inject_method)] = INJECT_METHOD_NAMES[static_cast<size_t>(s.inject_method)];
  out[file_name(Key::start_at_login)] = s.start_at_login;
  out[file_name(Key::microphone)] = s.microphone ? json::OrderedJson(*s.microphone) : json::OrderedJson(nullptr);
  out[file_name(Key::ai_translate)] = s.ai_translate;
  out[file_name(Key::ai_target_language)] = s.ai_target_language;
  return out;
}

std::string serialize(const Settings& settings) {
  // Raw UTF-8 out (only '"', '\\' and U+0000–U+001F escaped); a string that is not
  // valid UTF-8 (a device name from a driver, say) is written with replacement
  // characters rather than failing the save.
  return to_json(settings).dump(2, ' ', false, json::Json::error_handler_t::replace);
}

StartupSettings load_at_startup(const fs::path& dir, time::UtcTime now) {
  const fs::path path = dir / FILE_NAME;
  // Only this process writes here, and it has saved nothing yet: any temporary of
  // the file is what a save that was stopped part-way left behind.
  for (const fs::path& removed : file_io::remove_leftover_temporaries(path)) {
    log::info(LOG_TARGET, "removed {}, left behind by a save that did not finish", removed.string());
  }

  auto read = [&]() -> Result<ReadSettings> {
    OQ_TRY_ASSIGN(const std::optional<std::string> text, read_text(path));
    if (!text) return ReadSettings{Settings::defaults(), {}};
    OQ_TRY_ASSIGN_CTX(ReadSettings fields, read_fields(*text), "invalid settings file " + path.string());
    return fields;
  }();

  StartupSettings out;
  if (!read) {
    log::warn(LOG_TARGET, "settings file rejected, using the defaults: {}", read.error());
    out.repair.whole_file = true;
    out.repair.kept_copy = keep_copy(path, now);
    return out;
  }
  out.settings = with_load_fixes(std::move(read->settings));
  if (read->problems.empty()) return out;

  for (const FieldProblem& problem : read->problems) {
    log::warn(LOG_TARGET, "{}: {}; {}", path.string(), problem.message,
              problem.entries_only ? "the entry is left out" : "the setting uses its default");
  }
  out.repair.reset = keys_of(read->problems, false);
  out.repair.entries_dropped = keys_of(read->problems, true);
  // A list that was reset whole is not also one that lost entries.
  std::erase_if(out.repair.entries_dropped, [&](const std::string& key) {
    return std::ranges::find(out.repair.reset, key) != out.repair.reset.end();
  });
  log::warn(LOG_TARGET, kRepairedLine, fmt::join(out.repair.reset, ", "), fmt::join(out.repair.entries_dropped, ", "));
  out.repair.kept_copy = keep_copy(path, now);
  return out;
}

}  // namespace settings

Result<Settings> Settings::load(const fs::path& dir) {
  const fs::path path = dir / settings::FILE_NAME;
  OQ_TRY_ASSIGN(const std::optional<std::string> text, settings::read_text(path));
  if (!text) return Settings::defaults();
  OQ_TRY_ASSIGN_CTX(Settings loaded, settings::parse(*text), "invalid settings file " + path.string());
  return settings::with_load_fixes(std::move(loaded));
}

Status Settings::save(const fs::path& dir) const {
  const fs::path path = dir / settings::FILE_NAME;
  // Never into a folder that failed the check (another user's, a link, one made read-only).
  if (!dir.empty()) OQ_TRY_CTX(paths::ensure_private_dir(dir), "cannot save settings");
  return file_io::write_file_atomic(path, settings::serialize(*this), 0600);
}

}  // namespace orvalquin
