#pragma once
// Opening a URL with the desktop's handler for its scheme (the browser for https:,
// the mail program for mailto:), through GIO's default-application lookup.

#include "platform/url_opener.hpp"

namespace orvalquin::linux_desktop {

class GioUrlOpener final : public platform::UrlOpener {
 public:
  Status open(std::string_view url) override;
};

}  // namespace orvalquin::linux_desktop
