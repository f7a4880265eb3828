#pragma once
// The functions of the fake hosted backend that work without a script:
// "delete-account" deletes the caller's account and profile row, "help-contact"
// takes a support message. Both want a valid access token. The other functions
// (`transcribe`, `preflight`, `cleanup`) answer only what a test scripts.

#include <optional>
#include <string_view>

#include "fakes/hosted/accounts.hpp"
#include "fakes/hosted/exchange.hpp"
#include "fakes/hosted/profiles.hpp"

namespace orvalquin::testing::hosted {

inline constexpr std::string_view kFunctionsPrefix = "/functions/v1/";

class FunctionRoutes {
 public:
  FunctionRoutes(Accounts& accounts, ProfilesTable& profiles) : accounts_(accounts), profiles_(profiles) {}

  // The function's own answer, or nothing for a function that has none.
  std::optional<FakeReply> handle(const RecordedRequest& request);
  // The gateway's refusal of a request without a valid access token, or nothing when it may pass.
  [[nodiscard]] std::optional<FakeReply> refuse_without_token(const RecordedRequest& request) const;

 private:
  FakeReply delete_account(const Caller& who);
  static FakeReply help_contact(const RecordedRequest& request);

  Accounts& accounts_;
  ProfilesTable& profiles_;
};

}  // namespace orvalquin::testing::hosted
