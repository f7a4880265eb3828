/*
 * Carries out the download, status, cancel and delete commands for the offline components. A
 * download claims the component's state, runs its task on a separate thread, waits for it, then
 * records the outcome and sends a status event. The task fetches into a partial file and checks it
 * before anything is put in its final place. Snapshots ask the state first and look for an
 * installed component only when the state decides nothing. Whatever changes an installed component
 * drops the matching cache afterwards.
 */
#include "offline/local_components.hpp"

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>

#include <unistd.h>

#include "offline/file_digest.hpp"
#include "offline/runtime_install.hpp"
#include "platform/event_names.hpp"
#include "support/exception_guard.hpp"
#include "support/log.hpp"
#include "support/unicode.hpp"

namespace orvalquin::local_components {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "orvalquin_lib::commands";

// The texts that tell the three components apart.
struct Traits {
  std::string_view event;
  const char* busy;
  const char* present;
  const char* abnormal_end;  // "{}": what went wrong
  const char* cancel_line;
  const char* first_line;   // "{}": the source URL
  const char* second_line;  // "{} … {}": the byte count and the target (models only)
};

constexpr Traits kSpeechModel{events::kLocalModelStatus,
                              "Download already in progress",
                              "Model already downloaded",
                              "Download task panicked: {}",
                              kSpeechCancelLine,
                              kSpeechFetchLine,
                              kSpeechDoneLine};
constexpr Traits kLanguageModel{events::kLocalAiModelStatus,
                                "Download already in progress",
                                "Model already downloaded",
                                "Download task panicked: {}",
                                kLanguageCancelLine,
                                kLanguageFetchLine,
                                kLanguageDoneLine};
// The last text stays empty because run_runtime_download logs kRuntimeInstalledLine instead, which
// takes a path and no byte count.
constexpr Traits kRuntime{events::kLocalAiRuntimeStatus,
                          "Runtime download already in progress",
                          "Runtime already installed",
                          "Runtime download task panicked: {}",
                          kRuntimeCancelLine,
                          kRuntimeFetchLine,
                          ""};

const Traits& traits_of(Component c) {
  switch (c) {
    case Component::SpeechModel:
      return kSpeechModel;
    case Component::LanguageModel:
      return kLanguageModel;
    case Component::Runtime:
      break;
  }
  return kRuntime;
}

// Failures reach the user interface as one flat text.
std::unexpected<Error> flat(const Error& e) { return fail(e.to_string()); }

// The partial file sits beside its target, so the final rename stays within one directory. The
// suffix is appended, not swapped for the extension: "a.bin" becomes "a.bin.partial".
fs::path partial_of(const fs::path& target) { return target.parent_path() / (target.filename().string() + ".partial"); }

}  // namespace

std::string floor_message(Component component, std::uint64_t bytes) {
  if (component == Component::Runtime) return fmt::format("Downloaded file too small ({} bytes)", bytes);
  return fmt::format("Downloaded file is too small ({} bytes)", bytes);
}

LocalComponents::LocalComponents(Config config) : config_(std::move(config)) {
  // From here on the clock is never null, which lets the download tasks dereference it unchecked.
  if (config_.clock == nullptr) config_.clock = &platform::system_clock();
}

DownloadState LocalComponents::state(Component component) const { return state_of(component).get(); }

// ---------------------------------------------------------------------------------
// Download command

