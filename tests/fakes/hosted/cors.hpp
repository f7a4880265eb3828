#pragma once
// Cross-origin rules of the fake hosted backend: the pages that may read its
// replies are the application's own origin, http pages on this machine (where
// page tests serve the built interface) and any origins added at start.

#include <string>
#include <string_view>
#include <vector>

#include "fakes/hosted/exchange.hpp"

namespace orvalquin::testing::hosted {

inline constexpr std::string_view kAppOrigin = "orvalquin-app://localhost";

class CorsPolicy {
 public:
  explicit CorsPolicy(std::vector<std::string> more_origins = {});

  [[nodiscard]] bool allows(std::string_view origin) const;
  // An OPTIONS request that asks whether a cross-origin request may be sent.
  [[nodiscard]] static bool is_preflight(const RecordedRequest& request);
  // The answer to a preflight: permission for an allowed origin, none for any other.
  [[nodiscard]] FakeReply preflight(const RecordedRequest& request) const;
  // Lets an allowed origin read `reply` (and the headers the client library reads).
  void decorate(const RecordedRequest& request, FakeReply& reply) const;

 private:
  std::vector<std::string> more_origins_;
};

}  // namespace orvalquin::testing::hosted
