#pragma once
// The clipboard. Main thread only: on X11 the process itself serves the selection
// it owns, from its event loop.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace orvalquin::platform {

// One form the clipboard's owner offered its content in: the name a reader asks
// for (a MIME type such as "image/png", or "UTF8_STRING"), the type and unit size
// (8, 16 or 32 bits) the owner answered with, and the bytes.
struct ClipboardFormat {
  std::string target;
  std::string type;
  int unit_bits = 8;
  std::string data;
  friend bool operator==(const ClipboardFormat&, const ClipboardFormat&) = default;
};

// Everything the clipboard held, for putting it back later.
struct ClipboardContent {
  std::vector<ClipboardFormat> formats;
  // The forms that could not be kept, each with why ("image/bmp: over the size kept").
  std::vector<std::string> dropped;

  [[nodiscard]] bool empty() const { return formats.empty(); }
  [[nodiscard]] std::size_t byte_count() const;
  // The UTF-8 text among the forms, when one is there.
  [[nodiscard]] std::optional<std::string> text() const;
  // Only `text`, offered as UTF-8 text.
  static ClipboardContent of_text(std::string_view text);
  friend bool operator==(const ClipboardContent&, const ClipboardContent&) = default;
};

// The names a UTF-8 text is offered under, most specific first.
inline constexpr std::string_view kUtf8TextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8"};

// The most a snapshot keeps: 32 MiB over all forms; larger ones are dropped.
inline constexpr std::size_t kClipboardKeptBytes = std::size_t{32} << 20;

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Connects to the clipboard; each operation opens it afresh.
  virtual Status open() = 0;
  // The plain text it holds; an error when it holds none or cannot be read.
  virtual Result<std::string> read_text() = 0;
  // Replaces all clipboard content with `text`.
  virtual Status write_text(std::string_view text) = 0;
  // Every form the clipboard offers, up to `max_bytes` in all; an empty content
  // when it holds nothing. Forms that cannot be read or kept are listed in `dropped`.
  // This one serves a clipboard that only ever holds text.
  virtual Result<ClipboardContent> read_all(std::size_t max_bytes = kClipboardKeptBytes);
  // Replaces all clipboard content with `content`, offered in each of its forms.
  // This one serves a clipboard that only ever holds text: it writes the text form.
  virtual Status write_all(const ClipboardContent& content);
};

}  // namespace orvalquin::platform
