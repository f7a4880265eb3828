#pragma once
// A whole dictation setup on the simulated desktop: the engine with its timings
// shrunk to milliseconds, a main loop on a thread of its own, a history database
// in a temporary folder, the fake hosted backend for the cloud steps, stand-ins
// for the on-device steps, a microphone that "hears" a scripted recording, and
// an editor application in front to dictate into.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "app/app_state.hpp"
#include "app/db.hpp"
#include "app/settings.hpp"
#include "dictation/dictation.hpp"
#include "dictation/kept_recording.hpp"
#include "fakes/fake_backend.hpp"
#include "platform/event_names.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "support/desktop_session.hpp"
#include "support/http.hpp"
#include "support/test_env.hpp"

namespace orvalquin::testing {

using namespace std::chrono_literals;

inline constexpr std::int32_t kEditorPid = 501;
inline constexpr std::string_view kEditorBundle = "org.example.Editor";
inline constexpr std::string_view kTranscribePath = "/functions/v1/transcribe";
inline constexpr std::string_view kCleanupPath = "/functions/v1/cleanup";
inline constexpr std::string_view kPreflightPath = "/functions/v1/preflight";
inline constexpr std::string_view kToken = "access-1";

// The design's durations shrunk so one dictation takes milliseconds. The watchdog
// and the pump's safety stop stay far away unless a test brings them close.
inline dictation::Timings quick_timings() {
  dictation::Timings t;
  t.engine.level_period = 5ms;
  t.engine.warning_after = 10min;
  t.engine.max_recording = 20min;
  t.engine.pump_safety = 30min;
  t.engine.error_display = 30ms;
  t.pipeline.preflight_wait = 100ms;
  t.pipeline.refresh_wait = 400ms;
  t.pipeline.refresh_poll = 5ms;
  t.pipeline.transcription.request_timeout = 10s;
  t.pipeline.ai.request_timeout = 10s;
  t.pipeline.preflight.request_timeout = 10s;
  t.injection_step.frontmost_wait = 100ms;
  t.injection_step.settle = 0ms;
  t.injection_step.verify_delays = {1ms, 1ms, 1ms, 1ms};
  t.injection_step.restore_delay = 10ms;
  t.injection_step.injection.readback_waits = {0ms, 1ms, 1ms};
  t.injection_step.context.frontmost_poll = 1ms;
  t.injection_step.context.focus_retry = 1ms;
  return t;
}

// A gate a stand-in can be held at until the test opens it.
class Gate {
 public:
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    cv_.wait(lock, [&] { return open_; });
    --waiting_;
  }
  [[nodiscard]] int waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = true;
  int waiting_ = 0;
};

// Stand-ins for the on-device steps, with scripted answers and a record of calls.
struct FakeLocal {
  std::atomic<bool> speech_model{true};
  std::atomic<bool> ai_model{true};
  Gate transcribe_gate;
  mutable std::mutex mutex;
  Transcription transcript = TranscribeResult{"hello from the device", "en"};
  Result<std::string> cleanup_reply = std::string("Cleaned on the device.");
  Result<std::string> transform_reply = std::string("Transformed on the device.");
  std::vector<std::string> calls;
  // Each transform's target language and instruction, "<language or ->|<instruction or ->".
  std::vector<std::string> transform_inputs;

