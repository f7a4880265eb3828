#pragma once
// The log target of the command surface.

#include <string_view>

namespace orvalquin::commands {

inline constexpr std::string_view kLogTarget = "orvalquin_lib::commands";

}  // namespace orvalquin::commands
