#pragma once
// What the user interface shows for each local component (the speech model, the
// language model and the llama-server runtime): the in-memory state of its
// download, the status records derived from that state and from the disk, and
// their JSON form.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "support/json.hpp"

namespace orvalquin {

// One per component, in memory only: a restart forgets it.
struct DownloadState {
  bool active = false;                 // a download runs
  bool cancel = false;                 // the user asked the running download to stop
  std::optional<std::uint64_t> total;  // the body length the server announced
  std::uint64_t done = 0;              // bytes written by the current or last download
  std::optional<std::string> error;    // how the last download ended, until the next one starts
};

struct StatusNotDownloaded {
  friend bool operator==(const StatusNotDownloaded&, const StatusNotDownloaded&) = default;
};
struct StatusNotInstalled {
  friend bool operator==(const StatusNotInstalled&, const StatusNotInstalled&) = default;
};
struct StatusDownloading {
  std::uint64_t bytes_done = 0;
  std::optional<std::uint64_t> bytes_total;
  std::optional<std::uint8_t> percent;
  friend bool operator==(const StatusDownloading&, const StatusDownloading&) = default;
};
struct StatusModelReady {
  std::uint64_t size_bytes = 0;
  friend bool operator==(const StatusModelReady&, const StatusModelReady&) = default;
};
struct StatusRuntimeReady {
  std::string path;      // the llama-server that will be used
  bool bundled = false;  // it lies in the application's own runtime folder
  friend bool operator==(const StatusRuntimeReady&, const StatusRuntimeReady&) = default;
};
struct StatusFailed {
  std::string message;
  friend bool operator==(const StatusFailed&, const StatusFailed&) = default;
};

using LocalModelStatus = std::variant<StatusNotDownloaded, StatusDownloading, StatusModelReady, StatusFailed>;
using LocalAiRuntimeStatus = std::variant<StatusNotInstalled, StatusDownloading, StatusRuntimeReady, StatusFailed>;

namespace local_status {

// Null without a total; 0 for a total of 0; else done × 100 / total, at most 100.
std::optional<std::uint8_t> percent(std::uint64_t done, std::optional<std::uint64_t> total);

// The status the state alone decides: downloading while a download runs, failed
// while the last one's error stands; none when the disk decides.
std::optional<std::variant<StatusDownloading, StatusFailed>> from_state(const DownloadState& state);

// The size of an installed model: a regular file (symbolic links followed) of
// non-zero size. None for anything else, unreadable included.
std::optional<std::uint64_t> installed_size(const std::filesystem::path& target);

// Whether `path` lies inside `dir`, compared by whole path components.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& dir);

// One JSON object whose first key, "state", names the variant; its fields follow
// in their fixed order.
json::OrderedJson to_json(const LocalModelStatus& status);
json::OrderedJson to_json(const LocalAiRuntimeStatus& status);

}  // namespace local_status
}  // namespace orvalquin
