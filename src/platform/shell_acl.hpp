#pragma once
// The permission check of the shell's own operations. A page call whose key starts
// with "plugin:" ("plugin:window|show") runs only when a capability grants that key
// to the calling window; the application's commands are not checked here.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/error.hpp"

namespace orvalquin::platform {

inline constexpr std::string_view kShellOperationPrefix = "plugin:";

struct ShellCapability {
  std::string identifier;
  std::vector<std::string> windows;  // window labels; "*" and "?" match as in file names
  bool local = true;                 // granted only to pages served from the embedded files
};

class ShellAcl {
 public:
  ShellAcl() = default;
  // `grants`: (operation key, index into `capabilities`).
  ShellAcl(std::vector<ShellCapability> capabilities, const std::vector<std::pair<std::string, std::size_t>>& grants);

  // Fails with "Command {} not allowed by ACL" unless some capability grants `key`
  // to `window` for a page of that origin.
  [[nodiscard]] Status check(std::string_view key, std::string_view window, bool local_page) const;

  [[nodiscard]] std::size_t key_count() const { return grants_.size(); }

 private:
  std::vector<ShellCapability> capabilities_;
  std::unordered_map<std::string, std::vector<std::size_t>> grants_;
};

// Whether `key` names one of the shell's own operations rather than a command.
inline bool is_shell_operation(std::string_view key) { return key.starts_with(kShellOperationPrefix); }

}  // namespace orvalquin::platform
