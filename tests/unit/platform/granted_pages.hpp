#pragma once
// Web content whose permission set grants the given shell operation keys to the
// application's own pages in `main` and `overlay`, as the application's capability
// does: for tests of what lies behind the permission check.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/web_views.hpp"

namespace orvalquin::testing {

inline platform::WebContent pages_granting(std::initializer_list<std::string_view> keys) {
  std::vector<std::pair<std::string, std::size_t>> grants;
  for (const auto key : keys) grants.emplace_back(std::string(key), 0);
  platform::WebContent content;
  content.acl =
      platform::ShellAcl({{.identifier = "main-overlay", .windows = {"main", "overlay"}, .local = true}}, grants);
  return content;
}

}  // namespace orvalquin::testing
