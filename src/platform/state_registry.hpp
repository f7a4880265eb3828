#pragma once
// Shared records of the application, one per type. A record is
// registered once and never replaced; a lookup before registration finds nothing.

#include <memory>
#include <mutex>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace orvalquin::platform {

class StateRegistry {
 public:
  // Registers `value` as the record of type T. False (and nothing changes) when a
  // record of that type is already registered.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return records_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The record of type T, or null before it is registered.
  template <class T>
  [[nodiscard]] std::shared_ptr<T> find() const {
    std::lock_guard lock(mutex_);
    auto it = records_.find(std::type_index(typeid(T)));
    if (it == records_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> records_;
};

}  // namespace orvalquin::platform
