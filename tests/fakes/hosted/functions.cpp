/*
 * Serves the two functions that need no script, checking each request in a fixed order: name,
 * token, method, then the function's own work. A name it doesn't serve gives nullopt before the
 * token is looked at. Deleting an account touches two stores, while a support message is only
 * validated and then acknowledged.
 */
#include "fakes/hosted/functions.hpp"

#include <nlohmann/json.hpp>

namespace orvalquin::testing::hosted {
namespace {

using nlohmann::json;

FakeReply function_error(int status, std::string_view message) {
  return FakeReply::json_value(status, {{"error", message}});
}

}  // namespace

std::optional<FakeReply> FunctionRoutes::refuse_without_token(const RecordedRequest& request) const {
  const auto token = request.bearer_token();
  if (!token) return FakeReply::json_value(401, {{"code", 401}, {"message", "Missing authorization header"}});
  // A known caller with another role, such as "anon", gets the same 401 as a bad token.
  const auto who = accounts_.caller(token);
  if (!who || who->role != "authenticated")
    return FakeReply::json_value(401, {{"code", 401}, {"message", "Invalid JWT"}});
  return std::nullopt;
}

std::optional<FakeReply> FunctionRoutes::handle(const RecordedRequest& request) {
  const std::string_view name = std::string_view(request.path).substr(kFunctionsPrefix.size());
  if (name != "delete-account" && name != "help-contact") return std::nullopt;
  if (auto refused = refuse_without_token(request)) return refused;
  if (request.method != "POST") return function_error(405, "Method not allowed");
  // The dereference relies on refuse_without_token having just resolved this same token to a
  // caller.
  if (name == "delete-account") return delete_account(*accounts_.caller(request.bearer_token()));
  return help_contact(request);
}

FakeReply FunctionRoutes::delete_account(const Caller& who) {
  if (!accounts_.delete_user(who.user_id)) return function_error(404, "User not found");
  // Runs only after the account is gone, so a 404 leaves the profile row in place.
  profiles_.erase(who.user_id);
  return FakeReply::json_value(200, {{"success", true}});
}

FakeReply FunctionRoutes::help_contact(const RecordedRequest& request) {
  const json body = json::parse(request.body, nullptr, false);
  if (!body.is_object()) return function_error(400, "Invalid JSON body");
  // A missing key and a value that is no string both read as empty, so {"subject": 5} fails like
  // no subject.
  const auto text = [&](const char* key) {
    const auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (text("subject").empty() || text("message").empty())
    return function_error(400, "Subject and message are required");
  if (body.contains("category")) {
    const std::string category = text("category");
    if (category != "bug" && category != "feature" && category != "feedback")
      return function_error(400, "Unknown category");
  }
  return FakeReply::json_value(200, {{"success", true}});
}

}  // namespace orvalquin::testing::hosted
