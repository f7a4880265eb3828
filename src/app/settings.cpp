#include "app/settings.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <iterator>
#include <system_error>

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

// The keys of the settings object, in the file's order.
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
  unknown,
};
constexpr auto KEY_NAMES = std::to_array<std::string_view>({
    "hotkeys",
    "language",
    "transcribe_engine",
    "ai_cleanup",
    "ai_remove_fillers",
    "ai_smart_punctuation",
    "ai_context_format",
    "custom_vocabulary",
    "snippets",
    "inject_method",
    "start_at_login",
    "microphone",
    "ai_translate",
    "ai_target_language",
});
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

template <class K>
size_t index(K key) {
  return static_cast<size_t>(key);
}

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
      key_ = find_key<Key>(KEY_NAMES, k);
      if (key_ != Key::unknown && seen_.test(index(key_))) return fail_at("duplicate field `{}`", k);
      if (key_ != Key::unknown) seen_.set(index(key_));
      state_ = State::SettingsValue;
    } else {  // State::InSnippet
      snippet_key_ = find_key<SnippetKey>(SNIPPET_KEY_NAMES, k);
      if (snippet_key_ != SnippetKey::unknown && snippet_seen_.test(index(snippet_key_))) {
        return fail_at("duplicate field `{}`", k);
      }
      if (snippet_key_ != SnippetKey::unknown) snippet_seen_.set(index(snippet_key_));
      state_ = State::SnippetValue;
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

  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] Result<Settings> finish() {
    if (!error_.empty()) return fail(error_);
    if (state_ != State::Done) return fail("incomplete settings object");
    return std::move(settings_);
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

  template <class... Args>
  bool fail_at(fmt::format_string<Args...> f, Args&&... args) {
    const size_t at = static_cast<size_t>(*reached_ - text_.data());
    const std::string_view read = text_.substr(0, at);
    const size_t line = 1 + static_cast<size_t>(std::count(read.begin(), read.end(), '\n'));
    const size_t line_start = read.rfind('\n');
    const size_t column = line_start == std::string_view::npos ? at : at - line_start - 1;
    error_ = fmt::format("{} at line {}, column {}", fmt::format(f, std::forward<Args>(args)...), line, column);
    return false;
  }

  bool wrong_type(Kind got, std::string_view expected, std::string_view field) {
    return fail_at("invalid type: {}, expected {} for `{}`", describe(got), expected, field);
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
        if (kind != Kind::String) return wrong_type(kind, "a string", KEY_NAMES[index(key_)]);
        list_->push_back(std::move(string_));
        return true;
      case State::InSnippetList:
        if (kind != Kind::Object) return wrong_type(kind, "a snippet object", "snippets");
        snippet_ = Snippet{};
        snippet_seen_.reset();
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
  bool want_variant(Kind kind, std::string_view field, const std::array<std::string_view, 2>& names, E& out) {
    if (kind != Kind::String) return wrong_type(kind, "a string", field);
    const auto it = std::find(names.begin(), names.end(), string_);
    if (it == names.end()) {
      return fail_at("unknown variant `{}` for `{}`, expected `{}` or `{}`", string_, field, names[0], names[1]);
    }
    out = static_cast<E>(it - names.begin());
    return true;
  }

  // Skips the value of an unknown key, whatever its shape, resuming in the current state.
  bool skip(Kind kind) {
    if (kind == Kind::Object || kind == Kind::Array) skip_depth_ = 1;
    return true;
  }

  bool settings_value(Kind kind) {
    const std::string_view field = key_ == Key::unknown ? "" : KEY_NAMES[index(key_)];
    auto want_bool = [&](bool& out) {
      if (kind != Kind::Boolean) return wrong_type(kind, "a boolean", field);
      out = boolean_;
      return true;
    };
    auto want_string = [&](std::string& out) {
      if (kind != Kind::String) return wrong_type(kind, "a string", field);
      out = std::move(string_);
      return true;
    };
    auto want_list = [&](std::vector<std::string>& out) {
      if (kind != Kind::Array) return wrong_type(kind, "an array of strings", field);
      out.clear();
      list_ = &out;
      state_ = State::InStringList;
      return true;
    };
    switch (key_) {
      case Key::hotkeys:
        return want_list(settings_.hotkeys);
      case Key::language:
        return want_string(settings_.language);
      case Key::transcribe_engine:
        return want_variant(kind, field, ENGINE_NAMES, settings_.transcribe_engine);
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
        if (kind != Kind::Array) return wrong_type(kind, "an array of snippet objects", field);
        settings_.snippets.clear();
        state_ = State::InSnippetList;
        return true;
      case Key::inject_method:
        return want_variant(kind, field, INJECT_METHOD_NAMES, settings_.inject_method);
      case Key::start_at_login:
        return want_bool(settings_.start_at_login);
      case Key::microphone:
        if (kind == Kind::Null) {
          settings_.microphone.reset();
          return true;
        }
        if (kind != Kind::String) return wrong_type(kind, "a string or null", field);
        settings_.microphone = std::move(string_);
        return true;
      case Key::ai_translate:
        return want_bool(settings_.ai_translate);
      case Key::ai_target_language:
        return want_string(settings_.ai_target_language);
      case Key::unknown:
        return skip(kind);
    }
    return true;
  }

  bool snippet_value(Kind kind) {
    const std::string_view field = snippet_key_ == SnippetKey::unknown ? "" : SNIPPET_KEY_NAMES[index(snippet_key_)];
    switch (snippet_key_) {
      case SnippetKey::trigger:
      case SnippetKey::expansion:
        if (kind != Kind::String) return wrong_type(kind, "a string", field);
        (snippet_key_ == SnippetKey::trigger ? snippet_.trigger : snippet_.expansion) = std::move(string_);
        return true;
      case SnippetKey::enabled:
        if (kind != Kind::Boolean) return wrong_type(kind, "a boolean", field);
        snippet_.enabled = boolean_;
        return true;
      case SnippetKey::unknown:
        return skip(kind);
    }
    return true;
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
          if (!seen_.test(index(k))) return fail_at("missing field `{}`", KEY_NAMES[index(k)]);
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
          if (!snippet_seen_.test(index(k))) return fail_at("missing field `{}`", SNIPPET_KEY_NAMES[index(k)]);
        }
        settings_.snippets.push_back(std::move(snippet_));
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
  int skip_depth_ = 0;  // > 0 while inside the value of an unknown key
  bool boolean_ = false;
  std::string string_;

  Settings settings_;
  Key key_ = Key::unknown;
  std::bitset<KEY_NAMES.size()> seen_;
  std::vector<std::string>* list_ = nullptr;
  Snippet snippet_;
  SnippetKey snippet_key_ = SnippetKey::unknown;
  std::bitset<SNIPPET_KEY_NAMES.size()> snippet_seen_;
};

json::OrderedJson to_json(const Snippet& snippet) {
  json::OrderedJson out = json::OrderedJson::object();
  out["trigger"] = snippet.trigger;
  out["expansion"] = snippet.expansion;
  out["enabled"] = snippet.enabled;
  return out;
}

// The rejected file is copied, not moved: the original stays where a user (or a
// later version) looks for it, until the next save replaces it.
void keep_rejected_copy(const fs::path& file, time::UtcTime now) {
  const fs::path copy = fs::path(file).concat(fmt::format(".rejected-{}", time::epoch_seconds(now)));
  auto kept = [&]() -> Status {
    OQ_TRY_ASSIGN(const std::string contents, file_io::read_file(file));
    return file_io::write_file_atomic(copy, contents, 0600);
  }();
  if (kept) {
    log::warn(LOG_TARGET, "kept the rejected settings file as {}", copy.string());
  } else {
    log::warn(LOG_TARGET, "could not keep a copy of the rejected settings file: {}", kept.error());
  }
}

}  // namespace

