/*
 * Acts out update checks and installs from a script the test sets, with no network or files. A
 * successful check copies the scripted update into found_, and an install is refused until found_
 * holds one. Script, counters and the hold flags share mutex_; changed_ wakes an install that is
 * held and a test waiting for it.
 */
#include "platform/sim/sim_updater.hpp"

namespace orvalquin::sim {

using platform::DownloadProgress;

void SimUpdater::set_available(std::optional<platform::AvailableUpdate> update) {
  const std::lock_guard lock(mutex_);
  available_ = std::move(update);
}

void SimUpdater::fail_checks(std::optional<std::string> message) {
  const std::lock_guard lock(mutex_);
  check_failure_ = std::move(message);
}

void SimUpdater::fail_installs(std::optional<std::string> message) {
  const std::lock_guard lock(mutex_);
  install_failure_ = std::move(message);
}

void SimUpdater::set_download(std::optional<std::uint64_t> length, std::vector<std::uint64_t> pieces) {
  const std::lock_guard lock(mutex_);
  length_ = length;
  pieces_ = std::move(pieces);
}

void SimUpdater::hold_installs(bool hold) {
  {
    const std::lock_guard lock(mutex_);
    hold_ = hold;
  }
  changed_.notify_all();
}

bool SimUpdater::wait_until_holding(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return holding_; });
}

int SimUpdater::checks() const {
  const std::lock_guard lock(mutex_);
  return checks_;
}

int SimUpdater::installs() const {
  const std::lock_guard lock(mutex_);
  return installs_;
}

Result<std::optional<platform::AvailableUpdate>> SimUpdater::check(std::stop_token /*stop*/) {
  const std::lock_guard lock(mutex_);
  ++checks_;
  // A failing check is still counted, and it leaves found_ alone, so an earlier find stays
  // installable.
  if (check_failure_) return fail(*check_failure_);
  found_ = available_;
  return available_;
}

Status SimUpdater::download_and_install(const platform::ProgressHandler& progress, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (installing_) return fail("an update is already being installed");
  if (!found_) return fail("there is no update to install: no check has found one");
  installing_ = true;
  // Copied because reports go out without mutex_, when set_download may run; its change then
  // applies to the next install.
  const auto length = length_;
  const auto pieces = pieces_;
  lock.unlock();

  auto report = [&](const DownloadProgress& event) {
    if (progress) progress(event);
  };
  report(DownloadProgress::started(length));
  lock.lock();
  holding_ = hold_;
  changed_.notify_all();
  // A stop request ends the wait with the predicate's value, so false means stopped while still
  // held; an install that is not held goes on regardless.
  const bool released = changed_.wait(lock, stop, [this] { return !hold_; });
  holding_ = false;
  if (!released) {
    installing_ = false;
    return fail("stopped");
  }
  lock.unlock();
  for (const auto piece : pieces) report(DownloadProgress::progress(piece));
  report(DownloadProgress::finished());

  lock.lock();
  installing_ = false;
  if (install_failure_) return fail(*install_failure_);
  ++installs_;
  return ok();
}

}  // namespace orvalquin::sim
