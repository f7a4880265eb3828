#pragma once
// The updater of this build: the release manifest and the package come from the
// release server over HTTPS (plain HTTP only to 127.0.0.1), the package must carry
// a minisign signature of the configured key, and it replaces the installed
// executable in place (executable_package.hpp). Nothing is written beside the
// executable before the whole package has arrived and its signature verified.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/update_manifest.hpp"
#include "platform/updater.hpp"

namespace orvalquin::linux_desktop {

// The manifest key of this build's packages.
inline constexpr std::string_view kUpdatePlatformKey = "linux-x86_64";
// Logged when a downloaded update could not be installed (the reason in the field).
inline constexpr std::string_view kInstallFailedLine = "updater: install failed: {}";

struct ReleaseUpdaterConfig {
  std::string endpoint;         // the release manifest
  std::string pubkey;           // the base64 of a minisign public-key file; empty: none configured
  std::string current_version;  // the running build's
  std::string platform_key = std::string(kUpdatePlatformKey);
  // Where the running application is installed: the file a package replaces.
  std::function<Result<std::filesystem::path>()> installed_executable;
};

struct ReleaseUpdaterTimings {
  // Silence from the release server for this long ends a check or a download.
  std::chrono::milliseconds stall_timeout{30'000};
  // How often a wait looks whether it was asked to stop.
  std::chrono::milliseconds wait_slice{100};
};

struct ReleaseUpdaterLimits {
  std::size_t manifest_bytes = std::size_t{1} << 20;
  std::size_t package_bytes = std::size_t{512} << 20;
  std::size_t executable_bytes = std::size_t{1} << 30;
  // Pieces of the download are reported together until they add up to this much.
  std::size_t progress_step_bytes = std::size_t{256} << 10;
};

class ReleaseUpdater final : public platform::Updater {
 public:
  explicit ReleaseUpdater(ReleaseUpdaterConfig config, ReleaseUpdaterTimings timings = {},
                          ReleaseUpdaterLimits limits = {});

  Result<std::optional<platform::AvailableUpdate>> check(std::stop_token stop) override;
  Status download_and_install(const platform::ProgressHandler& progress, std::stop_token stop) override;

 private:
  Result<std::optional<platform::AvailableUpdate>> find_update(std::stop_token stop);
  Status install(const update_manifest::Offer& offer, const platform::ProgressHandler& progress, std::stop_token stop);

  ReleaseUpdaterConfig config_;
  ReleaseUpdaterTimings timings_;
  ReleaseUpdaterLimits limits_;
  std::mutex mutex_;
  std::optional<update_manifest::Offer> pending_;  // what the last check found
  std::atomic<bool> installing_ = false;
};

}  // namespace orvalquin::linux_desktop
