#pragma once
// The control interface of the fake hosted backend, for tests that cannot call
// FakeBackend directly (page tests in Node, tests that start the program). Every
// request and reply is JSON; POST bodies must be sent as application/json, so a
// web page can never call it without a preflight, which it refuses.
//
//   GET  /__fake/info               {url, anonKey, serviceRoleKey, deepLink, siteUrl}
//   POST /__fake/script             {route, clear?, replies?: [reply…], default?: reply | null}
//   POST /__fake/script/clear       {route?}  (no route: every route)
//   POST /__fake/require-token      {path, required}
//   GET  /__fake/settings           → settings
//   POST /__fake/settings           {accessTokenLifetimeS?, autoconfirm?, refreshReuseIntervalS?,
//                                    oauthEmail?, oauthFullName?} → settings
//   GET  /__fake/users              → [user…]
//   POST /__fake/users              {email, password?, fullName?, confirmed? (true)} → user
//   POST /__fake/users/confirm      {email} → user      (a pending sign-up, as its link would)
//   POST /__fake/users/sign-in      {email} → session   (as the password grant answers)
//   POST /__fake/users/revoke       {email, sessions? (false)}: refuse the user's access
//                                   tokens; with sessions also end them (refresh fails)
//   POST /__fake/users/delete       {email}
//   GET  /__fake/mails[?to=]        → [{to, type, link, redirectTo, sentAt}…]
//   POST /__fake/mails/clear
//   GET  /__fake/profiles           → [row…]
//   POST /__fake/profiles           {row} → row (insert or merge, no row-level rules)
//   GET  /__fake/requests[?path=&method=&min=&waitMs=]
//                                   → [request…], after waiting up to waitMs for `min` of them
//   POST /__fake/requests/clear
//   POST /__fake/shutdown           the program ends once it has answered
//
// A reply: {status?, body?, contentType?, headers?: {name: value}, delayMs?, stallMs?,
// closeEarly?}. Without "status" it is the fake's own answer after delayMs. A body that
// is not a string is sent as JSON. A recorded request: {sequence, method, path, query,
// headers: {lower-case name: value}, body, json?, parts?: [{name, filename, contentType,
// size}], abandoned, connection}.

#include <string_view>

#include <nlohmann/json.hpp>

#include "fakes/hosted/exchange.hpp"
#include "support/error.hpp"

namespace orvalquin::testing {
class FakeBackend;
}

namespace orvalquin::testing::hosted {

inline constexpr std::string_view kControlPrefix = "/__fake/";

struct ControlOutcome {
  FakeReply reply;
  bool shut_down = false;  // the program should end once the reply is out
};

class ControlRoutes {
 public:
  explicit ControlRoutes(FakeBackend& backend) : backend_(backend) {}
  ControlOutcome handle(const RecordedRequest& request);

 private:
  FakeReply dispatch(const RecordedRequest& request, const nlohmann::json& body, bool& shut_down);
  FakeReply script(const nlohmann::json& body);
  FakeReply settings(const RecordedRequest& request, const nlohmann::json& body);
  FakeReply list_requests(const RecordedRequest& request);

  FakeBackend& backend_;
};

Result<FakeReply> reply_from_json(const nlohmann::json& fields);
nlohmann::json request_to_json(const RecordedRequest& request);

}  // namespace orvalquin::testing::hosted
