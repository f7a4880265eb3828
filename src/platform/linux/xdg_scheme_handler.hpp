#pragma once
// The URL-scheme handler on a freedesktop desktop: an application entry
// "orvalquin.desktop" in the user's applications folder ($XDG_DATA_HOME/applications)
// that starts this executable with the link (`%u`) and declares the MIME type
// x-scheme-handler/<scheme>, and that entry made the default for the type in the
// user's $XDG_CONFIG_HOME/mimeapps.list (its other lines kept as they are).

#include <filesystem>

#include "platform/app_paths.hpp"
#include "platform/scheme_handler.hpp"

namespace orvalquin::linux_desktop {

inline constexpr std::string_view kApplicationEntryName = "orvalquin.desktop";

class XdgSchemeHandler final : public platform::SchemeHandler {
 public:
  explicit XdgSchemeHandler(const platform::AppPaths& paths) : paths_(paths) {}
  Status register_handler(std::string_view scheme) override;

 private:
  const platform::AppPaths& paths_;
};

namespace xdg_scheme {

// Writes the application entry for `program` and makes it the default handler of
// `scheme`; files already right are left untouched.
Status register_handler(const std::filesystem::path& program, std::string_view scheme,
                        const std::filesystem::path& applications_dir, const std::filesystem::path& mimeapps_list);

}  // namespace xdg_scheme

}  // namespace orvalquin::linux_desktop
