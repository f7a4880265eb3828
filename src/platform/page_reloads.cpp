#include "platform/page_reloads.hpp"

#include <iterator>

namespace orvalquin::platform {

bool PageReloads::allow(std::string_view window, Clock::time_point now) {
  auto found = recent_.find(window);
  if (found == recent_.end()) found = recent_.emplace(std::string(window), std::deque<Clock::time_point>{}).first;
  auto& times = found->second;
  while (!times.empty() && now - times.front() >= limits_.within) times.pop_front();
  if (std::ssize(times) >= limits_.reloads) return false;
  times.push_back(now);
  return true;
}

}  // namespace orvalquin::platform