Status LocalComponents::download(platform::Platform& app, Component c) {
  const Traits& traits = traits_of(c);
  // A failure here is not reported yet: the presence test is skipped, and the task resolves the
  // directory again and returns the error.
  const auto dir = app.paths.data_dir();
  // The test and the start are one hold of the lock: of two requests that arrive
  // together exactly one starts.
  const std::optional<std::string> refused = state_of(c).with([&](DownloadState& s) -> std::optional<std::string> {
    if (s.active) return traits.busy;
    if (dir && is_present(*dir, c)) return traits.present;
    // Starts from a fresh state, so the byte counts and error of an earlier attempt do not show up
    // in this one.
    s = DownloadState{};
    s.active = true;
    return std::nullopt;
  });
  if (refused) return fail(*refused);

  const Status outcome = run_task(app, c);

  // Success and failure both pass through here. If active stayed set, every later download of this
  // component would be refused as busy.
  state_of(c).with([&](DownloadState& s) {
    s.active = false;
    s.cancel = false;
    s.error = outcome ? std::nullopt : std::optional<std::string>(outcome.error().message());
  });
  // Sent once the state is final, so the event shows the outcome and not a running transfer.
  emit_status(app, c);
  return outcome;
}

// Runs the component's task on its own thread and blocks until it ends, which keeps `this` and
// `app` valid for the references the task holds. An empty status after the join means the task
// ended in an exception, whose text is in crash.
Status LocalComponents::run_task(platform::Platform& app, Component c) {
  struct Outcome {
    std::optional<Status> status;
    std::string crash;
  };
  auto outcome = std::make_shared<Outcome>();
  auto task = runtime::spawn("local-download", [this, &app, c, outcome](std::stop_token) {
    // Two layers of result: the outer one tells whether the task threw, the inner one is the
    // Status it returned.
    auto done = exception_guard::run_guarded("local download", [&] {
      return c == Component::Runtime ? run_runtime_download(app) : run_model_download(app, c);
    });
    if (done) {
      outcome->status = std::move(*done);
    } else {
      outcome->crash = done.error().message();
    }
  });
  // The format text is picked at run time, so the compiler cannot check it: abnormal_end may hold
  // one placeholder at most, since one argument is passed.
  if (!task) return fail(fmt::format(fmt::runtime(traits_of(c).abnormal_end), task.error().to_string()));
  task->join();
  // The join above orders the thread's writes before these reads, so Outcome needs no lock.
  if (!outcome->status) return fail(fmt::format(fmt::runtime(traits_of(c).abnormal_end), outcome->crash));
  if (!*outcome->status) return flat(outcome->status->error());
  return ok();
}

// Each callback that touches the state locks it for one field only, so the lock is not held during
// network or disk work. The callbacks refer to this object and `app`, and must not outlive either.
local_downloads::Progress LocalComponents::progress_for(platform::Platform& app, Component c) {
  State& st = state_of(c);
  return {
      .cancel_requested = [&st] { return st.with([](const DownloadState& s) { return s.cancel; }); },
      .announce_total =
          [&st](std::optional<std::uint64_t> total) { st.with([&](DownloadState& s) { s.total = total; }); },
      .record_done = [&st](std::uint64_t done) { st.with([&](DownloadState& s) { s.done = done; }); },
      .emit = [this, &app, c] { emit_status(app, c); },
  };
}

