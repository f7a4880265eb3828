#pragma once
// A stand-in for the push-to-talk poller start: records every start and hands out
// a fresh stop flag instead of starting a thread. Safe to use from several threads.

#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "commands/hotkey_listener.hpp"

namespace orvalquin::testing {

class PollerStarts {
 public:
  using Flag = std::shared_ptr<std::atomic<bool>>;

  commands::PollerStart fn() {
    return [this](std::vector<platform::KeyCode> codes, const std::shared_ptr<DictationEngine>&,
                  platform::Platform&) -> Result<Flag> {
      std::lock_guard lock(mutex_);
      if (fail_) return orvalquin::fail("spawn PTT poll thread: Resource temporarily unavailable");
      starts_.push_back(std::move(codes));
      flags_.push_back(std::make_shared<std::atomic<bool>>(false));
      return flags_.back();
    };
  }

  void set_fail(bool fail) {
    std::lock_guard lock(mutex_);
    fail_ = fail;
  }
  std::vector<std::vector<platform::KeyCode>> starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  std::vector<Flag> flags() const {
    std::lock_guard lock(mutex_);
    return flags_;
  }

 private:
  mutable std::mutex mutex_;
  bool fail_ = false;
  std::vector<std::vector<platform::KeyCode>> starts_;
  std::vector<Flag> flags_;
};

}  // namespace orvalquin::testing
