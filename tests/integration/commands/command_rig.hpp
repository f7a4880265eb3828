#pragma once
// The selection and test-transcription commands on the simulated desktop: the
// dictation rig (editor in front, application state, fake hosted backend,
// stand-ins for the local model, scripted microphone, main loop) with a second
// application behind the editor and the commands' waits shrunk.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "commands/selection_transform.hpp"
#include "commands/test_transcription.hpp"
#include "integration/dictation/dictation_rig.hpp"
#include "support/log.hpp"

namespace orvalquin::testing {

inline constexpr std::int32_t kMailPid = 502;
inline constexpr std::string_view kMailBundle = "org.example.Mail";

// The design's waits shrunk to milliseconds; the local server program counts as installed.
inline commands::SelectionTransformOptions quick_transform_options() {
  commands::SelectionTransformOptions o;
  o.hosted.request_timeout = 10s;
  o.replacement.ax_check_pause = 1ms;
  o.replacement.injection_step = quick_timings().injection_step;
  o.replacement.injection_step.frontmost_wait = 50ms;
  o.replacement.injection_step.restore_delay = 5ms;
  o.server_path = [](const auto& dir) { return std::optional(dir / "runtime" / "llama-server"); };
  return o;
}

class CommandRig : public DictationRig {
 public:
  CommandRig() {
    desk.add_app({.pid = kMailPid,
                  .bundle_id = std::string(kMailBundle),
                  .window_title = "Inbox",
                  .focused = sim::SimElement{.role = "AXTextArea", .value = ""}});
  }

  // The focused field of `pid` holds `value` with `selected` selected in it.
  void select_in(std::int32_t pid, std::string value, std::optional<std::string> selected) {
    desk.with_app(pid, [&](sim::SimApp& app) {
      app.focused->value = std::move(value);
      app.focused->selected_text = std::move(selected);
    });
  }
  void select(std::string value, std::string selected) { select_in(kEditorPid, std::move(value), std::move(selected)); }
  [[nodiscard]] std::string field(std::int32_t pid = kEditorPid) const { return desk.focused(pid)->value.value_or(""); }

  // The selection a capture-only dictation leaves, captured `age` ago.
  void cache_selection(std::string text, std::int32_t pid, std::string_view bundle, std::chrono::seconds age) {
    state->cached_selection.replace(CachedSelection{std::move(text), std::string(bundle), pid, desk.clock().now()});
    desk.clock().advance(age);
  }

  void cleanup_reply(int status, std::string body) {
    backend.enqueue(std::string(kCleanupPath), FakeReply::json(status, std::move(body)));
  }

  Result<commands::TransformOutcome> transform(const commands::TransformArgs& args,
                                               const commands::SelectionTransformOptions& options) {
    return commands::transform_text(desk.platform(), *state, args, options);
  }
  Result<commands::TransformOutcome> transform(const commands::TransformArgs& args) {
    return transform(args, quick_transform_options());
  }

  // The bodies the backend received at the cleanup function, in order.
  [[nodiscard]] std::vector<std::string> cleanup_bodies() const {
    std::vector<std::string> out;
    for (const auto& r : backend.requests(kCleanupPath)) out.push_back(r.body);
    return out;
  }
};

// The messages logged at `level`, in order.
inline std::vector<std::string> logged(const log::Capture& capture, log::Level level) {
  std::vector<std::string> out;
  for (const auto& r : capture.records())
    if (r.level == level) out.push_back(r.message);
  return out;
}

// Whether any captured line, message or field, shows `text`.
inline bool logged_anywhere(const log::Capture& capture, std::string_view text) {
  for (const auto& r : capture.records()) {
    if (r.message.find(text) != std::string::npos) return true;
    for (const auto& f : r.fields)
      if (f.value.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace orvalquin::testing
