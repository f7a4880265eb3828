#include "offline/local_status.hpp"

#include <algorithm>
#include <system_error>

#include "support/unicode.hpp"

namespace orvalquin::local_status {
namespace {

namespace fs = std::filesystem;

// Wide enough that done × 100 cannot wrap for any 64-bit byte count.
__extension__ using Wide = unsigned __int128;

json::OrderedJson state_only(std::string_view state) {
  json::OrderedJson j;
  j["state"] = state;
  return j;
}

// One overload per variant; both status types share the downloading and failed ones.
json::OrderedJson json_of(const StatusNotDownloaded&) { return state_only("notDownloaded"); }
json::OrderedJson json_of(const StatusNotInstalled&) { return state_only("notInstalled"); }

json::OrderedJson json_of(const StatusDownloading& d) {
  json::OrderedJson j = state_only("downloading");
  j["bytesDone"] = d.bytes_done;
  j["bytesTotal"] = d.bytes_total ? json::OrderedJson(*d.bytes_total) : json::OrderedJson(nullptr);
  j["percent"] = d.percent ? json::OrderedJson(*d.percent) : json::OrderedJson(nullptr);
  return j;
}

json::OrderedJson json_of(const StatusModelReady& r) {
  json::OrderedJson j = state_only("ready");
  j["sizeBytes"] = r.size_bytes;
  return j;
}

json::OrderedJson json_of(const StatusRuntimeReady& r) {
  json::OrderedJson j = state_only("ready");
  j["path"] = r.path;
  j["bundled"] = r.bundled;
  return j;
}

json::OrderedJson json_of(const StatusFailed& f) {
  json::OrderedJson j = state_only("failed");
  j["message"] = f.message;
  return j;
}

}  // namespace

std::optional<std::uint8_t> percent(std::uint64_t done, std::optional<std::uint64_t> total) {
  if (!total) return std::nullopt;
  if (*total == 0) return 0;
  const Wide share = Wide{done} * 100 / Wide{*total};
  return static_cast<std::uint8_t>(std::min<Wide>(share, 100));
}

std::optional<std::variant<StatusDownloading, StatusFailed>> from_state(const DownloadState& state) {
  if (state.active) return StatusDownloading{state.done, state.total, percent(state.done, state.total)};
  if (state.error) return StatusFailed{*state.error};
  return std::nullopt;
}

std::optional<std::uint64_t> installed_size(const fs::path& target) {
  std::error_code ec;
  const auto st = fs::status(target, ec);
  if (ec || !fs::is_regular_file(st)) return std::nullopt;
  const auto size = fs::file_size(target, ec);
  if (ec || size == 0) return std::nullopt;
  return size;
}

bool lies_within(const fs::path& path, const fs::path& dir) {
  const fs::path inner = path.lexically_normal();
  const fs::path outer = dir.lexically_normal();
  auto p = inner.begin();
  for (auto d = outer.begin(); d != outer.end(); ++d, ++p) {
    if (d->empty() && std::next(d) == outer.end()) break;  // a trailing separator ends `dir`
    if (p == inner.end() || *p != *d) return false;
  }
  return true;
}

json::OrderedJson to_json(const LocalModelStatus& status) {
  return std::visit([](const auto& s) { return json_of(s); }, status);
}

json::OrderedJson to_json(const LocalAiRuntimeStatus& status) {
  return std::visit([](const auto& s) { return json_of(s); }, status);
}

}  // namespace orvalquin::local_status
