#pragma once
// The recording of the last dictation whose transcription failed, kept so that
// the user can send it again instead of saying it all again.
//
// Only the audio goes to disk ("last-failed-recording.wav" in the application
// data folder, mode 0600, written atomically): it is the user's own speech and
// survives a restart. What else a retry uses stays in memory: a process id means
// another program after a restart, and the text read from other applications'
// fields is never written anywhere.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "dictation/context.hpp"
#include "support/error.hpp"

namespace orvalquin::kept_recording {

inline constexpr std::string_view kFileName = "last-failed-recording.wav";

// One kept recording and what its dictation had captured when it started.
struct KeptDictation {
  // Tells a newer kept recording from this one.
  std::uint64_t serial = 0;
  std::string wav;
  std::uint64_t duration_ms = 0;
  // Known only in the session that recorded it.
  std::optional<context::FrontmostApp> target_app;
  std::optional<context::ScreenContext> screen_context;
  // The transform picked while recording; the failed dictation never got to use it.
  std::optional<std::string> pending_transform;
};

[[nodiscard]] std::filesystem::path path_in(const std::filesystem::path& data_dir);

// Replaces the kept recording with `wav`.
Status save(const std::filesystem::path& data_dir, std::string_view wav);
// The kept recording, or nothing when there is none. A file that is not the
// 16 kHz mono 16-bit WAV a recording is saved as is an error.
Result<std::optional<KeptDictation>> load(const std::filesystem::path& data_dir);
// Removes the kept recording; none being there is fine.
Status remove(const std::filesystem::path& data_dir);

}  // namespace orvalquin::kept_recording
