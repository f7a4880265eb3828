#include "dictation/injection_text.hpp"

#include <algorithm>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "support/log.hpp"

namespace orvalquin::injection {
namespace {

constexpr std::string_view kTarget = "orvalquin_lib::injection";

// C0 controls other than TAB, LF and CR. In UTF-8 these bytes never occur
// inside a multi-byte sequence, so removing them byte-wise cannot split one.
bool is_removed_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
}

std::string_view skip_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t offset = 0;
  while (offset < length) {
    std::int32_t next = offset;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    // A malformed sequence (c < 0) is not white space: the test starts there.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    offset = next;
  }
  return text.substr(static_cast<std::size_t>(offset));
}

bool starts_with_shell_metacharacter(std::string_view text) {
  const std::string_view start = skip_white_space(text);
  if (start.starts_with("$(")) return true;
  return !start.empty() && std::string_view("&;`|").find(start.front()) != std::string_view::npos;
}

}  // namespace

Result<std::string> SanitizedText::into_result() && {
  if (!text) return fail(std::string(SAFETY_FILTER_REFUSAL));
  return std::move(*text);
}

SanitizedText sanitize_inject_text(std::string_view text) {
  std::string cleaned(text);
  std::erase_if(cleaned, is_removed_control);
  if (starts_with_shell_metacharacter(cleaned)) {
    log::warn(kTarget, "{}", kRefusedLine);
    return {};
  }
  return {std::move(cleaned)};
}

bool is_safety_refusal(const Error& error) {
  return std::ranges::find(error.chain(), SAFETY_FILTER_REFUSAL) != error.chain().end();
}

}  // namespace orvalquin::injection
