#pragma once
// The user's configuration of dictation and its file, "settings.json" in the
// application data directory.
//
// `Settings` holds no lock: callers that share an instance guard it with the
// application state's mutex.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/system_language.hpp"
#include "support/error.hpp"
#include "support/json.hpp"
#include "support/time.hpp"

namespace orvalquin {

enum class TranscribeEngine { Cloud, Local };
enum class InjectMethod { Paste, Type };

// "Paste" / "Type": how log lines show the method.
std::string_view name(InjectMethod method);

namespace settings {
// The values of keys a file leaves out.
std::vector<std::string> default_hotkeys();
std::string default_target_language();
// The system's language, for a file that names no language.
using system_language::default_language;
}  // namespace settings

struct Snippet {
  std::string trigger;    // the spoken words to replace
  std::string expansion;  // the text that replaces them
  bool enabled = true;

  friend bool operator==(const Snippet&, const Snippet&) = default;
};

struct Settings {
  std::vector<std::string> hotkeys = settings::default_hotkeys();
  // A two-letter code, or "auto" to let the recogniser detect the language.
  std::string language = "auto";
  TranscribeEngine transcribe_engine = TranscribeEngine::Cloud;
  bool ai_cleanup = false;
  bool ai_remove_fillers = true;
  bool ai_smart_punctuation = true;
  bool ai_context_format = true;
  std::vector<std::string> custom_vocabulary;
  std::vector<Snippet> snippets;
  InjectMethod inject_method = InjectMethod::Paste;
  bool start_at_login = false;
  std::optional<std::string> microphone;  // none: the system's default input
  bool ai_translate = false;
  std::string ai_target_language = settings::default_target_language();

  // The built-in settings: what a first start without a file uses.
  static Settings defaults() { return Settings{}; }

  // Reads "settings.json" in `dir`, strictly. No file (or none that can be looked at)
  // gives the defaults; a file that cannot be read or breaks the reading rules is an
  // error and nothing of it is taken. Start-up reads with load_at_startup instead.
  static Result<Settings> load(const std::filesystem::path& dir);

  // Writes "settings.json" in `dir` (created 0700 when missing), replacing the old file
  // atomically with mode 0600.
  [[nodiscard]] Status save(const std::filesystem::path& dir) const;

  friend bool operator==(const Settings&, const Settings&) = default;
};

namespace settings {

inline constexpr std::string_view FILE_NAME = "settings.json";
inline constexpr std::string_view LOG_TARGET = "orvalquin_lib::settings";

// A field of a settings text that did not read: its key, what was wrong (naming
// the line and column), and whether only entries of its list were left out rather
// than the whole value replaced by its default.
struct FieldProblem {
  std::string field;
  std::string message;
  bool entries_only = false;
};

struct ReadSettings {
  Settings settings;                   // no load-time fixes applied
  std::vector<FieldProblem> problems;  // in the order they were found
};

// Reads a settings text field by field. A value that breaks a reading rule (wrong
// type, unknown enumeration value, null for anything but `microphone`, a key given
// twice) costs only its field, which gets the value of a missing key, or the
// built-in setting for the three keys a file must have; a list keeps the entries
// that read and leaves out the others, and a snippet that does not read whole is
// left out. Each is a problem. Text that is not one JSON object (a syntax error,
// anything but white space after it, another kind of value) is an error.
Result<ReadSettings> read_fields(std::string_view text);

// Reads a settings text by the file's reading rules, strictly: the first problem
// read_fields finds is the error. No load-time fixes are applied.
Result<Settings> parse(std::string_view text);

// The file's text: every key in declaration order, pretty-printed with two spaces,
// no final line feed.
std::string serialize(const Settings& settings);
json::OrderedJson to_json(const Settings& settings);

// What start-up's load had to change of the file. Nothing, for a file that read
// whole or no file at all.
struct Repair {
  bool whole_file = false;                         // nothing could be read: every setting is the default
  std::vector<std::string> reset;                  // keys whose value was replaced by its default
  std::vector<std::string> entries_dropped;        // list keys that lost the entries that did not read
  std::optional<std::filesystem::path> kept_copy;  // where the file as found was copied

  [[nodiscard]] bool any() const;
};

// What the user interface is told: null when nothing was repaired, otherwise
// {wholeFile, reset, entriesDropped, keptAs} (keys of the file; keptAs the copy's
// path, or null when it could not be made).
json::OrderedJson to_json(const Repair& repair);

// Logged once when a file was read only in part (reset keys, keys that lost entries).
inline constexpr std::string_view kRepairedLine =
    "settings file repaired: reset to their defaults: [{}]; entries left out of: [{}]";

struct StartupSettings {
  Settings settings;
  Repair repair;
};

// Start-up's load. Temporaries a stopped save left beside the file are removed
// first. A file that does not read at all gives the defaults; one that reads in
// part keeps every field that reads (read_fields), with the load-time fixes, and
// logs each problem. Either way the file as found is kept beside the original as
// "settings.json.rejected-<seconds since the epoch of now>", so the next save
// loses nothing of it.
StartupSettings load_at_startup(const std::filesystem::path& dir, time::UtcTime now = time::utc_now());

}  // namespace settings
}  // namespace orvalquin

template <>
struct fmt::formatter<orvalquin::InjectMethod> : fmt::formatter<std::string_view> {
  auto format(orvalquin::InjectMethod method, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(orvalquin::name(method), ctx);
  }
};
