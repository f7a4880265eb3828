#include "platform/updater.hpp"

namespace orvalquin::platform {

namespace {
json::Json optional_text(const std::optional<std::string>& text) { return text ? json::Json(*text) : json::Json(); }
}  // namespace

json::OrderedJson to_json(const AvailableUpdate& update) {
  json::OrderedJson reply;
  reply["version"] = update.version;
  reply["currentVersion"] = update.current_version;
  reply["notes"] = optional_text(update.notes);
  reply["date"] = optional_text(update.date);
  return reply;
}

json::Json to_json(const DownloadProgress& progress) {
  switch (progress.kind) {
    case DownloadProgress::Kind::Started:
      return {
          {"event", "Started"},
          {"data", {{"contentLength", progress.content_length ? json::Json(*progress.content_length) : json::Json()}}}};
    case DownloadProgress::Kind::Progress:
      return {{"event", "Progress"}, {"data", {{"chunkLength", progress.chunk_length}}}};
    case DownloadProgress::Kind::Finished:
      return {{"event", "Finished"}};
  }
  return nullptr;
}

}  // namespace orvalquin::platform