Result<Settings> parse(std::string_view text) {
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

json::OrderedJson to_json(const Settings& s) {
  json::OrderedJson snippets = json::OrderedJson::array();
  for (const Snippet& snippet : s.snippets) snippets.push_back(to_json(snippet));

  json::OrderedJson out = json::OrderedJson::object();
  out["hotkeys"] = s.hotkeys;
  out["language"] = s.language;
  out["transcribe_engine"] = ENGINE_NAMES[static_cast<size_t>(s.transcribe_engine)];
  out["ai_cleanup"] = s.ai_cleanup;
  out["ai_remove_fillers"] = s.ai_remove_fillers;
  out["ai_smart_punctuation"] = s.ai_smart_punctuation;
  out["ai_context_format"] = s.ai_context_format;
  out["custom_vocabulary"] = s.custom_vocabulary;
  out["snippets"] = std::move(snippets);
  out["inject_method"] = INJECT_METHOD_NAMES[static_cast<size_t>(s.inject_method)];
  out["start_at_login"] = s.start_at_login;
  out["microphone"] = s.microphone ? json::OrderedJson(*s.microphone) : json::OrderedJson(nullptr);
  out["ai_translate"] = s.ai_translate;
  out["ai_target_language"] = s.ai_target_language;
  return out;
}

std::string serialize(const Settings& settings) {
  // Raw UTF-8 out (only '"', '\\' and U+0000–U+001F escaped); a string that is not
  // valid UTF-8 (a device name from a driver, say) is written with replacement
  // characters rather than failing the save.
  return to_json(settings).dump(2, ' ', false, json::Json::error_handler_t::replace);
}

Settings load_or_default(const fs::path& dir, time::UtcTime now) {
  auto loaded = Settings::load(dir);
  if (loaded) return std::move(*loaded);
  log::warn(LOG_TARGET, "settings file rejected, using the defaults: {}", loaded.error());
  keep_rejected_copy(dir / FILE_NAME, now);
  return Settings::defaults();
}

}  // namespace settings

Result<Settings> Settings::load(const fs::path& dir) {
  const fs::path path = dir / settings::FILE_NAME;
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || status.type() == fs::file_type::not_found) return Settings::defaults();  // as a rule: no file yet

  OQ_TRY_ASSIGN(const std::string text, file_io::read_file(path));
  if (!unicode::is_valid_utf8(text)) {
    return fail(Error("the file is not valid UTF-8").context("cannot read " + path.string()));
  }
  OQ_TRY_ASSIGN_CTX(Settings loaded, settings::parse(text), "invalid settings file " + path.string());

  if (loaded.hotkeys.empty()) loaded.hotkeys = settings::default_hotkeys();
  // Clean-up switched on with every option off would do nothing; treat it as "all on".
  if (loaded.ai_cleanup && !loaded.ai_remove_fillers && !loaded.ai_smart_punctuation && !loaded.ai_context_format) {
    loaded.ai_remove_fillers = loaded.ai_smart_punctuation = loaded.ai_context_format = true;
  }
  return loaded;
}

Status Settings::save(const fs::path& dir) const {
  const fs::path path = dir / settings::FILE_NAME;
  // Never into a folder that failed the check (another user's, a link, one made read-only).
  if (!dir.empty()) OQ_TRY_CTX(paths::ensure_private_dir(dir), "cannot save settings");
  return file_io::write_file_atomic(path, settings::serialize(*this), 0600);
}

}  // namespace orvalquin
