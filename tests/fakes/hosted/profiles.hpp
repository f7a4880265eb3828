#pragma once
// The `profiles` table of the fake hosted backend, behind "/rest/v1/profiles" as
// the client library's data client calls it: read with select and eq filters
// (a list, or one object), insert and upsert (Prefer: resolution=merge-duplicates
// or ignore-duplicates, on_conflict=id), update with filters, and the Prefer
// return and count options. The row-level rules of the real table hold: a signed-in
// user sees, inserts and updates only the row whose `id` is their own; the public
// key sees nothing; the service key everything. Unknown columns, filters and
// value types fail as the real service fails them.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/hosted/accounts.hpp"
#include "fakes/hosted/exchange.hpp"
#include "support/error.hpp"

namespace orvalquin::testing::hosted {

class ProfilesTable {
 public:
  explicit ProfilesTable(const Accounts& accounts) : accounts_(accounts) {}

  // Every request under "/rest/v1/" (the API key already checked).
  FakeReply handle(const RecordedRequest& request);

  [[nodiscard]] std::vector<nlohmann::ordered_json> rows() const;
  [[nodiscard]] std::optional<nlohmann::ordered_json> row(std::string_view id) const;
  // Inserts a row or merges the given columns into an existing one, without row-level rules.
  Result<nlohmann::ordered_json> put(const nlohmann::json& values);
  void erase(std::string_view id);

 private:
  const Accounts& accounts_;
  mutable std::mutex mutex_;
  std::vector<nlohmann::ordered_json> rows_;  // in the order inserted
};

}  // namespace orvalquin::testing::hosted
