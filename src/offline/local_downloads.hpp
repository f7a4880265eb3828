#pragma once
// Fetching one local component: a GET streamed chunk by chunk into its partial
// file, with the byte counts reported as they grow and a cancel request honoured
// at every chunk (and during any wait for one).
//
// Every attempt starts from the first byte: a partial file left by an earlier
// attempt is removed before anything is sent.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/clock.hpp"
#include "support/error.hpp"

namespace orvalquin::local_downloads {

struct Timings {
  // Status events during a transfer come at most this often.
  std::chrono::milliseconds progress_interval{100};
  // A connection that stays silent this long ends the download.
  std::chrono::milliseconds stall_timeout{60'000};
  // How soon a wait for the next chunk notices a cancel request.
  std::chrono::milliseconds wait_slice{100};
};

// How a fetch reports to the component's state while it runs.
struct Progress {
  // Whether the user asked to cancel (read under the state's lock).
  std::function<bool()> cancel_requested;
  // The body length the reply announced, none when it announced none.
  std::function<void(std::optional<std::uint64_t> total)> announce_total;
  // The bytes written so far, after every chunk.
  std::function<void(std::uint64_t done)> record_done;
  // Sends the component's status event.
  std::function<void()> emit;
};

// Streams `url` into `partial` and returns the number of bytes written. The file
// is complete and flushed to disk when this succeeds. A body larger than
// `ceiling` bytes, announced or sent, ends the download before it fills the
// disk. Errors are the texts the user sees: "Cancelled" (partial removed),
// "connect: …", "HTTP …", "Download larger than expected (…)" (partial removed),
// "create partial: …", "stream: …" and "write: …" (partial kept for the next
// attempt to remove), "Incomplete download (…/… bytes)" (partial removed).
Result<std::uint64_t> fetch(const std::string& url, std::uint64_t ceiling, const std::filesystem::path& partial,
                            const Progress& progress, const Timings& timings, const platform::Clock& clock);

// Removes a file, ignoring every failure (a missing file included).
void remove_quietly(const std::filesystem::path& file);

}  // namespace orvalquin::local_downloads
