#pragma once
// Opening a URL (a web page, a mail address) with the desktop's handler for it.

#include <string_view>

#include "support/error.hpp"

namespace orvalquin::platform {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Hands `url` to the desktop's handler; does not wait for it.
  virtual Status open(std::string_view url) = 0;
};

}  // namespace orvalquin::platform
