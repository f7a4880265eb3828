#include "platform/clipboard.hpp"

#include <algorithm>

namespace orvalquin::platform {

std::size_t ClipboardContent::byte_count() const {
  std::size_t total = 0;
  for (const auto& f : formats) total += f.data.size();
  return total;
}

std::optional<std::string> ClipboardContent::text() const {
  for (const std::string_view name : kUtf8TextTargets) {
    auto found = std::ranges::find(formats, name, &ClipboardFormat::target);
    if (found != formats.end()) return found->data;
  }
  return std::nullopt;
}

ClipboardContent ClipboardContent::of_text(std::string_view text) {
  ClipboardContent content;
  content.formats.push_back({std::string(kUtf8TextTargets[0]), std::string(kUtf8TextTargets[0]), 8, std::string(text)});
  return content;
}

Result<ClipboardContent> Clipboard::read_all(std::size_t max_bytes) {
  auto text = read_text();
  if (!text) return ClipboardContent{};
  if (text->size() > max_bytes) {
    ClipboardContent content;
    content.dropped.push_back(std::string(kUtf8TextTargets[0]) + ": larger than the size kept");
    return content;
  }
  return ClipboardContent::of_text(*text);
}

Status Clipboard::write_all(const ClipboardContent& content) {
  auto text = content.text();
  if (!text) return fail("the clipboard here holds only text, and the content has none");
  return write_text(*text);
}

}  // namespace orvalquin::platform
