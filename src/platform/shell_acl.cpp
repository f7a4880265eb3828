#include "platform/shell_acl.hpp"

#include <fnmatch.h>

namespace orvalquin::platform {

ShellAcl::ShellAcl(std::vector<ShellCapability> capabilities,
                   const std::vector<std::pair<std::string, std::size_t>>& grants)
    : capabilities_(std::move(capabilities)) {
  for (const auto& [key, capability] : grants) {
    if (capability < capabilities_.size()) grants_[key].push_back(capability);
  }
}

Status ShellAcl::check(std::string_view key, std::string_view window, bool local_page) const {
  if (const auto found = grants_.find(std::string(key)); found != grants_.end()) {
    const std::string label(window);
    for (const std::size_t index : found->second) {
      const auto& capability = capabilities_[index];
      if (capability.local && !local_page) continue;
      for (const auto& pattern : capability.windows) {
        if (fnmatch(pattern.c_str(), label.c_str(), 0) == 0) return ok();
      }
    }
  }
  return failf("Command {} not allowed by ACL", key);
}

}  // namespace orvalquin::platform