  void record(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> seen() const {
    std::lock_guard lock(mutex);
    return calls;
  }

  dictation::LocalSteps steps() {
    dictation::LocalSteps s;
    s.speech_model_path = [](const auto& dir) { return dir / "models" / "speech.bin"; };
    s.speech_model_present = [this](const auto&) { return speech_model.load(); };
    s.transcribe = [this](const auto& model, const std::string&, const std::optional<std::string>& language,
                          const std::vector<std::string>& vocabulary, std::stop_token) -> Transcription {
      record(fmt::format("transcribe:{}:{}:{}", model.filename().string(), language.value_or("-"),
                         fmt::join(vocabulary, ",")));
      transcribe_gate.pass();
      std::lock_guard lock(mutex);
      return transcript;
    };
    s.ai_model_path = [](const auto& dir) { return dir / "models" / "llm.gguf"; };
    s.ai_model_present = [this](const auto&) { return ai_model.load(); };
    s.cleanup = [this](const auto&, std::string_view text, const std::optional<std::string>& context,
                       const std::vector<std::string>&) -> Result<cleanup_local::LocalCleanupResult> {
      record(fmt::format("cleanup:{}|{}", text, context.value_or("-")));
      std::lock_guard lock(mutex);
      if (!cleanup_reply) return std::unexpected(cleanup_reply.error());
      return cleanup_local::LocalCleanupResult{*cleanup_reply};
    };
    s.transform = [this](const auto&, std::string_view action, std::string_view text,
                         const std::optional<std::string>& language,
                         const std::optional<std::string>& instruction) -> Result<cleanup_local::LocalCleanupResult> {
      record(fmt::format("transform:{}:{}", action, text));
      std::lock_guard lock(mutex);
      transform_inputs.push_back(fmt::format("{}|{}", language.value_or("-"), instruction.value_or("-")));
      if (!transform_reply) return std::unexpected(transform_reply.error());
      return cleanup_local::LocalCleanupResult{*transform_reply};
    };
    s.prewarm_server = [this](const auto&) { record("prewarm"); };
    return s;
  }
};

struct RigOptions {
  TranscribeEngine engine = TranscribeEngine::Cloud;
  bool signed_in = true;
  // Without it the engine runs as before the setup hook registered the application state.
  bool register_state = true;
  dictation::Timings timings = quick_timings();
};

class DictationRig {
 public:
  explicit DictationRig(RigOptions options = {}) {
    desk.paths().set_data_dir(dir.path());
    desk.add_app({.pid = kEditorPid,
                  .bundle_id = std::string(kEditorBundle),
                  .window_title = "notes.txt",
                  .focused = sim::SimElement{.role = "AXTextArea", .value = ""}});
    desk.set_frontmost(kEditorPid);
    desk.screens().set_screens({{.frame = {0, 0, 1440, 900}, .visible_frame = {0, 0, 1440, 830}}});
    desk.screens().set_mouse(platform::Point{700, 500});
    speak(1s);

    Settings initial;
    initial.transcribe_engine = options.engine;
    initial.language = "en";
    settings = std::make_shared<SharedSettings>(initial);
    db = Db::open(dir.path() / "orvalquin.sqlite").value();
    engine = DictationEngine::create(desk.platform(), settings, db,
                                     DictationEngine::Options{options.timings, local.steps()});
    state = std::make_shared<AppState>(backend.url(), engine, settings, db,
                                       std::make_shared<http::Client>(http::Client::create().value()));
    state->signed_in = options.signed_in;
    if (options.signed_in) state->auth_token.replace(std::string(kToken));
    if (options.register_state) (void)register_app_state(desk.state(), state);

    loop = std::thread([this] {
      platform::ShellLaunch launch;
      launch.windows.push_back({.label = "overlay", .width = 160, .height = 36});
      desk.loop().run(launch);
    });
    // Closures posted before the loop owns the main thread would run on the test's, and
    // the overlay is made by the loop: a test that starts sooner would find no window.
    EXPECT_TRUE(eventually([this] { return !desk.loop().on_main_thread() && desk.windows().has_window("overlay"); }));
  }

  ~DictationRig() {
    engine->cancel();  // the recorder goes now, while its audio host still exists
    EXPECT_TRUE(engine->shutdown(5s));
    desk.loop().exit(0);
    loop.join();
  }
  DictationRig(const DictationRig&) = delete;
  DictationRig& operator=(const DictationRig&) = delete;

  // What the microphone delivers to the next recording: `length` of a constant level.
  void speak(std::chrono::milliseconds length, float level = 0.2f) {
    desk.audio().remove_device("mic");
    sim::SimAudioDevice mic{.id = "mic", .name = "Mic", .config = {16000, 1, platform::SampleFormat::F32}};
    mic.buffers_on_play.emplace_back(std::vector<float>(static_cast<std::size_t>(length.count()) * 16, level));
    desk.audio().add_device(std::move(mic));
    desk.audio().set_default("mic");
  }

  void change_settings(const std::function<void(Settings&)>& change) { settings->with(change); }

