/*
 * Hands a URL to GIO and turns a failed launch into a Status.
 */
#include "platform/linux/gio_url_opener.hpp"

#include <gio/gio.h>

#include <string>

namespace orvalquin::linux_desktop {

Status GioUrlOpener::open(std::string_view url) {
  const std::string text(url);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error) == FALSE) {
    std::string message = error != nullptr ? error->message : "no handler";
    if (error != nullptr) g_error_free(error);
    // Cutting at the first colon keeps the rest of the URL out of the message; text without one
    // appears whole.
    const auto colon = text.find(':');
    return failf("open a {} address: {}", colon == std::string::npos ? text : text.substr(0, colon), message);
  }
  return ok();
}

}  // namespace orvalquin::linux_desktop