// The order is fetch, size floor, digest, rename. Since is_present looks only at the target path,
// a partial or rejected file never counts as installed.
Status LocalComponents::run_model_download(platform::Platform& app, Component c) {
  const Traits& traits = traits_of(c);
  const auto& source = c == Component::SpeechModel ? config_.sources.speech_model : config_.sources.language_model;
  auto dir = app.paths.data_dir();
  if (!dir) return flat(dir.error());
  const fs::path target = model_target(*dir, c);
  std::error_code ec;
  if (fs::create_directories(target.parent_path(), ec); ec) return fail(ec.message());

  const fs::path partial = partial_of(target);
  log::info(kLogTarget, fmt::runtime(traits.first_line), source.url);
  OQ_TRY_ASSIGN(const std::uint64_t count,
                local_downloads::fetch(source.url, source.size_ceiling, partial, progress_for(app, c), config_.timings,
                                       *config_.clock));

  // Catches a reply that succeeded but is too short to be the model. The floor itself is accepted:
  // with a floor of 1000, 999 bytes are refused and 1000 pass.
  if (count < source.size_floor) {
    local_downloads::remove_quietly(partial);
    return fail(floor_message(c, count));
  }
  // The digest is optional for models; without one, the size floor is the last check before the
  // rename.
  if (source.sha256) {
    auto digest = file_digest::sha256_hex(partial);
    // An unreadable file and a mismatch both discard the partial file, but are reported with
    // different texts.
    if (!digest || !file_digest::same_digest(*digest, *source.sha256)) {
      local_downloads::remove_quietly(partial);
      if (!digest) return failf("Cannot verify the downloaded model: {}", digest.error().to_string());
      return failf("Downloaded model failed its integrity check (SHA-256 {}, expected {})", *digest, *source.sha256);
    }
  }
  // A rename within one directory replaces the target in one step, so a reader finds the old file
  // or the complete new one. If it fails, the partial file stays until the next fetch removes it.
  if (fs::rename(partial, target, ec); ec) return failf("rename to final: {}", ec.message());
  // Comes after the rename: dropped earlier, the cache could be filled again from the old file.
  invalidate(c);
  log::info(kLogTarget, fmt::runtime(traits.second_line), count, target.string());
  return ok();
}

// Differs from the model path in two ways: a digest is required before any request is sent, and
// the archive goes to runtime_install::install, along with that digest, instead of being renamed
// into place.
Status LocalComponents::run_runtime_download(platform::Platform& app) {
  const auto& source = config_.sources.runtime;
  auto dir = app.paths.data_dir();
  if (!dir) return flat(dir.error());
  std::error_code ec;
  if (fs::create_directories(*dir / kRuntimeParent, ec); ec) return fail(ec.message());
  // The runtime is a program we are about to run: without a digest to check it
  // against there is nothing worth downloading.
  if (!source.sha256) return fail("No SHA-256 digest is configured for the runtime archive; refusing to install it");

  const fs::path partial = *dir / kRuntimePartial;
  log::info(kLogTarget, fmt::runtime(kRuntime.first_line), source.url);
  OQ_TRY_ASSIGN(const std::uint64_t count,
                local_downloads::fetch(source.url, source.size_ceiling, partial, progress_for(app, Component::Runtime),
                                       config_.timings, *config_.clock));
  if (count < source.size_floor) {
    local_downloads::remove_quietly(partial);
    return fail(floor_message(Component::Runtime, count));
  }
  OQ_TRY_ASSIGN(const fs::path program, runtime_install::install({
                                            .archive = partial,
                                            .runtime_dir = *dir / kRuntimeDir,
                                            .staging_dir = *dir / kRuntimeStaging,
                                            .expected_sha256 = *source.sha256,
                                            .strip_components = source.strip_components,
                                        }));
  // Nothing marks a downloaded program on Linux: the execute bit is all it needs.
  invalidate(Component::Runtime);
  log::info(kLogTarget, kRuntimeInstalledLine, program.string());
  return ok();
}

// ---------------------------------------------------------------------------------
// Status, cancel, delete

fs::path LocalComponents::model_target(const fs::path& data_dir, Component c) const {
  // Anything but SpeechModel gets the language model's path, so callers must deal with Runtime
  // before they come here.
  return c == Component::SpeechModel ? config_.hooks.speech_model_path(data_dir)
                                     : config_.hooks.language_model_path(data_dir);
}

bool LocalComponents::is_present(const fs::path& data_dir, Component c) const {
  if (c == Component::Runtime) return config_.hooks.runtime_is_present(data_dir);
  return local_status::installed_size(model_target(data_dir, c)).has_value();
}

