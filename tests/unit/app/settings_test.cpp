/*
 * Checks how the settings file is read, repaired and written, and how the language is chosen when
 * the file gives none. Reading comes in two strengths: Settings::load turns down a file at its
 * first fault, while the startup path resets only the fields that don't read and keeps a copy of
 * the file as found. Most tests walk a table, write each case to a new temporary folder and
 * compare the whole record with the defaults plus the changes the case names. The defaults depend
 * on the locale, so tests that expect a detected language set the environment first.
 */
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "app/settings.hpp"
#include "app/system_language.hpp"
#include "support/log.hpp"
#include "support/test_env.hpp"

namespace orvalquin {

// Failures show the record as its file text.
void PrintTo(const Settings& s, std::ostream* os) { *os << settings::serialize(s); }

namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// Exactly 0600 for files and 0700 for folders. The tests compare for equality, so an extra bit for
// the group or others fails them.
constexpr auto kPrivateFile = fs::perms::owner_read | fs::perms::owner_write;
constexpr auto kPrivateFolder = fs::perms::owner_all;

// The three keys a file must have, followed by `rest` (which starts with a comma when not empty).
std::string minimal(const std::string& rest = "") {
  // `rest` goes in just before the closing brace. It may repeat one of the three keys or hold a
  // bad value, as the text is never parsed here.
  return R"({"ai_cleanup": false, "inject_method": "paste", "start_at_login": false)" + rest + "}";
}

// A case sets either `expect` or `error`. When an error is given, `expect` is empty and is not
// called.
struct LoadCase {
  const char* name;
  std::optional<std::string> file;  // none: no settings file at all
  // The expected record, from the defaults with the language a file without one gets ("de" here).
  std::function<void(Settings&)> expect;
  const char* error = nullptr;  // expected in the error's root message instead
};

TEST(SettingsLoad, FollowsTheReadingRules) {
  ScopedEnv env;
  // Fixes the detected language to "de" whatever the machine uses, since LC_ALL is looked at
  // before LC_MESSAGES and LANG.
  env.set("LC_ALL", "de_DE.UTF-8");

  const auto unchanged = [](Settings&) {};
  // A missing file and a file without a language differ: the first gives "auto", while the second
  // gets the detected language written out, "de" here. Optional keys that are left out take their
  // defaults, but the three required ones don't, so even an empty object is an error.
  const LoadCase cases[] = {
      {"no file: the defaults, with detection", std::nullopt, [](Settings& s) { s.language = "auto"; }},
      {"empty object", "{}", nullptr, "missing field `ai_cleanup`"},
      {"no inject_method", R"({"ai_cleanup": true, "start_at_login": false})", nullptr,
       "missing field `inject_method`"},
      {"only the required keys", minimal(), unchanged},
      {"every key given",
       R"({"hotkeys": ["RightCommand", "F13"], "language": "fr", "transcribe_engine": "local",
           "ai_cleanup": true, "ai_remove_fillers": false, "ai_smart_punctuation": true,
           "ai_context_format": false, "custom_vocabulary": ["Kubernetes"],
           "snippets": [{"trigger": "my mail", "expansion": "a@b.c", "enabled": false}],
           "inject_method": "type", "start_at_login": true, "microphone": "USB Mic",
           "ai_translate": true, "ai_target_language": "ja"})",
       [](Settings& s) {
         // Smart punctuation is given as true in the file but not set here, because true is
         // already its default.
         s.hotkeys = {"RightCommand", "F13"};
         s.language = "fr";
         s.transcribe_engine = TranscribeEngine::Local;
         s.ai_cleanup = true;
         s.ai_remove_fillers = false;
         s.ai_context_format = false;
         s.custom_vocabulary = {"Kubernetes"};
         s.snippets = {{"my mail", "a@b.c", false}};
         s.inject_method = InjectMethod::Type;
         s.start_at_login = true;
         s.microphone = "USB Mic";
         s.ai_translate = true;
         s.ai_target_language = "ja";
       }},
      {"empty hotkeys fall back", minimal(R"(, "hotkeys": [])"), unchanged},
      {"clean-up on with every option off turns them all on",
       R"({"ai_cleanup": true, "ai_remove_fillers": false, "ai_smart_punctuation": false,
           "ai_context_format": false, "inject_method": "paste", "start_at_login": false})",
       [](Settings& s) { s.ai_cleanup = true; }},
      {"clean-up off with every option off stays so",
       minimal(R"(, "ai_remove_fillers": false, "ai_smart_punctuation": false, "ai_context_format": false)"),
       [](Settings& s) { s.ai_remove_fillers = s.ai_smart_punctuation = s.ai_context_format = false; }},
      {"clean-up on with one option on stays so",
       R"({"ai_cleanup": true, "ai_remove_fillers": false, "ai_smart_punctuation": true,
           "ai_context_format": false, "inject_method": "paste", "start_at_login": false})",
       [](Settings& s) {
         // One option that is still on is enough to prevent the correction; smart punctuation
         // keeps its default of true.
         s.ai_cleanup = true;
         s.ai_remove_fillers = s.ai_context_format = false;
       }},
      {"enumeration values are case-sensitive",
       R"({"ai_cleanup": false, "inject_method": "Paste", "start_at_login": false})", nullptr,
       "unknown variant `Paste`"},
      {"unknown engine", minimal(R"(, "transcribe_engine": "hybrid")"), nullptr, "unknown variant `hybrid`"},
      {"microphone null", minimal(R"(, "microphone": null)"), unchanged},
      {"null for anything else", minimal(R"(, "language": null)"), nullptr, "invalid type: null"},
      {"wrong type", minimal(R"(, "ai_translate": "yes")"), nullptr, "invalid type: a string, expected a boolean"},
      {"wrong element type", minimal(R"(, "custom_vocabulary": ["a", 1])"), nullptr, "invalid type: a number"},
      {"not an object", "[]", nullptr, "expected a settings object"},
      {"unknown keys of any shape, anywhere",
       R"({"zz": {"hotkeys": [1, {"ai_cleanup": null}], "zz": 2}, "ai_cleanup": false, "old": null,
           "snippets": [{"note": [[{}]], "trigger": "sig", "expansion": "Best", "x": 1.5}],
           "inject_method": "paste", "start_at_login": false, "tail": "x"})",
       [](Settings& s) {
         // Known names inside an unknown object, such as the nested "hotkeys" and "ai_cleanup",
         // must be neither applied nor counted as duplicates of the real keys. A snippet without
         // "enabled" is switched on.
         s.snippets = {{"sig", "Best", true}};
       }},
      {"snippet without trigger", minimal(R"(, "snippets": [{"expansion": "x"}])"), nullptr, "missing field `trigger`"},
      {"snippet that is not an object", minimal(R"(, "snippets": ["x"])"), nullptr, "expected a snippet object"},
      {"duplicate key", minimal(R"(, "language": "en", "language": "fr")"), nullptr, "duplicate field `language`"},
      {"duplicate key in a snippet", minimal(R"(, "snippets": [{"trigger": "a", "trigger": "b", "expansion": "c"}])"),
       nullptr, "duplicate field `trigger`"},
      {"trailing whitespace", minimal() + " \t\r\n", unchanged},
      {"trailing text", minimal() + " x", nullptr, "expected end of input"},
      {"second object", minimal() + minimal(), nullptr, "expected end of input"},
      {"empty file", "", nullptr, "unexpected end of input"},
      {"not UTF-8", "{\"language\": \"d\xff\"}", nullptr, "not valid UTF-8"},
  };

  // Every case gets its own folder, so no file from an earlier case can be read.
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.file) testing::write_text(dir / "settings.json", *c.file);
    const auto loaded = Settings::load(dir.path());
    if (c.error != nullptr) {
      ASSERT_FALSE(loaded.has_value());
      // The root message holds the innermost cause, and the full text must also name the file, so
      // both are checked separately.
      EXPECT_NE(loaded.error().root().find(c.error), std::string::npos) << loaded.error().to_string();
      EXPECT_NE(loaded.error().to_string().find("settings.json"), std::string::npos);
      // The file stays as it was.
      if (c.file) {
        EXPECT_EQ(testing::read_text(dir / "settings.json"), *c.file);
      }
    } else {
      ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
      Settings expected = Settings::defaults();
      // Set before the case's own changes, so that the case without a file can put "auto" in its
      // place.
      expected.language = "de";
      c.expect(expected);
      EXPECT_EQ(*loaded, expected);
    }
  }
}

