#pragma once
// A call the test holds up, as a hanging server would: while held, every call that
// passes through waits until the test lets go.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvalquin::sim {

class SimStall {
 public:
  void hold(bool held) {
    {
      const std::lock_guard lock(mutex_);
      held_ = held;
    }
    changed_.notify_all();
  }
  // Waits here while held.
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    --waiting_;
  }
  // Whether a call is waiting here, within `limit`.
  bool wait_until_waiting(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return waiting_ > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int waiting_ = 0;
};

}  // namespace orvalquin::sim
