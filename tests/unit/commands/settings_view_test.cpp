// The settings view and patch: the view's keys, order and derived clean-up flag;
// each key's patch rule; and the reading errors.

#include "commands/settings_view.hpp"

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "support/file_io.hpp"

namespace orvalquin::testing {
namespace {

using commands::apply_settings_patch;
using commands::read_settings_patch;
using commands::settings_dto;
using commands::to_json;

// Checks both directions of the settings data: Settings turned into the JSON view, and a JSON
// patch read and then applied to Settings. Reading is separate from applying, so a patch with a
// bad value is refused before any setting changes. The clean-up flag ties the two together: the
// view derives it from the three options, while a patch can store it by itself. The stored flag
// and the shown one may therefore differ, and several tests look at exactly that.
std::string view_of(const Settings& s) { return to_json(settings_dto(s)).dump(); }

// Turns off the three options and leaves the stored clean-up flag at its default, so a case can
// raise one of them and see its effect alone.
Settings all_options_off() {
  Settings s;
  s.ai_remove_fillers = s.ai_smart_punctuation = s.ai_context_format = false;
  return s;
}

// Compares the whole text, which pins the key order, the absence of spaces, and null rather than a
// left-out key for a microphone that is not set.
TEST(SettingsView, ShowsTheFourteenKeysInOrderCompactly) {
  EXPECT_EQ(view_of(Settings::defaults()),
            R"({"hotkeys":["RightAlt"],"language":"auto","aiCleanup":true,"aiRemoveFillers":true,)"
            R"("aiSmartPunctuation":true,"aiContextFormat":true,"customVocabulary":[],"snippets":[],)"
            R"("injectMethod":"paste","startAtLogin":false,"microphone":null,"transcribeEngine":"cloud",)"
            R"("aiTranslate":false,"aiTargetLanguage":"en"})");

  // A second object with values away from the defaults shows how lists, snippets and enum values
  // are written, and that quotes in a device name survive.
  Settings s;
  s.hotkeys = {"F13", "RightAlt"};
  s.snippets = {{"brb", "be right back", false}};
  s.inject_method = InjectMethod::Type;
  s.transcribe_engine = TranscribeEngine::Local;
  s.microphone = "USB \"Pro\" Mic";
  s.custom_vocabulary = {"Kubernetes"};
  const auto view = to_json(settings_dto(s));
  EXPECT_EQ(view["snippets"].dump(), R"([{"trigger":"brb","expansion":"be right back","enabled":false}])");
  EXPECT_EQ(view["injectMethod"], "type");
  EXPECT_EQ(view["transcribeEngine"], "local");
  EXPECT_EQ(view["microphone"], "USB \"Pro\" Mic");
}

// The page tests' fake answers get_settings with these defaults, so the pages are
// tested against what a first start shows.
TEST(SettingsView, ThePageTestsStartFromTheNativeDefaults) {
  // The path starts from the parent of the scripts directory, so the test does not depend on the
  // folder it is run from.
  const auto text = file_io::read_file(std::filesystem::path(ORVALQUIN_SCRIPTS_DIR).parent_path() /
                                       "ui/tests/harness/nativeDefaults.json");
  // Stops here if the file cannot be read, as the comparison below needs its text.
  ASSERT_TRUE(text) << text.error().to_string();
  // Both sides are parsed first, so spaces and line breaks in the file do not matter. On a
  // mismatch the message prints the full text that the file should hold.
  EXPECT_EQ(json::Json::parse(*text), json::Json::parse(view_of(Settings::defaults())))
      << "ui/tests/harness/nativeDefaults.json should hold " << view_of(Settings::defaults());
}

// Sets the stored flag against the options both ways: stored on with no option on shows false, and
// stored off with one option on shows true.
TEST(SettingsView, CleanUpShowsWhetherAnyOptionIsOnNotTheStoredFlag) {
  Settings s = all_options_off();
  s.ai_cleanup = true;
  EXPECT_FALSE(settings_dto(s).ai_cleanup);
  s.ai_context_format = true;
  s.ai_cleanup = false;
  EXPECT_TRUE(settings_dto(s).ai_cleanup);
}

// Both states are given as functions, not values. The expected change is made to a copy of the
// settings that `before` prepared, so a case names only what it changes.
struct PatchCase {
  const char* name;
  std::function<void(Settings&)> before;  // the settings the patch meets
  const char* patch;
  std::function<void(Settings&)> expected;  // what it changes of them
};

// A missing key and a null one both leave a setting alone. Emptiness depends on the key: an empty
// microphone clears it, an empty target language is ignored, and an empty language or key list is
// stored.
TEST(SettingsPatch, EachKeyFollowsItsRule) {
  // Used in both places of a case: as `before` it prepares nothing, and as `expected` it says that
  // the patch changes nothing.
  const auto none = [](Settings&) {};
  const PatchCase cases[] = {
      {"empty object", none, "{}", none},
      {"all keys null", none,
       R"({"hotkeys":null,"language":null,"aiCleanup":null,"aiRemoveFillers":null,"aiSmartPunctuation":null,)"
       R"("aiContextFormat":null,"customVocabulary":null,"snippets":null,"injectMethod":null,"startAtLogin":null,)"
       R"("microphone":null,"transcribeEngine":null,"aiTranslate":null,"aiTargetLanguage":null})",
       none},
      {"unknown key", none, R"({"theme":"dark"})", none},
      {"clean-up alone is stored as given", [](Settings& s) { s = all_options_off(); }, R"({"aiCleanup":true})",
       [](Settings& s) { s.ai_cleanup = true; }},
      {"an option wins over clean-up", [](Settings& s) { s = all_options_off(); },
       R"({"aiCleanup":false,"aiRemoveFillers":true})",
       [](Settings& s) {
         // The patch says false for clean-up but turns one option on. As soon as a patch names an
         // option, the flag is worked out from the three options, here true, false and false,
         // which gives true.
         s.ai_cleanup = true;
         s.ai_remove_fillers = true;
       }},
      {"options decide even when clean-up says on", [](Settings& s) { s = all_options_off(); },
       R"({"aiCleanup":true,"aiSmartPunctuation":false})", none},
      {"all options off turns clean-up off", [](Settings& s) { s.ai_cleanup = true; },
       R"({"aiRemoveFillers":false,"aiSmartPunctuation":false,"aiContextFormat":false})",
       [](Settings& s) {
         // The patch never names aiCleanup, yet the stored flag falls: it started true, and with
         // all three options off the derived value is false.
         s.ai_cleanup = false;
         s.ai_remove_fillers = s.ai_smart_punctuation = s.ai_context_format = false;
       }},
      {"empty microphone clears it", [](Settings& s) { s.microphone = "USB"; }, R"({"microphone":""})",
       [](Settings& s) { s.microphone.reset(); }},
      {"null microphone keeps it", [](Settings& s) { s.microphone = "USB"; }, R"({"microphone":null})", none},
      {"microphone", none, R"({"microphone":"Headset"})", [](Settings& s) { s.microphone = "Headset"; }},
      {"empty target language is ignored", none, R"({"aiTargetLanguage":""})", none},
      {"target language", none, R"({"aiTargetLanguage":"de"})", [](Settings& s) { s.ai_target_language = "de"; }},
      {"empty language is stored", none, R"({"language":""})", [](Settings& s) { s.language = ""; }},
      {"empty key list", none, R"({"hotkeys":[]})", [](Settings& s) { s.hotkeys.clear(); }},
      {"key list keeps order and repeats", none, R"({"hotkeys":["F13","RightAlt","F13"]})",
       [](Settings& s) {
         s.hotkeys = {"F13", "RightAlt", "F13"};
       }},
      {"snippet without enabled is enabled",
       [](Settings& s) {
         // This older snippet must be gone afterwards: a list in a patch replaces the stored one
         // and is not added to it.
         s.snippets = {{"old", "gone", true}};
       },
       R"({"snippets":[{"trigger":"brb","expansion":"be right back","extra":1}]})",
       [](Settings& s) {
         // The sent snippet had no "enabled", which reads as true, and a key "extra", which is
         // ignored.
         s.snippets = {{"brb", "be right back", true}};
       }},
      {"variants", none, R"({"injectMethod":"type","transcribeEngine":"local"})",
       [](Settings& s) {
         s.inject_method = InjectMethod::Type;
         s.transcribe_engine = TranscribeEngine::Local;
       }},
      {"variant as an object", none, R"({"injectMethod":{"type":null},"transcribeEngine":{"local":null}})",
       [](Settings& s) {
         // A variant may also come as an object with the variant name as its one key and null as
         // the value. It reads the same as the plain string.
         s.inject_method = InjectMethod::Type;
         s.transcribe_engine = TranscribeEngine::Local;
       }},
      {"lists and switches", none,
       R"({"customVocabulary":["Kubernetes","Ärzteverband"],"startAtLogin":true,"aiTranslate":true})",
       [](Settings& s) {
         s.custom_vocabulary = {"Kubernetes", "Ärzteverband"};
         s.start_at_login = true;
         s.ai_translate = true;
       }},
      // A text that repeats a key: its last value counts.
      {"repeated key", none, R"({"language":"fr","language":"de"})", [](Settings& s) { s.language = "de"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    // A microphone is set before every case, so a patch that clears it without being asked to
    // shows up even in cases about other keys.
    settings.microphone = "Built-in";
    c.before(settings);
    // The copy is taken after `before` has run and before the patch is applied, so both sides
    // start from the same settings.
    Settings expected = settings;
    c.expected(expected);

    auto patch = read_settings_patch(json::Json::parse(c.patch));
    ASSERT_TRUE(patch) << patch.error();
    apply_settings_patch(settings, *patch);
    // Whole settings are compared, so a patch that also touches a setting it did not name fails
    // the case.
    EXPECT_EQ(settings, expected) << "got " << settings::serialize(settings);
  }
}

// Clean-up is the one key here and no option is named, so the flag is stored as given. The view
// still shows false, because it looks at the options.
TEST(SettingsPatch, CleanUpStoredOnStillShowsOffWithoutOptions) {
  Settings s = all_options_off();
  apply_settings_patch(s, *read_settings_patch(json::Json::parse(R"({"aiCleanup":true})")));
  EXPECT_TRUE(s.ai_cleanup);
  EXPECT_EQ(json::Json::parse(view_of(s))["aiCleanup"], false);
}

// Pairs each unreadable patch with its exact message. The page gets these texts inside its error
// reply, so their wording is pinned too.
TEST(SettingsPatch, APatchThatDoesNotReadIsRejectedWhole) {
  // Variant names are case-sensitive, so "Paste" is unknown although "paste" is valid. A variant
  // given as an object needs exactly one key with a null value: none or two keys fail on the
  // count, and {"local":1} fails on the value.
  const std::pair<const char*, const char*> cases[] = {
      {"null", "invalid type: null, expected struct SettingsPatch"},
      {R"("language")", "invalid type: string \"language\", expected struct SettingsPatch"},
      {"true", "invalid type: boolean `true`, expected struct SettingsPatch"},
      {"[null,null,null,null,null,null,null,null,null,null,null,null,null,null]",
       "invalid type: sequence, expected struct SettingsPatch"},
      {R"({"injectMethod":"Paste"})", "unknown variant `Paste`, expected `paste` or `type`"},
      {R"({"injectMethod":""})", "unknown variant ``, expected `paste` or `type`"},
      {R"({"transcribeEngine":"Local"})", "unknown variant `Local`, expected `cloud` or `local`"},
      {R"({"transcribeEngine":{"remote":null}})", "unknown variant `remote`, expected `cloud` or `local`"},
      {R"({"transcribeEngine":{"local":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"transcribeEngine":{"local":null,"cloud":null}})", "invalid value: map, expected map with a single key"},
      {R"({"transcribeEngine":{}})", "invalid value: map, expected map with a single key"},
      {R"({"transcribeEngine":3})", "invalid type: integer `3`, expected string or map"},
      {R"({"snippets":[{"expansion":"x"}]})", "missing field `trigger`"},
      {R"({"snippets":[{"trigger":"x"}]})", "missing field `expansion`"},
      {R"({"snippets":[{"trigger":"a","expansion":"b","enabled":"yes"}]})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"snippets":[{"trigger":null,"expansion":"b"}]})", "invalid type: null, expected a string"},
      {R"({"snippets":[["brb","be right back"]]})", "invalid type: sequence, expected struct Snippet"},
      {R"({"snippets":["brb"]})", "invalid type: string \"brb\", expected struct Snippet"},
      {R"({"snippets":{}})", "invalid type: map, expected a sequence"},
      {R"({"hotkeys":"RightAlt"})", "invalid type: string \"RightAlt\", expected a sequence"},
      {R"({"hotkeys":["RightAlt",5]})", "invalid type: integer `5`, expected a string"},
      {R"({"aiTranslate":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"startAtLogin":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"language":7.5})", "invalid type: floating point `7.5`, expected a string"},
      // The first bad key decides, and nothing else of the patch counts.
      {R"({"language":"de","aiTargetLanguage":false})", "invalid type: boolean `false`, expected a string"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto patch = read_settings_patch(json::Json::parse(text));
    // The message can be read only from a failed result, so the case stops here if the patch was
    // accepted.
    ASSERT_FALSE(patch);
    // In the last pair the language is valid and stands first, but the result is an error without
    // any patch, so there is nothing of it left to apply.
    EXPECT_EQ(patch.error(), message);
  }
}

}  // namespace
}  // namespace orvalquin::testing