TEST(SettingsLoad, ErrorsNameTheirLineAndColumn) {
  const auto duplicate = settings::parse("{\"ai_cleanup\": true,\n \"ai_cleanup\": false}");
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error().to_string(), "duplicate field `ai_cleanup` at line 2, column 13");

  const auto missing = settings::parse("{\n  \"ai_cleanup\": true\n}");
  ASSERT_FALSE(missing.has_value());
  // A missing key can be known only once the object ends, so the position is that of the closing
  // brace.
  EXPECT_EQ(missing.error().to_string(), "missing field `inject_method` at line 3, column 1");

  const auto syntax = settings::parse("{\n  \"ai_cleanup\": maybe\n}");
  ASSERT_FALSE(syntax.has_value());
  // Only the line is checked, which leaves the exact column of a syntax error open.
  EXPECT_NE(syntax.error().to_string().find("line 2, column"), std::string::npos) << syntax.error().to_string();
}

// Something is there, but it can't be read as a file. It must not pass for a missing file, which
// would quietly give the defaults.
TEST(SettingsLoad, AFolderInPlaceOfTheFileIsAnError) {
  TempDir dir;
  fs::create_directory(dir / "settings.json");
  EXPECT_FALSE(Settings::load(dir.path()).has_value());
}

// A record that exercises every writing rule: a snippet, raw non-ASCII text, the
// characters that need escaping, an empty and a non-empty array.
Settings every_kind_of_value() {
  // Fields not set here keep their initial values, and the expected text below relies on them: the
  // two other clean-up options are on, translation is off and its target is "en".
  Settings s;
  s.hotkeys = {"RightAlt", "Fn"};
  s.language = "de";
  s.transcribe_engine = TranscribeEngine::Local;
  s.ai_cleanup = true;
  s.ai_smart_punctuation = false;
  s.custom_vocabulary = {"Zoë", "say \"hi\" \\ bye"};
  // Mixes text beyond ASCII, control characters with a short JSON escape, two without one (U+0001
  // and U+001F), and DEL, which lies just outside the range that must be escaped.
  s.snippets = {{"sig", "Grüße ✓\n\t\x01\x1f\b\f\r\x7f", false}};
  s.inject_method = InjectMethod::Type;
  s.start_at_login = true;
  s.microphone = "Mikrofon (USB)";
  return s;
}

