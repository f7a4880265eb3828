#pragma once
// How often a window's page is loaded again after the process that ran it ended
// (a web view whose web process crashed keeps its last picture and ignores input
// until its page is loaded anew). A page that keeps ending is not loaded again
// for ever: past the limit the window is left as it is until the oldest reload
// is old enough.

#include <chrono>
#include <deque>
#include <map>
#include <string>
#include <string_view>

namespace orvalquin::platform {

struct PageReloadLimits {
  int reloads = 3;                                       // at most this many reloads of one window's page…
  std::chrono::seconds within{std::chrono::minutes(1)};  // …within this long
};

class PageReloads {
 public:
  using Clock = std::chrono::steady_clock;
  explicit PageReloads(PageReloadLimits limits = {}) : limits_(limits) {}

  // Whether the page of `window` may be loaded again at `now`; a yes counts as a reload.
  bool allow(std::string_view window, Clock::time_point now);
  [[nodiscard]] const PageReloadLimits& limits() const { return limits_; }

 private:
  PageReloadLimits limits_;
  std::map<std::string, std::deque<Clock::time_point>, std::less<>> recent_;  // per window, oldest first
};

}  // namespace orvalquin::platform
