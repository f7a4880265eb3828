#pragma once
// The login item as a desktop autostart entry: "orvalquin.desktop" in the user's
// autostart folder ($XDG_CONFIG_HOME/autostart), whose Exec line starts this
// executable with the login item's arguments. A desktop session starts every
// such entry at log-in unless it is marked hidden or disabled.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_paths.hpp"
#include "platform/login_item.hpp"
#include "support/error.hpp"

namespace orvalquin::linux_desktop {

// The login item port over the entry below, for the running executable.
class XdgLoginItem final : public platform::LoginItem {
 public:
  explicit XdgLoginItem(const platform::AppPaths& paths) : paths_(paths) {}
  [[nodiscard]] Result<bool> enabled() const override;
  Status enable(const std::vector<std::string>& args) override;
  Status disable() override;
  [[nodiscard]] Result<std::filesystem::path> program() const override;

 private:
  const platform::AppPaths& paths_;
};

}  // namespace orvalquin::linux_desktop

namespace orvalquin::linux_desktop::xdg_autostart {

inline constexpr std::string_view kEntryName = "orvalquin.desktop";

// Where the entry lives.
std::filesystem::path entry_path();

// Whether an entry is there and not switched off (Hidden=true or
// X-GNOME-Autostart-enabled=false count as off). An unreadable entry is an error.
Result<bool> enabled(const std::filesystem::path& entry = entry_path());

// Writes the entry for `program` with `args`, replacing any earlier one.
Status enable(const std::filesystem::path& program, const std::vector<std::string>& args,
              const std::filesystem::path& entry = entry_path());

// Removes the entry; none there is fine.
Status disable(const std::filesystem::path& entry = entry_path());

// The program the entry starts: the first word of its Exec line, unquoted by the
// desktop-entry rules.
Result<std::filesystem::path> program(const std::filesystem::path& entry = entry_path());

// One Exec argument quoted by the desktop-entry rules: plain words stay as they
// are; anything else goes in double quotes with `"`, `` ` ``, `$` and `\` escaped,
// and a literal `%` is doubled.
std::string quote_exec_arg(std::string_view arg);

}  // namespace orvalquin::linux_desktop::xdg_autostart
