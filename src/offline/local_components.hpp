#pragma once
// The three local components the application can fetch for offline use (the
// speech model, the language model and the llama-server runtime): their download
// commands, status, cancel and delete commands, and the status events the user
// interface follows.
//
// Each component has one DownloadState behind its own mutex. A download command
// checks and starts under one hold of that lock, so of two requests that arrive
// together exactly one runs; it then runs the component's task on a thread of its
// own and answers when the task has ended. The status, cancel and delete commands
// run on the caller's thread beside any download and meet it only in the state.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/build_settings.hpp"
#include "offline/local_downloads.hpp"
#include "offline/local_status.hpp"
#include "platform/clock.hpp"
#include "platform/platform.hpp"
#include "support/error.hpp"
#include "support/runtime.hpp"

namespace orvalquin::local_components {

enum class Component : std::uint8_t { SpeechModel, LanguageModel, Runtime };

// Log lines of the downloads, as format strings.
inline constexpr const char* kSpeechCancelLine = "local model download: cancel requested";
inline constexpr const char* kSpeechFetchLine = "downloading whisper model from {}";
inline constexpr const char* kSpeechDoneLine = "whisper model downloaded: {} bytes at {}";
inline constexpr const char* kLanguageCancelLine = "local AI model download: cancel requested";
inline constexpr const char* kLanguageFetchLine = "downloading local AI model from {}";
inline constexpr const char* kLanguageDoneLine = "local AI model downloaded: {} bytes at {}";
inline constexpr const char* kRuntimeCancelLine = "local AI runtime download: cancel requested";
inline constexpr const char* kRuntimeFetchLine = "downloading llama-server runtime from {}";
inline constexpr const char* kRuntimeInstalledLine = "llama-server runtime installed at {}";

// What the speech modules know about their files and caches. Injected so that the
// downloads are testable on their own; the application passes default_hooks().
struct Hooks {
  // The installed model file under the application data directory.
  std::function<std::filesystem::path(const std::filesystem::path& data_dir)> speech_model_path;
  std::function<std::filesystem::path(const std::filesystem::path& data_dir)> language_model_path;
  // Drop the loaded speech model / stop and drop the running llama-server, so the
  // next use loads what is on disk now.
  std::function<void()> invalidate_speech_cache;
  std::function<void()> invalidate_language_cache;
  // Whether the application's own runtime holds a usable llama-server.
  std::function<bool(const std::filesystem::path& data_dir)> runtime_is_present;
  // The llama-server that will be used: the application's own first, else one
  // installed elsewhere on the machine; none when there is none.
  std::function<std::optional<std::filesystem::path>(std::optional<std::filesystem::path> data_dir)> llama_server_path;
};

struct Sources {
  build_settings::DownloadSource speech_model;
  build_settings::DownloadSource language_model;
  build_settings::DownloadSource runtime;
};

struct Config {
  Sources sources;
  Hooks hooks;
  local_downloads::Timings timings{};
  // Paces the progress events; the system clock unless a test holds it.
  const platform::Clock* clock = nullptr;
};

// Paths under the application data directory.
inline constexpr const char* kModelsDir = "models";
inline constexpr const char* kRuntimeParent = "runtime";
inline constexpr const char* kRuntimeDir = "runtime/llama-cpp";
inline constexpr const char* kRuntimePartial = "runtime/.llama-cpp-download.tar.gz.partial";
inline constexpr const char* kRuntimeStaging = "runtime/.llama-cpp-staging";

class LocalComponents {
 public:
  explicit LocalComponents(Config config);
  LocalComponents(const LocalComponents&) = delete;
  LocalComponents& operator=(const LocalComponents&) = delete;

  // --- commands; `app` is the application handle ---------------------------------

  // Downloads and installs the component; returns when that has ended. The error
  // is the text the command is rejected with.
  Status download(platform::Platform& app, Component component);
  // Asks a running download of the component to stop; does nothing otherwise.
  void cancel(Component component);
  // Removes the installed component, drops its cache and sends its status event.
  Status remove(platform::Platform& app, Component component);
  // The status record as the commands answer it and the events carry it.
  platform::Json status_json(const platform::Platform& app, Component component) const;

  // --- snapshots -------------------------------------------------------------------
  LocalModelStatus snapshot_model(const platform::Platform& app, Component model) const;
  LocalAiRuntimeStatus snapshot_runtime(const platform::Platform& app) const;

  // A copy of the component's state (for tests and diagnostics).
  DownloadState state(Component component) const;

 private:
  using State = runtime::Guarded<DownloadState>;

  State& state_of(Component c) { return states_[static_cast<std::size_t>(c)]; }
  const State& state_of(Component c) const { return states_[static_cast<std::size_t>(c)]; }
  Status run_task(platform::Platform& app, Component c);
  Status run_model_download(platform::Platform& app, Component c);
  Status run_runtime_download(platform::Platform& app);
  bool is_present(const std::filesystem::path& data_dir, Component c) const;
  std::filesystem::path model_target(const std::filesystem::path& data_dir, Component c) const;
  local_downloads::Progress progress_for(platform::Platform& app, Component c);
  void emit_status(platform::Platform& app, Component c) const;
  void invalidate(Component c) const;

  Config config_;
  std::array<State, 3> states_;
};

// "Downloaded file is too small ({} bytes)" and its runtime form (without "is").
std::string floor_message(Component component, std::uint64_t bytes);

}  // namespace orvalquin::local_components
