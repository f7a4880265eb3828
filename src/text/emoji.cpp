#include "text/emoji.hpp"

#include <array>
#include <vector>

#include "support/unicode.hpp"
#include "text/clauses.hpp"
#include "text/spoken_table.hpp"

namespace orvalquin::emoji {
namespace {

using spoken_table::Entry;
using unicode::Matches;
using unicode::Regex;

// Several names share one emoji. The red heart, the warning sign, the sun, the
// cloud and the snowflake carry U+FE0F so they show in emoji presentation
// rather than as plain text symbols.
constexpr std::array<Entry, 93> kEmoji = {{
    {"rocket", "\U0001F680"},           // 🚀
    {"fire", "\U0001F525"},             // 🔥
    {"thumbs up", "\U0001F44D"},        // 👍
    {"thumbs down", "\U0001F44E"},      // 👎
    {"clap", "\U0001F44F"},             // 👏
    {"clapping", "\U0001F44F"},         // 👏
    {"ok hand", "\U0001F44C"},          // 👌
    {"wave", "\U0001F44B"},             // 👋
    {"raised hands", "\U0001F64C"},     // 🙌
    {"pray", "\U0001F64F"},             // 🙏
    {"praying", "\U0001F64F"},          // 🙏
    {"muscle", "\U0001F4AA"},           // 💪
    {"eyes", "\U0001F440"},             // 👀
    {"brain", "\U0001F9E0"},            // 🧠
    {"heart", "\u2764\uFE0F"},          // ❤️
    {"red heart", "\u2764\uFE0F"},      // ❤️
    {"broken heart", "\U0001F494"},     // 💔
    {"sparkling heart", "\U0001F496"},  // 💖
    {"sparkles", "\u2728"},             // ✨
    {"star", "\u2B50"},                 // ⭐
    {"100", "\U0001F4AF"},              // 💯
    {"hundred", "\U0001F4AF"},          // 💯
    {"smile", "\U0001F600"},            // 😀
    {"smiley", "\U0001F600"},           // 😀
    {"grinning", "\U0001F600"},         // 😀
    {"laughing", "\U0001F602"},         // 😂
    {"crying laughing", "\U0001F602"},  // 😂
    {"rofl", "\U0001F923"},             // 🤣
    {"wink", "\U0001F609"},             // 😉
    {"winking", "\U0001F609"},          // 😉
    {"thinking", "\U0001F914"},         // 🤔
    {"shrug", "\U0001F937"},            // 🤷
    {"crying", "\U0001F622"},           // 😢
    {"sad", "\U0001F622"},              // 😢
    {"sob", "\U0001F62D"},              // 😭
    {"angry", "\U0001F620"},            // 😠
    {"rage", "\U0001F621"},             // 😡
    {"cool", "\U0001F60E"},             // 😎
    {"sunglasses", "\U0001F60E"},       // 😎
    {"party", "\U0001F973"},            // 🥳
    {"partying", "\U0001F973"},         // 🥳
    {"check", "\u2705"},                // ✅
    {"check mark", "\u2705"},           // ✅
    {"cross", "\u274C"},                // ❌
    {"x mark", "\u274C"},               // ❌
    {"warning", "\u26A0\uFE0F"},        // ⚠️
    {"question", "\u2753"},             // ❓
    {"exclamation", "\u2757"},          // ❗
    {"tada", "\U0001F389"},             // 🎉
    {"party popper", "\U0001F389"},     // 🎉
    {"celebrate", "\U0001F389"},        // 🎉
    {"bug", "\U0001F41B"},              // 🐛
    {"wrench", "\U0001F527"},           // 🔧
    {"hammer", "\U0001F528"},           // 🔨
    {"lock", "\U0001F512"},             // 🔒
    {"unlock", "\U0001F513"},           // 🔓
    {"key", "\U0001F511"},              // 🔑
    {"bell", "\U0001F514"},             // 🔔
    {"bookmark", "\U0001F516"},         // 🔖
    {"pin", "\U0001F4CC"},              // 📌
    {"link", "\U0001F517"},             // 🔗
    {"coffee", "\u2615"},               // ☕
    {"pizza", "\U0001F355"},            // 🍕
    {"beer", "\U0001F37A"},             // 🍺
    {"cake", "\U0001F382"},             // 🎂
    {"balloon", "\U0001F388"},          // 🎈
    {"gift", "\U0001F381"},             // 🎁
    {"dog", "\U0001F436"},              // 🐶
    {"cat", "\U0001F431"},              // 🐱
    {"sun", "\u2600\uFE0F"},            // ☀️
    {"moon", "\U0001F319"},             // 🌙
    {"cloud", "\u2601\uFE0F"},          // ☁️
    {"rainbow", "\U0001F308"},          // 🌈
    {"snowflake", "\u2744\uFE0F"},      // ❄️
    {"computer", "\U0001F4BB"},         // 💻
    {"phone", "\U0001F4F1"},            // 📱
    {"camera", "\U0001F4F7"},           // 📷
    {"clock", "\u23F0"},                // ⏰
    {"hourglass", "\u23F3"},            // ⏳
    {"calendar", "\U0001F4C5"},         // 📅
    {"chart", "\U0001F4CA"},            // 📊
    {"graph", "\U0001F4C8"},            // 📈
    {"memo", "\U0001F4DD"},             // 📝
    {"page", "\U0001F4C4"},             // 📄
    {"folder", "\U0001F4C1"},           // 📁
    {"paperclip", "\U0001F4CE"},        // 📎
    {"light bulb", "\U0001F4A1"},       // 💡
    {"idea", "\U0001F4A1"},             // 💡
    {"zap", "\u26A1"},                  // ⚡
    {"lightning", "\u26A1"},            // ⚡
    {"snail", "\U0001F40C"},            // 🐌
    {"turtle", "\U0001F422"},           // 🐢
    {"cherry blossom", "\U0001F338"},   // 🌸
}};

// Group 1 is the name.
const Regex& PATTERN() {
  static const Regex re = Regex::compile_fixed(
      unicode::with_plain_word_boundaries("(?i)\\b(" + spoken_table::alternation(kEmoji) + ")\\s+emoji\\b"));
  return re;
}

constexpr std::string_view kKeyword[] = {"emoji"};

std::vector<std::size_t> possible_names(std::string_view text) { return unicode::find_ignoring_case(text, kKeyword); }

std::string replace_in_clause(std::string_view clause) {
  return PATTERN().replace_all(clause, [](const Matches& m, std::string& out) {
    const auto emoji = spoken_table::lookup(kEmoji, m.group(1));
    out += emoji ? *emoji : m.group();
  });
}

}  // namespace

std::string replace_emoji_names(std::string_view text) {
  // One pass: an emoji never forms a new name.
  return clauses::by_clause(text, "", possible_names, replace_in_clause);
}

}  // namespace orvalquin::emoji
