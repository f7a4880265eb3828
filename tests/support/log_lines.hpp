#pragma once
// Log lines as the code declares them (format strings), cut where a test stops
// knowing the text: a duration, a process id, a path it does not control.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace orvalquin::testing {

// The fixed text of a log line before its first field.
constexpr std::string_view lead(std::string_view format) { return format.substr(0, format.find('{')); }

// The fixed text of a log line after its last field.
constexpr std::string_view trail(std::string_view format) {
  const std::size_t end = format.rfind('}');
  return end == std::string_view::npos ? format : format.substr(end + 1);
}

// The log line with its first fields filled in by `args`, up to (not including)
// the next field: `line_head("took {} ms for {}", 3)` is "took 3 ms for ".
template <class... Args>
std::string line_head(std::string_view format, Args&&... args) {
  std::size_t cut = 0;
  for (std::size_t field = 0; field <= sizeof...(Args) && cut != std::string_view::npos; ++field) {
    cut = format.find('{', field == 0 ? 0 : cut + 1);
  }
  return fmt::format(fmt::runtime(format.substr(0, cut)), std::forward<Args>(args)...);
}

}  // namespace orvalquin::testing
