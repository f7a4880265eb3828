#pragma once
// The application's paths on Linux: the XDG data folder (private), and the
// running executable from /proc.

#include "platform/app_paths.hpp"

namespace orvalquin::linux_desktop {

class XdgAppPaths final : public platform::AppPaths {
 public:
  [[nodiscard]] Result<std::filesystem::path> data_dir() const override;
  [[nodiscard]] Result<std::filesystem::path> current_exe() const override;
};

}  // namespace orvalquin::linux_desktop