// The literal needs its own delimiter because the text itself contains a closing parenthesis
// followed by a quote, in "Mikrofon (USB)". It is interrupted for DEL, since a raw literal doesn't
// interpret \x7f.
TEST(SettingsSave, WritesTheExactFileText) {
  // Only '"', '\\' and U+0000-U+001F are escaped (short forms where JSON has them);
  // DEL and everything beyond ASCII are written raw.
  const std::string expected = R"json({
  "hotkeys": [
    "RightAlt",
    "Fn"
  ],
  "language": "de",
  "transcribe_engine": "local",
  "ai_cleanup": true,
  "ai_remove_fillers": true,
  "ai_smart_punctuation": false,
  "ai_context_format": true,
  "custom_vocabulary": [
    "Zoë",
    "say \"hi\" \\ bye"
  ],
  "snippets": [
    {
      "trigger": "sig",
      "expansion": "Grüße ✓\n\t\u0001\u001f\b\f\r)json"
                               "\x7f"
                               R"json(",
      "enabled": false
    }
  ],
  "inject_method": "type",
  "start_at_login": true,
  "microphone": "Mikrofon (USB)",
  "ai_translate": false,
  "ai_target_language": "en"
})json";
  TempDir dir;
  ASSERT_TRUE(every_kind_of_value().save(dir.path()).has_value());
  EXPECT_EQ(testing::read_text(dir / "settings.json"), expected);
  // The file holds the user's vocabulary and snippets, so only the owner may read it.
  EXPECT_EQ(fs::status(dir / "settings.json").permissions(), kPrivateFile);

  const auto back = Settings::load(dir.path());
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  // Exact text alone doesn't prove that it can be read again; this shows that every escape turns
  // back into the same character.
  EXPECT_EQ(*back, every_kind_of_value());
}

