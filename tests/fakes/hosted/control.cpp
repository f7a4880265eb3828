/*
 * Turns control requests in JSON into calls on the backend and its accounts and profiles, and
 * turns the results back into JSON replies. A request first passes the method and body checks in
 * handle, then dispatch picks an action by the path after the prefix together with the method.
 * Helpers report bad input either as a failed Result or by throwing, and handle makes a 400 of
 * whatever is thrown, so code below it may throw freely. The state lives in the backend; a
 * shutdown is only flagged in the outcome, for the caller to carry out.
 */
#include "fakes/hosted/control.hpp"

#include <chrono>

#include <fmt/format.h>

#include "fakes/fake_backend.hpp"

namespace orvalquin::testing::hosted {
namespace {

using nlohmann::json;

FakeReply ok_json(const json& value) { return FakeReply::json_value(200, value); }
FakeReply control_error(int status, std::string_view message) {
  return FakeReply::json_value(status, {{"error", message}});
}

// Throws for a missing, non-string or empty value alike; the caller has to run under the try block
// in handle, which sends the message back as a 400.
std::string required_string(const json& body, const char* key) {
  const auto it = body.find(key);
  if (it == body.end() || !it->is_string() || it->get<std::string>().empty())
    throw std::invalid_argument(fmt::format("\"{}\" must be a non-empty string", key));
  return it->get<std::string>();
}

json mail_json(const SentMail& mail) {
  return {{"to", mail.to},
          {"type", mail.type},
          {"link", mail.link},
          {"redirectTo", mail.redirect_to},
          {"sentAt", mail.sent_at}};
}

// The keys match those that ControlRoutes::settings reads, so a test can fetch this object, change
// a value and post it back.
json settings_json(const AuthSettings& s) {
  return {{"accessTokenLifetimeS", s.access_token_lifetime.count()},
          {"autoconfirm", s.autoconfirm},
          {"refreshReuseIntervalS", s.refresh_reuse_interval.count()},
          {"oauthEmail", s.oauth_email},
          {"oauthFullName", s.oauth_full_name}};
}

FakeReply from_result(const Result<json>& result) {
  if (!result) return control_error(400, result.error().to_string());
  return ok_json(*result);
}

}  // namespace

// Without "status" the other fields modify FakeReply::usual(); with it they build on a blank
// reply. So {"delayMs": 500} is the usual reply half a second late, while {"status": 503} carries
// nothing of the usual one. Most bad fields come back as an error, but a "closeEarly" that is not
// a boolean makes nlohmann throw.
Result<FakeReply> reply_from_json(const json& fields) {
  if (!fields.is_object()) return fail("a reply must be a JSON object");
  FakeReply reply = fields.contains("status") ? FakeReply{} : FakeReply::usual();
  if (fields.contains("status")) {
    if (!fields["status"].is_number_integer()) return fail("\"status\" must be an integer");
    reply.status = fields["status"].get<int>();
    if (reply.status < 100 || reply.status > 599) return failf("no such status: {}", reply.status);
  }
  // A string is sent as it stands and any other value as its JSON text: "oops" sends the four
  // letters without quotes, {"a": 1} sends {"a":1}.
  if (const auto body = fields.find("body"); body != fields.end())
    reply.body = body->is_string() ? body->get<std::string>() : body->dump();
  if (const auto type = fields.find("contentType"); type != fields.end()) {
    if (!type->is_string()) return fail("\"contentType\" must be a string");
    reply.content_type = type->get<std::string>();
  }
  if (const auto headers = fields.find("headers"); headers != fields.end()) {
    if (!headers->is_object()) return fail("\"headers\" must be an object of strings");
    for (const auto& [name, value] : headers->items()) {
      if (!value.is_string()) return fail("\"headers\" must be an object of strings");
      reply.header(name, value.get<std::string>());
    }
  }
  // Tells three cases apart: an absent key gives an empty optional, a negative or non-integer
  // value an error, and anything else the duration. Hence the callers check the Result first and
  // the optional second.
  const auto millis = [&](const char* key) -> Result<std::optional<std::chrono::milliseconds>> {
    const auto it = fields.find(key);
    if (it == fields.end()) return std::nullopt;
    if (!it->is_number_integer() || it->get<long long>() < 0) return failf("\"{}\" must be a whole number ≥ 0", key);
    return std::chrono::milliseconds(it->get<long long>());
  };
  const auto delay = millis("delayMs");
  if (!delay) return std::unexpected(delay.error());
  if (*delay) reply.delay = **delay;
  const auto stall = millis("stallMs");
  if (!stall) return std::unexpected(stall.error());
  // Assigned even when the key is absent, whereas the delay above keeps the starting reply's value
  // in that case.
  reply.stall_mid_body = *stall;
  reply.close_early = fields.value("closeEarly", false);
  return reply;
}

json request_to_json(const RecordedRequest& request) {
  json headers = json::object();
  for (const auto& [name, value] : request.headers) {
    // Names are lowercased so that tests can look them up in one spelling. A new slot starts as
    // null, so the first value is stored alone and later ones are appended: "Accept: a" and
    // "accept: b" become "accept": "a, b".
    auto& slot = headers[http_text::lower(name)];
    slot = slot.is_string() ? json(slot.get<std::string>() + ", " + value) : json(value);
  }
  json out = {{"sequence", request.sequence},
              {"method", request.method},
              {"path", request.path},
              {"query", request.query},
              {"headers", headers},
              {"body", request.body},
              {"answered", request.answered},
              {"abandoned", request.abandoned},
              {"connection", request.connection}};
  // Parsing without exceptions marks bad input as discarded, so "json" is present only when the
  // body parses; an empty body has no such key.
  if (auto parsed = json::parse(request.body, nullptr, false); !parsed.is_discarded()) out["json"] = std::move(parsed);
  if (!request.parts.empty()) {
    json parts = json::array();
    for (const auto& part : request.parts) {
      parts.push_back({{"name", part.name},
                       {"filename", part.filename ? json(*part.filename) : json(nullptr)},
                       {"contentType", part.content_type ? json(*part.content_type) : json(nullptr)},
                       {"size", part.data.size()}});
    }
    out["parts"] = std::move(parts);
    // Uploaded bytes need not be UTF-8, which nlohmann's dump refuses by default, so the size
    // stands in for the content.
    out["body"] = fmt::format("<multipart body of {} bytes>", request.body.size());
  }
  return out;
}

ControlOutcome ControlRoutes::handle(const RecordedRequest& request) {
  ControlOutcome outcome;
  json body = json::object();
  if (request.method == "POST") {
    // Applies to a POST with an empty body too. Only the beginning is compared, so
    // "application/json; charset=utf-8" passes.
    if (!request.header("Content-Type").value_or("").starts_with("application/json")) {
      outcome.reply = control_error(415, "control requests are sent as application/json");
      return outcome;
    }
    // An empty body counts as {}, which lets routes without arguments be posted bare. Text that
    // fails to parse becomes a discarded value, which is no object, so it gets the same 400 as an
    // array or a number.
    body = request.body.empty() ? json::object() : json::parse(request.body, nullptr, false);
    if (!body.is_object()) {
      outcome.reply = control_error(400, "the body must be a JSON object");
      return outcome;
    }
  } else if (request.method != "GET") {
    outcome.reply = control_error(405, "the control interface takes GET and POST");
    return outcome;
  }
  // Catches the exceptions of required_string, nlohmann's type errors from fields of the wrong
  // type, and std::stoul's from query numbers.
  try {
    outcome.reply = dispatch(request, body, outcome.shut_down);
  } catch (const std::exception& e) {
    outcome.reply = control_error(400, e.what());
  }
  return outcome;
}

// The path must be at least as long as kControlPrefix, or substr throws. Routes are compared
// whole, and a known route with the wrong method falls through to the 404 at the end.
FakeReply ControlRoutes::dispatch(const RecordedRequest& request, const json& body, bool& shut_down) {
  const std::string_view route = std::string_view(request.path).substr(kControlPrefix.size());
  const bool post = request.method == "POST";
  Accounts& accounts = backend_.accounts();

  if (route == "info" && !post) {
    return ok_json({{"url", backend_.url()},
                    {"anonKey", accounts.anon_key()},
                    {"serviceRoleKey", accounts.service_role_key()},
                    {"deepLink", backend_.options().deep_link},
                    {"siteUrl", backend_.site_url()}});
  }
  if (route == "script" && post) return script(body);
  if (route == "script/clear" && post) {
    backend_.clear_script(body.value("route", ""));
    return ok_json(json::object());
  }
  if (route == "require-token" && post) {
    backend_.require_token(required_string(body, "path"), body.value("required", true));
    return ok_json(json::object());
  }
  if (route == "settings") return settings(request, body);
  if (route == "users" && !post) return ok_json(accounts.users());
  if (route == "users" && post) {
    return from_result(accounts.create_user({required_string(body, "email"), body.value("password", ""),
                                             body.value("fullName", ""), body.value("confirmed", true)}));
  }
  if (route == "users/confirm" && post) return from_result(accounts.confirm(required_string(body, "email")));
  if (route == "users/sign-in" && post) {
    const auto session = accounts.sign_in(required_string(body, "email"));
    if (!session) return control_error(400, session.error().to_string());
    return ok_json(session->reply);
  }
  if (route == "users/revoke" && post) {
    const std::string email = required_string(body, "email");
    // Without "sessions": true only the access tokens are refused, so a client can still recover
    // by refreshing; with it the client has to sign in again.
    const Status done =
        body.value("sessions", false) ? accounts.end_sessions(email) : accounts.revoke_access_tokens(email);
    if (!done) return control_error(400, done.error().to_string());
    return ok_json(json::object());
  }
  if (route == "users/delete" && post) {
    const auto user = accounts.user_by_email(required_string(body, "email"));
    if (!user) return control_error(404, "no such user");
    // Deletion goes by id in both stores, so the id is read from the user found by e-mail.
    // Accounts holds no profiles, which is why the row is erased separately.
    const std::string id = (*user)["id"].get<std::string>();
    accounts.delete_user(id);
    backend_.profiles().erase(id);
    return ok_json(json::object());
  }
  if (route == "mails" && !post) {
    const auto to = request.query_param("to");
    json out = json::array();
    for (const auto& mail : accounts.mails())
      if (!to || http_text::iequals(*to, mail.to)) out.push_back(mail_json(mail));
    return ok_json(out);
  }
  if (route == "mails/clear" && post) {
    accounts.clear_mails();
    return ok_json(json::object());
  }
  if (route == "profiles" && !post)
    return FakeReply::json(200, nlohmann::ordered_json(backend_.profiles().rows()).dump());
  if (route == "profiles" && post) {
    if (!body.contains("row")) return control_error(400, "\"row\" is required");
    const auto row = backend_.profiles().put(body["row"]);
    if (!row) return control_error(400, row.error().to_string());
    return FakeReply::json(200, row->dump());
  }
  if (route == "requests" && !post) return list_requests(request);
  if (route == "requests/clear" && post) {
    backend_.take_requests();
    return ok_json(json::object());
  }
  if (route == "shutdown" && post) {
    if (!backend_.options().on_shutdown_request)
      return control_error(409, "this fake runs inside a test program and ends with it");
    // Passed up through ControlOutcome instead of acted on here, so that this reply can still be
    // returned.
    shut_down = true;
    return ok_json(json::object());
  }
  return control_error(404, fmt::format("no control {} {}", request.method, request.path));
}

FakeReply ControlRoutes::script(const json& body) {
  const std::string route = required_string(body, "route");
  if (body.value("clear", false)) backend_.clear_script(route);
  if (const auto replies = body.find("replies"); replies != body.end()) {
    if (!replies->is_array()) return control_error(400, "\"replies\" must be a list");
    // All replies are parsed before any is queued, so a bad third entry leaves the first two out
    // of the queue as well. The clearing above has already happened by then.
    std::vector<FakeReply> parsed;
    for (const auto& fields : *replies) {
      auto reply = reply_from_json(fields);
      if (!reply) return control_error(400, reply.error().to_string());
      parsed.push_back(std::move(*reply));
    }
    for (auto& reply : parsed) backend_.enqueue(route, std::move(reply));
  }
  // An absent "default" leaves the route's default alone, while an explicit null removes it.
  if (const auto fallback = body.find("default"); fallback != body.end()) {
    if (fallback->is_null()) {
      backend_.set_default(route, std::nullopt);
    } else {
      auto reply = reply_from_json(*fallback);
      if (!reply) return control_error(400, reply.error().to_string());
      backend_.set_default(route, std::move(*reply));
    }
  }
  return ok_json(json::object());
}

FakeReply ControlRoutes::settings(const RecordedRequest& request, const json& body) {
  Accounts& accounts = backend_.accounts();
  // Changes are made on a copy that is stored only after every field has been read, so a bad value
  // leaves the settings as they were. GET skips the changes, and both methods answer with the
  // resulting values.
  AuthSettings s = accounts.settings();
  if (request.method == "POST") {
    const auto seconds = [&](const char* key, std::chrono::seconds& into) {
      const auto it = body.find(key);
      if (it == body.end()) return;
      if (!it->is_number_integer() || it->get<long long>() < 0)
        throw std::invalid_argument(fmt::format("\"{}\" must be a whole number ≥ 0", key));
      into = std::chrono::seconds(it->get<long long>());
    };
    seconds("accessTokenLifetimeS", s.access_token_lifetime);
    seconds("refreshReuseIntervalS", s.refresh_reuse_interval);
    if (body.contains("autoconfirm")) s.autoconfirm = body["autoconfirm"].get<bool>();
    if (body.contains("oauthEmail")) s.oauth_email = required_string(body, "oauthEmail");
    if (body.contains("oauthFullName")) s.oauth_full_name = body["oauthFullName"].get<std::string>();
    accounts.set_settings(s);
  }
  return ok_json(settings_json(s));
}

FakeReply ControlRoutes::list_requests(const RecordedRequest& request) {
  const auto path = request.query_param("path");
  const auto method = request.query_param("method");
  const auto number = [&](const char* key) -> std::size_t {
    const auto value = request.query_param(key);
    // An absent parameter counts as 0. std::stoul throws on text without a leading number, giving
    // a 400, but reads "12x" as 12.
    return value ? std::stoul(*value) : 0;
  };
  const std::size_t min = number("min");
  const auto wait = std::chrono::milliseconds(number("waitMs"));
  // Waits only when both numbers are positive, as in min=2&waitMs=5000. The result is not looked
  // at, so after a timeout the list may hold fewer than min entries. "method" plays no part in the
  // wait, and "answered" does not filter the list.
  if (min > 0 && wait.count() > 0)
    backend_.wait_for_requests(path.value_or(""), min, wait, request.query_param("answered") == "true");
  json out = json::array();
  for (const auto& r : backend_.requests()) {
    if (path && r.path != *path) continue;
    if (method && r.method != *method) continue;
    out.push_back(request_to_json(r));
  }
  return ok_json(out);
}

}  // namespace orvalquin::testing::hosted
