#pragma once
// Self-update, as the pages drive it: ask the release server whether a newer
// version exists, then download that version's signed package, verify it and put
// it in place of the installed executable. The running process goes on with the
// old code until it restarts (the event loop's restart).

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "support/error.hpp"
#include "support/json.hpp"

namespace orvalquin::platform {

struct AvailableUpdate {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // the release's publication date, as the release server gives it
};

// How a download goes: Started once (with the announced length, if any), Progress
// for every piece received, Finished when the whole package has arrived.
struct DownloadProgress {
  enum class Kind : std::uint8_t { Started, Progress, Finished };
  Kind kind = Kind::Started;
  std::optional<std::uint64_t> content_length;  // Started only
  std::uint64_t chunk_length = 0;               // Progress only

  static DownloadProgress started(std::optional<std::uint64_t> length) { return {Kind::Started, length, 0}; }
  static DownloadProgress progress(std::uint64_t chunk) { return {Kind::Progress, std::nullopt, chunk}; }
  static DownloadProgress finished() { return {Kind::Finished, std::nullopt, 0}; }
};

using ProgressHandler = std::function<void(const DownloadProgress&)>;

class Updater {
 public:
  virtual ~Updater() = default;
  // Asks the release server for a version newer than this one; none when there is
  // none. The update found is the one download_and_install installs.
  virtual Result<std::optional<AvailableUpdate>> check(std::stop_token stop) = 0;
  // Downloads the update the last check found, verifies it and installs it. Fails,
  // leaving the installed executable as it was, when anything is wrong with it; one
  // install runs at a time.
  virtual Status download_and_install(const ProgressHandler& progress, std::stop_token stop) = 0;
};

// As the pages receive them (docs/ipc.md).
json::OrderedJson to_json(const AvailableUpdate& update);
json::Json to_json(const DownloadProgress& progress);

}  // namespace orvalquin::platform