  // Cloud replies.
  void transcript(std::string text, int status = 200) {
    backend.enqueue(std::string(kTranscribePath),
                    FakeReply::json(status, status == 200 ? json::Json{{"text", text}}.dump() : R"({"error":"x"})"));
  }
  void ai_reply(std::string text, int status = 200) {
    backend.enqueue(std::string(kCleanupPath),
                    FakeReply::json(status, status == 200 ? json::Json{{"text", text}}.dump() : R"({"error":"x"})"));
  }

  // One dictation by the engine's own operations: start, then stop once the
  // recording (which the microphone fills at once) is there.
  void dictate() {
    engine->start();
    engine->stop();
  }
  // Waits until no task of the engine runs (pipelines, pumps, restores).
  bool settle() { return engine->wait_until_settled(5s); }

  // From now on the history refuses new rows as a full disk does.
  void fill_disk() const {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "orvalquin.sqlite").c_str(), &other), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other,
                           "CREATE TRIGGER disk_full BEFORE INSERT ON history "
                           "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(other);
    sqlite3_close(other);
  }

  // Where a failed dictation's recording is kept.
  [[nodiscard]] std::filesystem::path kept_file() const { return kept_recording::path_in(dir.path()); }

  [[nodiscard]] std::string field() const { return desk.focused(kEditorPid)->value.value_or(""); }
  [[nodiscard]] std::vector<HistoryEntry> history() const { return db->list(100).value(); }

  std::size_t mark() const { return desk.web_views().events().size(); }

  // The events since `from`, short: "state:recording", "final",
  // "pending-transform:improve", "locked-mode:true", "auth://refresh-needed", …
  // The level pump's repeats are left out: a recording state shows only when the
  // state before it (also before `from`) was another.
  std::vector<std::string> trace(std::size_t from = 0) const {
    std::vector<std::string> out;
    std::string last_state;
    const auto events = desk.web_views().events();
    for (std::size_t i = 0; i < events.size(); ++i) {
      const auto& e = events[i];
      std::string item;
      if (e.name == events::kDictationState) {
        const std::string kind = e.payload["kind"].get<std::string>();
        const bool repeat = kind == "recording" && last_state == kind;
        last_state = kind;
        if (repeat || i < from) continue;
        item = "state:" + kind;
      } else if (i < from) {
        continue;
      } else if (e.name.starts_with("dictation://")) {
        item = e.name.substr(12);
        if (e.name == events::kPendingTransform) item += ":" + e.payload.get<std::string>();
        if (e.name == events::kLockedMode) item += e.payload["locked"].get<bool>() ? ":true" : ":false";
      } else {
        item = e.name;
      }
      out.push_back(std::move(item));
    }
    return out;
  }
  // Payloads of one event name since `from`.
  std::vector<json::Json> payloads(std::string_view name, std::size_t from = 0) const {
    std::vector<json::Json> out;
    const auto events = desk.web_views().events();
    for (std::size_t i = from; i < events.size(); ++i)
      if (events[i].name == name) out.push_back(events[i].payload);
    return out;
  }
  // The `error` states since `from` that offer to try again.
  std::vector<std::string> retryable_errors(std::size_t from = 0) const {
    std::vector<std::string> out;
    for (const auto& p : payloads(events::kDictationState, from))
      if (p["kind"] == "error" && p.value("retryable", false)) out.push_back(p["message"].get<std::string>());
    return out;
  }
  // The messages of `error` states since `from`.
  std::vector<std::string> errors(std::size_t from = 0) const {
    std::vector<std::string> out;
    for (const auto& p : payloads(events::kDictationState, from))
      if (p["kind"] == "error") out.push_back(p["message"].get<std::string>());
    return out;
  }
  bool saw(std::string_view item, std::size_t from = 0) const {
    const auto t = trace(from);
    return std::find(t.begin(), t.end(), item) != t.end();
  }

  // Declared first: everything below uses it, and it must go last.
  mutable sim::SimDesktop desk;
  TempDir dir;
  FakeBackend backend;
  FakeLocal local;
  std::shared_ptr<SharedSettings> settings;
  std::shared_ptr<Db> db;
  std::shared_ptr<DictationEngine> engine;
  std::shared_ptr<AppState> state;
  std::thread loop;
};

}  // namespace orvalquin::testing
