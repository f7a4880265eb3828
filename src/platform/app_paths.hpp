#pragma once
// Where the application keeps its data, and which executable is running.

#include <filesystem>

#include "support/error.hpp"

namespace orvalquin::platform {

class AppPaths {
 public:
  virtual ~AppPaths() = default;
  // The application data folder, created private when missing.
  [[nodiscard]] virtual Result<std::filesystem::path> data_dir() const = 0;
  [[nodiscard]] virtual Result<std::filesystem::path> current_exe() const = 0;
};

}  // namespace orvalquin::platform
