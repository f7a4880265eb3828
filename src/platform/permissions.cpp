#include "platform/permissions.hpp"

namespace orvalquin::platform {

std::string_view to_string(PermissionPane pane) {
  switch (pane) {
    case PermissionPane::Accessibility:
      return "accessibility";
    case PermissionPane::Microphone:
      return "microphone";
  }
  return "unknown";
}

}  // namespace orvalquin::platform