TEST(SettingsSave, DefaultsRoundTripWithEmptyArraysAndNull) {
  TempDir dir;
  ASSERT_TRUE(Settings::defaults().save(dir.path()).has_value());
  const std::string text = testing::read_text(dir / "settings.json");
  // An empty array stays on one line, while a filled one takes a line for each entry.
  EXPECT_NE(text.find("\"custom_vocabulary\": [],\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"microphone\": null,\n"), std::string::npos) << text;

  const auto back = Settings::load(dir.path());
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, Settings::defaults());
  // "auto" is written to the file as a value. Had the key been left out, loading would have
  // replaced it with the detected language.
  EXPECT_EQ(back->language, "auto");
}

TEST(SettingsSave, UnknownKeysAreGoneAfterTheNextSave) {
  TempDir dir;
  testing::write_text(dir / "settings.json", minimal(R"(, "legacy_theme": {"dark": true}, "microphone": null)"));
  const auto loaded = Settings::load(dir.path());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  ASSERT_TRUE(loaded->save(dir.path()).has_value());
  const std::string text = testing::read_text(dir / "settings.json");
  EXPECT_EQ(text.find("legacy_theme"), std::string::npos);
  // The file is exactly the serialized record, so nothing from the earlier text can have been
  // carried over.
  EXPECT_EQ(text, settings::serialize(*loaded));
}

TEST(SettingsSave, CreatesAPrivateFolderAndReportsAFailedWrite) {
  TempDir dir;
  // Neither of the two levels exists, so saving has to create the parent as well.
  const fs::path nested = dir / "a" / "orvalquin";
  ASSERT_TRUE(Settings::defaults().save(nested).has_value());
  EXPECT_EQ(fs::status(nested).permissions(), kPrivateFolder);
  EXPECT_TRUE(fs::is_regular_file(nested / "settings.json"));

  // A file where the folder should be: the save fails and says so.
  testing::write_text(dir / "blocked", "x");
  const auto blocked = Settings::defaults().save(dir / "blocked");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_NE(blocked.error().to_string().find("blocked"), std::string::npos) << blocked.error().to_string();
  // The save may not remove or overwrite a file that stands where its folder should be.
  EXPECT_EQ(testing::read_text(dir / "blocked"), "x");
}

// Extends the reading cases with the report of a repair: `reset` names the fields put back to
// their defaults, and `entries_dropped` names the lists that lost entries but kept the rest. Both
// are compared in order.
struct RepairCase {
  const char* name;
  std::string file;
  std::function<void(Settings&)> expect;  // from the defaults with the language "de" and the user's lists below
  std::vector<std::string> reset;
  std::vector<std::string> entries_dropped;
};