LocalModelStatus LocalComponents::snapshot_model(const platform::Platform& app, Component model) const {
  const auto dir = app.paths.data_dir();
  // Without a data directory the answer is "not downloaded", and the state is not consulted.
  if (!dir) return StatusNotDownloaded{};
  const auto decided = state_of(model).with([](const DownloadState& s) { return local_status::from_state(s); });
  // Rewraps whichever alternative was decided as a LocalModelStatus, so each one must convert to
  // that type.
  if (decided) return std::visit([](const auto& v) -> LocalModelStatus { return v; }, *decided);
  if (const auto size = local_status::installed_size(model_target(*dir, model))) return StatusModelReady{*size};
  return StatusNotDownloaded{};
}

// Unlike the model snapshot, this goes on without a data directory, because a llama-server
// installed elsewhere on the machine may still be found.
LocalAiRuntimeStatus LocalComponents::snapshot_runtime(const platform::Platform& app) const {
  std::optional<fs::path> dir;
  if (auto resolved = app.paths.data_dir()) dir = std::move(*resolved);
  const auto decided =
      state_of(Component::Runtime).with([](const DownloadState& s) { return local_status::from_state(s); });
  if (decided) return std::visit([](const auto& v) -> LocalAiRuntimeStatus { return v; }, *decided);
  const auto program = config_.hooks.llama_server_path(dir);
  if (!program) return StatusNotInstalled{};
  // Tells the application's own runtime from one found elsewhere: with data directory /d, a
  // program below /d/runtime/llama-cpp is bundled and /usr/bin/llama-server is not. With no data
  // directory it is false.
  const bool bundled = dir && local_status::lies_within(*program, *dir / kRuntimeDir);
  // A Linux path is raw bytes and need not be UTF-8, while JSON text must be.
  return StatusRuntimeReady{unicode::to_valid_utf8(program->native()), bundled};
}

platform::Json LocalComponents::status_json(const platform::Platform& app, Component component) const {
  if (component == Component::Runtime) return platform::Json(local_status::to_json(snapshot_runtime(app)));
  return platform::Json(local_status::to_json(snapshot_model(app, component)));
}

// Builds the record afresh, which locks the component's state, so callers release that lock first.
void LocalComponents::emit_status(platform::Platform& app, Component c) const {
  (void)app.web_views.emit(traits_of(c).event, status_json(app, c));  // nobody listening is no failure
}

// The language model and the runtime share one cache, the running llama-server, so a change to
// either has to drop it.
void LocalComponents::invalidate(Component c) const {
  if (c == Component::SpeechModel) {
    config_.hooks.invalidate_speech_cache();
  } else {
    config_.hooks.invalidate_language_cache();
  }
}

// Only sets a flag, which fetch polls through cancel_requested. Once fetch has returned nothing
// reads it: a request that arrives during the digest check or the install does not stop them, and
// download clears the flag at the end.
void LocalComponents::cancel(Component component) {
  const bool requested = state_of(component).with([](DownloadState& s) {
    if (!s.active) return false;
    s.cancel = true;
    return true;
  });
  // Logged only when a download was active, and after the lock is released.
  if (requested) log::info(kLogTarget, fmt::runtime(traits_of(component).cancel_line));
}

Status LocalComponents::remove(platform::Platform& app, Component component) {
  const auto dir = app.paths.data_dir();
  if (!dir) return flat(dir.error());
  std::error_code ec;
  if (component == Component::Runtime) {
    const fs::path target = *dir / kRuntimeDir;
    // A runtime that is not there is no failure: the cache is still dropped and the event still
    // sent. The code left in ec by this test is not read, as remove_all sets it anew.
    if (fs::exists(fs::status(target, ec))) {
      if (fs::remove_all(target, ec); ec) return fail(ec.message());
    }
  } else {
    const fs::path target = model_target(*dir, component);
    // Removed as a file: a directory of that name is an error, not something to empty.
    if (fs::exists(fs::status(target, ec)) && ::unlink(target.c_str()) != 0) return fail(std::strerror(errno));
  }
  // Follows the removal, so the next use cannot load the deleted files again.
  invalidate(component);
  emit_status(app, component);
  return ok();
}

}  // namespace orvalquin::local_components
