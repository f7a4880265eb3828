#pragma once
// Making this program the desktop's handler of the application's URL scheme, so
// that a browser or another program opening an "orvalquin:" link reaches it (a
// running instance receives the link from the launch it starts).

#include <string_view>

#include "support/error.hpp"

namespace orvalquin::platform {

class SchemeHandler {
 public:
  virtual ~SchemeHandler() = default;
  // Registers the running executable for `scheme`, for this user. Idempotent.
  virtual Status register_handler(std::string_view scheme) = 0;
};

}  // namespace orvalquin::platform
