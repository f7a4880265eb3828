/*
 * Turns errno codes into two-message chains and joins an error's messages into one text, outermost
 * first.
 */
#include "support/error.hpp"

#include <cstring>

namespace orvalquin {

Error Error::from_errno(std::string what, int code) { return Error(std::strerror(code)).context(std::move(what)); }

std::string Error::to_string() const {
  std::string out;
  for (const auto& message : chain_) {
    if (!out.empty()) out += ": ";
    out += message;
  }
  return out;
}

}  // namespace orvalquin
