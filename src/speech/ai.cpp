#include "speech/ai.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "speech/hosted_backend.hpp"
#include "support/http_status.hpp"
#include "support/json.hpp"
#include "support/log.hpp"
#include "support/unicode.hpp"

namespace orvalquin::ai {
namespace {

constexpr std::string_view kTarget = "orvalquin_lib::ai";

// The three operations differ only in their wording.
struct Operation {
  std::string_view name;   // "cleanup": in the parse error and the warning
  std::string_view title;  // "Cleanup": in the status error
};
constexpr Operation kCleanup{"cleanup", "Cleanup"};
constexpr Operation kTransform{"transform", "Transform"};
constexpr Operation kTranslate{"translate", "Translate"};

bool too_long(const Operation& op, std::string_view text) {
  const auto chars = unicode::code_point_count(text);
  if (chars <= kMaxTextChars) return false;
  log::warn(kTarget, "cloud {}: input {} chars exceeds cap {} — returning raw", op.name, chars, kMaxTextChars);
  return true;
}

Result<std::string> exchange(const Operation& op, const http::Client& client, std::string_view backend_url,
                             std::string_view access_token, const json::OrderedJson& body, std::stop_token stop,
                             const Timings& timings) {
  OQ_TRY_ASSIGN(auto request,
                hosted_backend::function_request(backend_url, "cleanup", access_token, timings.request_timeout));
  // Ill-formed UTF-8 from outside becomes U+FFFD instead of failing the dump.
  request.json(body.dump(-1, ' ', false, json::OrderedJson::error_handler_t::replace));
  OQ_TRY_ASSIGN(const auto response, client.send(std::move(request), std::move(stop)));
  const std::string text = response.text();
  if (!response.success()) return failf("{} error {}: {}", op.title, http::status_text(response.status), text);

  auto reply = hosted_backend::parse_object(text);
  auto answer = reply ? hosted_backend::required_string(*reply, "text") : std::unexpected(reply.error());
  if (!answer) return failf("could not parse {} response: {}", op.name, answer.error().to_string());
  return std::string(unicode::trim(*answer));
}

constexpr auto kLanguageNames = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"af", "Afrikaans"},      {"sq", "Albanian"},      {"am", "Amharic"},    {"ar", "Arabic"},
    {"hy", "Armenian"},       {"az", "Azerbaijani"},   {"eu", "Basque"},     {"be", "Belarusian"},
    {"bn", "Bengali"},        {"bs", "Bosnian"},       {"bg", "Bulgarian"},  {"my", "Burmese"},
    {"ca", "Catalan"},        {"zh", "Chinese"},       {"hr", "Croatian"},   {"cs", "Czech"},
    {"da", "Danish"},         {"nl", "Dutch"},         {"en", "English"},    {"eo", "Esperanto"},
    {"et", "Estonian"},       {"fi", "Finnish"},       {"fr", "French"},     {"gl", "Galician"},
    {"ka", "Georgian"},       {"de", "German"},        {"el", "Greek"},      {"gu", "Gujarati"},
    {"ht", "Haitian Creole"}, {"ha", "Hausa"},         {"he", "Hebrew"},     {"hi", "Hindi"},
    {"hu", "Hungarian"},      {"is", "Icelandic"},     {"ig", "Igbo"},       {"id", "Indonesian"},
    {"ga", "Irish"},          {"it", "Italian"},       {"ja", "Japanese"},   {"jv", "Javanese"},
    {"kn", "Kannada"},        {"kk", "Kazakh"},        {"km", "Khmer"},      {"ko", "Korean"},
    {"ku", "Kurdish"},        {"lo", "Lao"},           {"la", "Latin"},      {"lv", "Latvian"},
    {"lt", "Lithuanian"},     {"lb", "Luxembourgish"}, {"mk", "Macedonian"}, {"ms", "Malay"},
    {"ml", "Malayalam"},      {"mt", "Maltese"},       {"mi", "Maori"},      {"mr", "Marathi"},
    {"mn", "Mongolian"},      {"ne", "Nepali"},        {"no", "Norwegian"},  {"ps", "Pashto"},
    {"fa", "Persian"},        {"pl", "Polish"},        {"pt", "Portuguese"}, {"pa", "Punjabi"},
    {"ro", "Romanian"},       {"ru", "Russian"},       {"sr", "Serbian"},    {"si", "Sinhala"},
    {"sk", "Slovak"},         {"sl", "Slovenian"},     {"so", "Somali"},     {"es", "Spanish"},
    {"sw", "Swahili"},        {"sv", "Swedish"},       {"ta", "Tamil"},      {"te", "Telugu"},
    {"th", "Thai"},           {"tr", "Turkish"},       {"uk", "Ukrainian"},  {"ur", "Urdu"},
    {"uz", "Uzbek"},          {"vi", "Vietnamese"},    {"cy", "Welsh"},      {"xh", "Xhosa"},
    {"yi", "Yiddish"},        {"yo", "Yoruba"},        {"zu", "Zulu"},       {"fil", "Filipino"},
    {"haw", "Hawaiian"},
});
static_assert(kLanguageNames.size() == 87 + 2);

}  // namespace

std::string cap_chars(std::string_view text, std::size_t n) {
  std::size_t end = 0;
  for (std::size_t taken = 0; taken < n && end < text.size(); ++taken) unicode::next_code_point(text, end);
  return std::string(text.substr(0, end));
}

std::string iso_to_language_name(std::string_view code) {
  const auto it = std::find_if(kLanguageNames.begin(), kLanguageNames.end(),
                               [&](const auto& entry) { return entry.first == code; });
  return std::string(it != kLanguageNames.end() ? it->second : code);
}

Result<std::string> cleanup(const http::Client& client, std::string_view backend_url, std::string_view access_token,
                            std::string_view raw_text, const std::optional<std::string>& app_context,
                            const std::vector<std::string>& vocabulary, std::stop_token stop, const Timings& timings) {
  if (too_long(kCleanup, raw_text)) return std::string(raw_text);
  json::OrderedJson body;
  body["mode"] = "dictation";
  body["rawText"] = raw_text;
  if (app_context) body["appContext"] = cap_chars(*app_context, kMaxContextChars);
  auto words = json::OrderedJson::array();
  const auto count = std::min(vocabulary.size(), kMaxVocabularyEntries);
  for (std::size_t i = 0; i < count; ++i) words.push_back(cap_chars(vocabulary[i], kMaxVocabularyEntryChars));
  body["vocabulary"] = std::move(words);
  return exchange(kCleanup, client, backend_url, access_token, body, std::move(stop), timings);
}

Result<std::string> transform(const http::Client& client, std::string_view backend_url, std::string_view access_token,
                              std::string_view action, std::string_view text, std::stop_token stop,
                              const Timings& timings) {
  if (too_long(kTransform, text)) return std::string(text);
  json::OrderedJson body;
  body["mode"] = "transform";
  body["action"] = action;
  body["text"] = text;
  return exchange(kTransform, client, backend_url, access_token, body, std::move(stop), timings);
}

Result<std::string> translate(const http::Client& client, std::string_view backend_url, std::string_view access_token,
                              std::string_view text, std::string_view target_language, std::stop_token stop,
                              const Timings& timings) {
  if (too_long(kTranslate, text)) return std::string(text);
  json::OrderedJson body;
  body["mode"] = "transform";
  body["action"] = "translate";
  body["text"] = text;
  body["language"] = iso_to_language_name(target_language);
  return exchange(kTranslate, client, backend_url, access_token, body, std::move(stop), timings);
}

}  // namespace orvalquin::ai