TEST(SettingsStartup, KeepsEveryFieldThatReadsAndResetsOnlyTheOthers) {
  ScopedEnv env;
  env.set("LC_ALL", "de_DE.UTF-8");
  // The user's lists, which must survive a fault anywhere else in the file.
  const std::string lists =
      R"(, "custom_vocabulary": ["Kubernetes", "Zoë"], "snippets": [{"trigger": "sig", "expansion": "Best"}],)"
      R"( "hotkeys": ["F13"], "ai_target_language": "ja")";
  // Applied to the expected record in every case. This is what shows that a fault in one field
  // leaves the user's other data alone.
  const auto with_lists = [](Settings& s) {
    s.custom_vocabulary = {"Kubernetes", "Zoë"};
    s.snippets = {{"sig", "Best", true}};
    s.hotkeys = {"F13"};
    s.ai_target_language = "ja";
  };
  const auto nothing_else = [](Settings&) {};
  // A required key that is missing counts as a reset field here instead of making the file
  // unreadable. A list is named once however many entries it lost: the vocabulary in the last case
  // loses three of five. That case names the lists in the order they have in the file, with
  // hotkeys last.
  const RepairCase cases[] = {
      {"wrong type", minimal(R"(, "language": 5)" + lists), nothing_else, {"language"}, {}},
      {"unknown engine",
       minimal(R"(, "transcribe_engine": "hybrid", "language": "fr")" + lists),
       [](Settings& s) { s.language = "fr"; },
       {"transcribe_engine"},
       {}},
      {"enumeration in the wrong case",
       R"({"ai_cleanup": true, "inject_method": "Type", "start_at_login": true)" + lists + "}",
       [](Settings& s) {
         // The faulty method falls back to its default, while the values before and after it in
         // the file are kept.
         s.ai_cleanup = true;
         s.start_at_login = true;
       },
       {"inject_method"},
       {}},
      {"missing required key",
       R"({"ai_cleanup": true, "start_at_login": true)" + lists + "}",
       [](Settings& s) {
         s.ai_cleanup = true;
         s.start_at_login = true;
       },
       {"inject_method"},
       {}},
      {"null where a value belongs",
       minimal(R"(, "ai_translate": null, "microphone": null)" + lists),
       nothing_else,
       {"ai_translate"},
       {}},
      {"a key given twice trusts neither value",
       minimal(R"(, "language": "fr", "microphone": "USB", "language": "it")" + lists),
       [](Settings& s) { s.microphone = "USB"; },
       {"language"},
       {}},
      {"an object where a boolean belongs is skipped whole",
       minimal(R"(, "language": "fr", "ai_context_format": {"a": [1, {"b": null}]}, "ai_translate": true)" + lists),
       [](Settings& s) {
         // The setting after the nested object must still be read, which works only if the object
         // is skipped to its own closing brace.
         s.language = "fr";
         s.ai_translate = true;
       },
       {"ai_context_format"},
       {}},
      {"several faults, each its own field",
       R"({"ai_cleanup": "yes", "inject_method": "type", "start_at_login": 1, "ai_remove_fillers": false)" + lists +
           "}",
       [](Settings& s) {
         // The good values stand between and after the bad ones, so reading has to pick up again
         // after each fault.
         s.inject_method = InjectMethod::Type;
         s.ai_remove_fillers = false;
       },
       {"ai_cleanup", "start_at_login"},
       {}},
      {"list entries that do not read are left out",
       minimal(R"(, "custom_vocabulary": ["Kubernetes", 7, {"x": [1]}, "Zoë", null],)"
               R"( "snippets": [{"trigger": "sig", "expansion": "Best"}, {"trigger": 5, "expansion": "c"},)"
               R"( {"expansion": "no trigger"}, "x", {"trigger": "t", "trigger": "u", "expansion": "e"},)"
               R"( {"trigger": "t", "expansion": "e", "enabled": "no"}], "hotkeys": ["F13", false],)"
               R"( "ai_target_language": "ja")"),
       nothing_else,
       {},
       {"custom_vocabulary", "snippets", "hotkeys"}},
  };
  for (const RepairCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testing::write_text(dir / "settings.json", c.file);
    log::Capture capture;
    // A fixed time makes the name of the kept copy predictable, as its suffix is this number of
    // seconds.
    const auto loaded = settings::load_at_startup(dir.path(), time::UtcTime(std::chrono::seconds(1'700'000'000)));

    Settings expected = Settings::defaults();
    expected.language = "de";
    // The shared lists come first and the case's own changes after them, so a case could still
    // override a list.
    with_lists(expected);
    c.expect(expected);
    EXPECT_EQ(loaded.settings, expected);
    EXPECT_FALSE(loaded.repair.whole_file);
    EXPECT_EQ(loaded.repair.reset, c.reset);
    EXPECT_EQ(loaded.repair.entries_dropped, c.entries_dropped);
    EXPECT_TRUE(capture.contains(log::Level::Warn, fmt::format(settings::kRepairedLine, fmt::join(c.reset, ", "),
                                                               fmt::join(c.entries_dropped, ", "))))
        << fmt::format("{}", fmt::join(capture.messages(), "\n"));
    // The file as found is kept aside and left in place; nothing is rewritten yet.
    EXPECT_EQ(loaded.repair.kept_copy, dir / "settings.json.rejected-1700000000");
    // The copy holds the text exactly as found, including the values that were dropped, so they
    // can be recovered by hand.
    EXPECT_EQ(testing::read_text(dir / "settings.json.rejected-1700000000"), c.file);
    EXPECT_EQ(testing::read_text(dir / "settings.json"), c.file);
  }
}

TEST(SettingsStartup, AFileThatIsNoSettingsObjectGivesTheDefaultsAndIsKept) {
  // A cut-off object, text that is no JSON, valid JSON of the wrong kind, and a complete object
  // with text after it. The last shows that even readable fields aren't kept once the file as a
  // whole is in doubt.
  const std::string files[] = {"{\"ai_cleanup\": true,", "not json", "[]", minimal() + " x"};
  for (const std::string& broken : files) {
    SCOPED_TRACE(broken);
    TempDir dir;
    testing::write_text(dir / "settings.json", broken);
    const auto now = time::UtcTime(std::chrono::seconds(1'700'000'000));

    log::Capture capture;
    const auto loaded = settings::load_at_startup(dir.path(), now);
    // These are the plain defaults with the language "auto", the same as when there is no file.
    EXPECT_EQ(loaded.settings, Settings::defaults());
    EXPECT_TRUE(loaded.repair.whole_file);
    EXPECT_TRUE(capture.contains(log::Level::Warn, "settings file rejected, using the defaults"));
    EXPECT_EQ(testing::read_text(dir / "settings.json.rejected-1700000000"), broken);
    // The copy holds the same private text as the original, so it needs the same narrow
    // permissions.
    EXPECT_EQ(fs::status(dir / "settings.json.rejected-1700000000").permissions(), kPrivateFile);

    // The copy survives the save that replaces the original.
    ASSERT_TRUE(loaded.settings.save(dir.path()).has_value());
    // Saving replaces settings.json only. A copy that was lost here would take the user's last
    // readable text with it.
    EXPECT_EQ(testing::read_text(dir / "settings.json.rejected-1700000000"), broken);
  }
}

TEST(SettingsStartup, AGoodOrMissingFileIsTakenQuietly) {
  TempDir dir;
  log::Capture capture;
  // A first start has no file, and that is not a repair: the report stays empty.
  const auto missing = settings::load_at_startup(dir.path());
  EXPECT_EQ(missing.settings, Settings::defaults());
  EXPECT_FALSE(missing.repair.any());
  testing::write_text(dir / "settings.json", minimal(R"(, "language": "fr", "hotkeys": [])"));
  const auto good = settings::load_at_startup(dir.path());
  EXPECT_EQ(good.settings.language, "fr");
  EXPECT_EQ(good.settings.hotkeys, settings::default_hotkeys());  // the load-time fixes apply
  EXPECT_FALSE(good.repair.any());
  // The level has to be strictly greater than Warn, the level at which the tests above expect
  // repairs to be logged, so a single such record fails this.
  for (const auto& record : capture.records()) EXPECT_GT(record.level, log::Level::Warn) << record.message;
  // Counts the entries in the folder. Only settings.json may be there, so neither a rejected copy
  // nor a temporary was left.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(SettingsStartup, RemovesOnlyTheTemporariesAStoppedSaveLeft) {
  TempDir dir;
  testing::write_text(dir / "settings.json", minimal());
  // The name must match in full: a dot, the file's name, ".tmp-" and exactly six letters or
  // digits. Each name in the next list breaks one part of that.
  const std::vector<std::string> stale = {".settings.json.tmp-AbC123", ".settings.json.tmp-000000"};
  const std::vector<std::string> others = {
      ".settings.json.tmp-AbC12",    // not six letters
      ".settings.json.tmp-AbC1234",  // nor seven
      ".settings.json.tmp-AbC.23",   // not letters or digits
      "settings.json.tmp-AbC123",    // no leading dot
      ".other.json.tmp-AbC123",      // another file's
      "settings.json.rejected-1",
  };
  // Holds the start of an object, as a save stopped in the middle would leave it. The content
  // plays no part in the choice; only the name and the kind of entry do.
  for (const auto& name : stale) testing::write_text(dir / name, "{\"ai_cle");
  for (const auto& name : others) testing::write_text(dir / name, "x");
  // The folder here and the link below have names that fit the pattern, so they are spared for
  // what they are: only regular files may be removed.
  fs::create_directory(dir / ".settings.json.tmp-Dir123");
  fs::create_symlink(dir / "settings.json", dir / ".settings.json.tmp-Lnk123");

  log::Capture capture;
  const auto loaded = settings::load_at_startup(dir.path());
  // Clearing away leftovers isn't a repair of the settings, so the user gets no notice of it.
  EXPECT_FALSE(loaded.repair.any());
  for (const auto& name : stale) {
    EXPECT_FALSE(fs::exists(dir / name)) << name;
    // Each removal is logged with its full path, at a level below a warning.
    EXPECT_TRUE(capture.contains(log::Level::Info, (dir / name).string())) << name;
  }
  for (const auto& name : others) EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(fs::is_directory(dir / ".settings.json.tmp-Dir123"));
  // is_symlink looks at the link itself, while exists would follow it to settings.json.
  EXPECT_TRUE(fs::is_symlink(dir / ".settings.json.tmp-Lnk123"));
  EXPECT_EQ(testing::read_text(dir / "settings.json"), minimal());
}

TEST(SettingsRepair, TellsThePagesWhatWasRepairedOrNull) {
  settings::Repair repair;
  // A report with nothing in it becomes null and not an object with empty lists, so the receiver
  // can test for a repair with one check.
  EXPECT_EQ(settings::to_json(repair).dump(), "null");
  repair.reset = {"language"};
  repair.entries_dropped = {"snippets"};
  repair.kept_copy = "/data/settings.json.rejected-7";
  // With something to report, all four keys are present, in this order and under their own names:
  // `kept_copy` goes out as "keptAs".
  EXPECT_EQ(settings::to_json(repair).dump(),
            R"({"wholeFile":false,"reset":["language"],"entriesDropped":["snippets"],)"
            R"("keptAs":"/data/settings.json.rejected-7"})");
  settings::Repair whole;
  whole.whole_file = true;
  // When no copy was kept the path is null, not an empty string.
  EXPECT_EQ(settings::to_json(whole).dump(), R"({"wholeFile":true,"reset":[],"entriesDropped":[],"keptAs":null})");
}

// A variable that is absent from the map is unset, which differs from one set to an empty string;
// the table has a case for each.
struct LanguageCase {
  const char* name;
  std::map<std::string, std::string> env;
  std::optional<std::string> preferred;
  const char* expected;
};

TEST(SystemLanguage, TakesTheFirstSourceThatNamesAKnownLanguage) {
  // The order is LC_ALL, LC_MESSAGES, LANG, the preferred language and then "en". A source that
  // names no known language is passed over and doesn't end the search. One with ill-formed UTF-8
  // is passed over whole, even though "de" could be read at its start, so the answer there is "fi"
  // from LANG.
  const LanguageCase cases[] = {
      {"locale with territory and codeset", {{"LANG", "de_DE.UTF-8"}}, "fr-FR", "de"},
      {"script and region", {{"LANG", "zh-Hant-TW"}}, std::nullopt, "zh"},
      {"upper case", {{"LANG", "EN"}}, std::nullopt, "en"},
      {"modifier", {{"LANG", "sr@latin"}}, std::nullopt, "sr"},
      {"LC_ALL first", {{"LC_ALL", "it_IT"}, {"LC_MESSAGES", "pl_PL"}, {"LANG", "pt_PT"}}, std::nullopt, "it"},
      {"then LC_MESSAGES", {{"LC_MESSAGES", "pl_PL"}, {"LANG", "pt_PT"}}, std::nullopt, "pl"},
      {"C locale falls through", {{"LC_ALL", "C.UTF-8"}, {"LANG", "nl_NL"}}, std::nullopt, "nl"},
      {"unknown code falls through to the preferred language", {{"LANG", "xx_YY"}}, "ko-KR", "ko"},
      {"LANG=C with French preferred", {{"LANG", "C"}}, "fr-FR", "fr"},
      {"empty value", {{"LANG", ""}}, "es", "es"},
      {"ill-formed UTF-8 is passed over", {{"LC_ALL", "de_DE.\xff"}, {"LANG", "fi_FI"}}, std::nullopt, "fi"},
      {"full Unicode lower case", {{"LANG", "\xe2\x84\xaaM_KH"}}, std::nullopt, "km"},  // KELVIN SIGN lowers to k
      {"preferred language unknown", {}, "tlh", "en"},
      {"nothing at all", {}, std::nullopt, "en"},
  };
  for (const LanguageCase& c : cases) {
    SCOPED_TRACE(c.name);
    system_language::SystemLanguageSource source;
    // Replaces the process environment with the case's map, so the machine's own locale can't
    // change the result. It refers to `c`, so it may be used only within this turn of the loop.
    source.getenv = [&](const char* name) -> std::optional<std::string> {
      const auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    source.preferred_language = [&] { return c.preferred; };
    // Just the language part comes back, in lower case: "zh-Hant-TW" gives "zh" and "EN" gives
    // "en".
    EXPECT_EQ(system_language::default_language(source), c.expected);
  }
}

TEST(SystemLanguage, ReadsTheProcessEnvironment) {
  ScopedEnv env;
  // The two variables that come before LANG are removed, not emptied, and "C" names no language,
  // which leaves LANGUAGE to decide.
  env.set("LC_ALL", std::nullopt).set("LC_MESSAGES", std::nullopt).set("LANG", "C");
  env.set("LANGUAGE", "sv_SE:de");
  EXPECT_EQ(settings::default_language(), "sv");
  env.set("LANGUAGE", "xx:de");  // only the first preferred language counts
  // The second entry, "de", is known but must not be used, so the result is the final fallback.
  EXPECT_EQ(settings::default_language(), "en");
  env.set("LC_MESSAGES", "uk_UA.UTF-8");
  // LANGUAGE still holds "xx:de" at this point, so an unusable value there doesn't stop a good
  // LC_MESSAGES from being used.
  EXPECT_EQ(settings::default_language(), "uk");
}

}  // namespace
}  // namespace orvalquin
