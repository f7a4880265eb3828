#pragma once
// The CLIPBOARD selection through GTK, on the main thread. An X selection is not
// stored anywhere: its owner hands the text over when someone asks for it. After
// a write this process is the owner, and its main loop must keep running for the
// target of a paste to read it; nothing here gives up ownership.

#include <chrono>

#include "platform/clipboard.hpp"

namespace orvalquin::linux_desktop {

struct ClipboardTimings {
  // The longest wait for another owner to hand its text (or, for a snapshot, all
  // of its forms) over. GTK's own wait is thirty seconds, which a hung owner would
  // hold the main thread for.
  std::chrono::milliseconds read_timeout{1000};
};

class GtkClipboard final : public platform::Clipboard {
 public:
  explicit GtkClipboard(ClipboardTimings timings = {}) : timings_(timings) {}
  // Fails off the main thread or without a display.
  Status open() override;
  Result<std::string> read_text() override;
  Status write_text(std::string_view text) override;
  // Asks the owner for its list of targets, then for each of them in turn, all
  // within one read time-out.
  Result<platform::ClipboardContent> read_all(std::size_t max_bytes = platform::kClipboardKeptBytes) override;
  Status write_all(const platform::ClipboardContent& content) override;

 private:
  ClipboardTimings timings_;
};

}  // namespace orvalquin::linux_desktop
