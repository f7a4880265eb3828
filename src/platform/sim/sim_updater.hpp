#pragma once
// A simulated updater: checks find what the test says, an install reports the
// download the test scripted and counts as done, and either can fail on demand.
// An install can be held after its Started report until the test releases it (or
// the caller asks it to stop).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/updater.hpp"

namespace orvalquin::sim {

class SimUpdater final : public platform::Updater {
 public:
  // What checks find from now on; none: no newer version.
  void set_available(std::optional<platform::AvailableUpdate> update);
  // Checks, or installs, fail with this message while it is set.
  void fail_checks(std::optional<std::string> message);
  void fail_installs(std::optional<std::string> message);
  // The download an install reports: the announced length, then these pieces.
  void set_download(std::optional<std::uint64_t> length, std::vector<std::uint64_t> pieces);
  // While held, installs wait after reporting Started.
  void hold_installs(bool hold);
  // Waits until an install is held; false after `limit`.
  bool wait_until_holding(std::chrono::milliseconds limit);

  [[nodiscard]] int checks() const;
  // Installs that completed.
  [[nodiscard]] int installs() const;

  Result<std::optional<platform::AvailableUpdate>> check(std::stop_token stop) override;
  Status download_and_install(const platform::ProgressHandler& progress, std::stop_token stop) override;

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::optional<platform::AvailableUpdate> available_;
  std::optional<platform::AvailableUpdate> found_;  // what the last check found
  std::optional<std::string> check_failure_;
  std::optional<std::string> install_failure_;
  std::optional<std::uint64_t> length_;
  std::vector<std::uint64_t> pieces_;
  bool hold_ = false;
  bool holding_ = false;
  bool installing_ = false;
  int checks_ = 0;
  int installs_ = 0;
};

}  // namespace orvalquin::sim
