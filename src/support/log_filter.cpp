#include "support/log_filter.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <utility>

namespace orvalquin::log {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool is_target_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'; }

// Non-empty segments of target characters joined by "::".
bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  for (;;) {
    const auto end = target.find("::");
    const auto segment = target.substr(0, end);
    if (segment.empty() || !std::all_of(segment.begin(), segment.end(), is_target_char)) return false;
    if (end == std::string_view::npos) return true;
    target.remove_prefix(end + 2);
  }
}

// Whether `prefix` names `target` or a module that contains it.
bool covers(std::string_view prefix, std::string_view target) {
  if (!target.starts_with(prefix)) return false;
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

std::uint8_t threshold(std::optional<Level> level) { return level ? static_cast<std::uint8_t>(*level) : 0; }

}  // namespace

Result<std::optional<Level>> parse_level(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, Level>, 5> kNames{{
      {"error", Level::Error},
      {"warn", Level::Warn},
      {"info", Level::Info},
      {"debug", Level::Debug},
      {"trace", Level::Trace},
  }};
  for (const auto& [text, level] : kNames) {
    if (equals_ignoring_case(name, text)) return std::optional<Level>(level);
  }
  if (equals_ignoring_case(name, "off")) return std::optional<Level>();
  return failf("unknown level \"{}\"", name);
}

Result<Filter> Filter::parse(std::string_view text) {
  Filter filter;
  bool any = false;
  while (true) {
    const auto comma = text.find(',');
    const auto item = trim(text.substr(0, comma));
    if (!item.empty()) {
      any = true;
      const auto eq = item.find('=');
      if (eq == std::string_view::npos) {
        OQ_TRY_ASSIGN_CTX(const auto level, parse_level(item), fmt::format("in directive \"{}\"", item));
        filter.fallback_ = threshold(level);
      } else {
        const auto target = trim(item.substr(0, eq));
        if (!valid_target(target)) return failf("invalid target \"{}\" in directive \"{}\"", target, item);
        OQ_TRY_ASSIGN_CTX(const auto level, parse_level(trim(item.substr(eq + 1))),
                          fmt::format("in directive \"{}\"", item));
        // A later directive for the same target overrides an earlier one.
        auto same = std::find_if(filter.directives_.begin(), filter.directives_.end(),
                                 [&](const Directive& d) { return d.target == target; });
        if (same != filter.directives_.end()) {
          same->max = threshold(level);
        } else {
          filter.directives_.push_back({std::string(target), threshold(level)});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (!any) return fail("no filter directives");

  std::stable_sort(filter.directives_.begin(), filter.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  filter.most_verbose_ = filter.fallback_;
  for (const auto& d : filter.directives_) filter.most_verbose_ = std::max(filter.most_verbose_, d.max);
  return filter;
}

const Filter& Filter::default_filter() {
  // Never destroyed: threads may still log while static objects are torn down at exit.
  static const Filter* const filter = new Filter(*parse(kDefaultFilter));
  return *filter;
}

Filter Filter::from_setting(const std::optional<std::string>& text) {
  if (text) {
    if (auto parsed = parse(*text)) return std::move(*parsed);
  }
  return default_filter();
}

Filter Filter::from_environment() {
  const char* value = std::getenv(kFilterVariable);
  return from_setting(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
}

bool Filter::allows(Level level, std::string_view target) const noexcept {
  const auto wanted = static_cast<std::uint8_t>(level);
  if (wanted > most_verbose_) return false;
  for (const auto& d : directives_) {
    if (covers(d.target, target)) return wanted <= d.max;
  }
  return wanted <= fallback_;
}

}  // namespace orvalquin::log
