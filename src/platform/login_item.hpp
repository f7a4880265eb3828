#pragma once
// The login item: whether the desktop starts this program when the user logs in.

#include <filesystem>
#include <string>
#include <vector>

#include "support/error.hpp"

namespace orvalquin::platform {

class LoginItem {
 public:
  virtual ~LoginItem() = default;
  [[nodiscard]] virtual Result<bool> enabled() const = 0;
  // Installs the login item for the running executable, started with `args`.
  virtual Status enable(const std::vector<std::string>& args) = 0;
  virtual Status disable() = 0;
  // The program the installed login item starts (to notice a moved executable).
  [[nodiscard]] virtual Result<std::filesystem::path> program() const = 0;
};

}  // namespace orvalquin::platform
