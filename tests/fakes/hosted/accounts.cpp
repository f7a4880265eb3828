#include "fakes/hosted/accounts.hpp"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "fakes/hosted/crypto.hpp"
#include "fakes/hosted/jwt.hpp"

namespace orvalquin::testing::hosted {
namespace {

using nlohmann::json;
using orvalquin::testing::ParamList;

// PKCE codes stay exchangeable this long after they are handed out.
constexpr std::int64_t kCodeLifetimeSeconds = 300;
constexpr std::size_t kMinPasswordLength = 6;

std::int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t now_s() { return now_us() / 1'000'000; }

// RFC 3339 in UTC with microseconds, as the service writes its times.
std::string timestamp(std::int64_t us) {
  const std::time_t seconds = static_cast<std::time_t>(us / 1'000'000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, us % 1'000'000);
}

json optional_time(const std::optional<std::int64_t>& us) { return us ? json(timestamp(*us)) : json(nullptr); }

// The address checks of the service: one "@", something on both sides, a dot in the domain.
bool plausible_email(std::string_view email) {
  const auto at = email.find('@');
  if (at == 0 || at == std::string_view::npos || email.find('@', at + 1) != std::string_view::npos) return false;
  if (email.find_first_of(" \t\r\n") != std::string_view::npos) return false;
  const auto domain = email.substr(at + 1);
  const auto dot = domain.find('.');
  return dot != std::string_view::npos && dot > 0 && dot + 1 < domain.size();
}

std::string normalized_email(const json& body) {
  const auto it = body.find("email");
  if (it == body.end() || !it->is_string()) return {};
  return http_text::lower(http_text::trim(it->get<std::string>()));
}

std::string string_field(const json& body, const char* key) {
  const auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string password_hash(std::string_view salt, std::string_view password) {
  return sha256(std::string(salt) + ":" + std::string(password));
}

FakeReply redirect(int status, std::string location) {
  FakeReply reply = FakeReply::text(status, "");
  reply.content_type.clear();
  reply.header("Location", std::move(location));
  return reply;
}

FakeReply invalid_email() {
  return auth_error(400, "validation_failed", "Unable to validate email address: invalid format");
}

FakeReply weak_password() {
  FakeReply reply = FakeReply::json_value(
      422, {{"code", "weak_password"},
            {"message", fmt::format("Password should be at least {} characters.", kMinPasswordLength)},
            {"weak_password", {{"reasons", {"length"}}}}});
  return reply;
}

// The PKCE parameters of a request that starts a flow: both, or neither.
std::expected<std::optional<std::pair<std::string, std::string>>, FakeReply> challenge_of(const json& body) {
  const auto challenge = string_field(body, "code_challenge");
  auto method = http_text::lower(string_field(body, "code_challenge_method"));
  if (challenge.empty() && method.empty()) return std::nullopt;
  if (challenge.empty() || method.empty())
    return std::unexpected(
        auth_error(400, "validation_failed", "PKCE flow requires code_challenge_method and code_challenge"));
  if (method != "s256" && method != "plain")
    return std::unexpected(auth_error(400, "validation_failed", "Code challenge method not supported"));
  return std::pair{challenge, method};
}

// A session as the implicit flow hands it over, in the fragment of the redirect.
ParamList implicit_grant(const json& session) {
  return {{"access_token", session["access_token"].get<std::string>()},
          {"expires_at", std::to_string(session["expires_at"].get<std::int64_t>())},
          {"expires_in", std::to_string(session["expires_in"].get<std::int64_t>())},
          {"refresh_token", session["refresh_token"].get<std::string>()},
          {"token_type", "bearer"}};
}

FakeReply token_fault_reply(TokenFault fault) {
  switch (fault) {
    case TokenFault::Missing:
      return auth_error(401, "no_authorization", "This endpoint requires a valid Bearer token");
    case TokenFault::Malformed:
    case TokenFault::BadSignature:
      return auth_error(403, "bad_jwt", "invalid JWT: unable to parse or verify signature, signature is invalid");
    case TokenFault::Expired:
    case TokenFault::Revoked:
      return auth_error(403, "bad_jwt",
                        "invalid JWT: unable to parse or verify signature, token has invalid claims: token is expired");
    case TokenFault::SessionEnded:
      return auth_error(403, "session_not_found", "Session from session_id claim in JWT does not exist");
    case TokenFault::UserGone:
      return auth_error(403, "user_not_found", "User from sub claim in JWT does not exist");
    case TokenFault::NoUser:
      return auth_error(403, "bad_jwt", "invalid claim: missing sub claim");
  }
  return auth_error(500, "unexpected_failure", "unknown token fault");
}

}  // namespace

FakeReply auth_error(int status, std::string_view code, std::string_view message) {
  return FakeReply::json_value(status, {{"code", code}, {"message", message}});
}

Accounts::Accounts(std::string secret, std::string base_url, std::string site_url)
    : secret_(std::move(secret)), base_url_(std::move(base_url)), site_url_(std::move(site_url)) {
  const std::int64_t issued = now_s();
  const std::int64_t ten_years = std::int64_t{10} * 365 * 24 * 3600;
  const auto key = [&](const char* role) {
    return sign_jwt(
        {{"iss", "supabase"}, {"ref", "fake"}, {"role", role}, {"iat", issued}, {"exp", issued + ten_years}}, secret_);
  };
  anon_key_ = key("anon");
  service_role_key_ = key("service_role");
}

bool Accounts::is_open_route(std::string_view path) {
  return path == "/auth/v1/authorize" || path == "/auth/v1/verify" || path == "/auth/v1/callback";
}

FakeReply Accounts::handle(const RecordedRequest& request) {
  const std::string_view path = std::string_view(request.path).substr(std::string_view("/auth/v1").size());
  const std::string& method = request.method;
  json body = json::object();
  if (method == "POST" || method == "PUT") {
    body = request.body.empty() ? json::object() : json::parse(request.body, nullptr, false);
    if (!body.is_object()) return auth_error(400, "bad_json", "Could not parse request body as JSON");
  }
  std::lock_guard lock(mutex_);
  if (method == "POST" && path == "/signup") return signup(request, body);
  if (method == "POST" && path == "/token") return token(request, body);
  if (method == "GET" && path == "/user") return get_user(request);
  if (method == "PUT" && path == "/user") return update_user(request, body);
  if (method == "POST" && path == "/logout") return logout(request);
  if (method == "POST" && path == "/recover") return recover(request, body);
  if (method == "POST" && path == "/resend") return resend(request, body);
  if (method == "GET" && path == "/verify") return verify(request);
  if (method == "GET" && path == "/authorize") return authorize(request);
  return auth_error(404, "not_found", fmt::format("no route {} {} in this fake", method, request.path));
}

// ---- sign-up and sign-in -------------------------------------------------------

FakeReply Accounts::signup(const RecordedRequest& request, const json& body) {
  const std::string email = normalized_email(body);
  const std::string password = string_field(body, "password");
  if (!plausible_email(email)) return invalid_email();
  if (password.empty()) return auth_error(422, "validation_failed", "Signup requires a valid password");
  if (password.size() < kMinPasswordLength) return weak_password();
  const auto pkce = challenge_of(body);
  if (!pkce) return pkce.error();
  std::optional<Challenge> challenge;
  if (*pkce) challenge = Challenge{(*pkce)->first, (*pkce)->second};
  json metadata = body.contains("data") && body["data"].is_object() ? body["data"] : json::object();
  const std::string redirect_to = redirect_or_site(request);

  User* existing = find_by_email(email);
  if (existing != nullptr) {
    if (existing->confirmed_at) {
      if (settings_.autoconfirm) return auth_error(422, "user_already_exists", "User already registered");
      // With confirmations on, the service does not tell who has an account: the
      // answer looks like a fresh sign-up, and no e-mail goes out.
      json decoy = user_json(*existing);
      decoy["id"] = random_uuid();
      decoy["identities"] = json::array();
      decoy["user_metadata"] = json::object();
      decoy["confirmation_sent_at"] = timestamp(now_us());
      decoy.erase("email_confirmed_at");
      decoy.erase("confirmed_at");
      decoy.erase("last_sign_in_at");
      return FakeReply::json_value(200, decoy);
    }
    // Signing up again before confirming takes the new password and details (and mails a new link).
    existing->password_salt = random_token(16);
    existing->password_hash = password_hash(existing->password_salt, password);
    existing->user_metadata.update(metadata);
    existing->updated_at = now_us();
  }
  User& user = existing != nullptr ? *existing : add_user(email, password, std::move(metadata), "email");
  if (settings_.autoconfirm) {
    user.confirmed_at = now_us();
    user.user_metadata["email_verified"] = true;
    return FakeReply::json_value(200, session_reply(user, "password"));
  }
  send_mail(user, "signup", redirect_to, challenge);
  return FakeReply::json_value(200, user_json(user));
}

FakeReply Accounts::token(const RecordedRequest& request, const json& body) {
  const auto grant = request.query_param("grant_type").value_or("");
  if (grant == "password") return password_grant(body);
  if (grant == "refresh_token") return refresh_grant(body);
  if (grant == "pkce") return pkce_grant(body);
  return auth_error(400, "validation_failed", "unsupported_grant_type");
}

FakeReply Accounts::password_grant(const json& body) {
  const std::string email = normalized_email(body);
  const std::string password = string_field(body, "password");
  User* user = email.empty() ? nullptr : find_by_email(email);
  if (user == nullptr || user->password_hash.empty() ||
      !equal_secrets(user->password_hash, password_hash(user->password_salt, password))) {
    return auth_error(400, "invalid_credentials", "Invalid login credentials");
  }
  if (!user->confirmed_at) return auth_error(400, "email_not_confirmed", "Email not confirmed");
  return FakeReply::json_value(200, session_reply(*user, "password"));
}

FakeReply Accounts::refresh_grant(const json& body) {
  const std::string presented = string_field(body, "refresh_token");
  if (presented.empty()) return auth_error(400, "validation_failed", "refresh_token required");
  const auto it = refresh_tokens_.find(presented);
  if (it == refresh_tokens_.end())
    return auth_error(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
  const std::string session_id = it->second.session_id;
  const Session& session = sessions_.at(session_id);
  const User& user = users_.at(session.user_id);

  if (it->second.revoked) {
    // A token used a moment ago (two refreshes racing) still yields the session's
    // current tokens; any later reuse looks like theft and ends the session.
    const auto child = refresh_tokens_.find(it->second.child);
    const bool recent = now_us() - it->second.revoked_at <
                        std::chrono::duration_cast<std::chrono::microseconds>(settings_.refresh_reuse_interval).count();
    if (recent && child != refresh_tokens_.end() && !child->second.revoked)
      return FakeReply::json_value(200, refreshed_reply(user, session_id, child->first));
    end_session(session_id);
    return auth_error(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
  }
  std::string next = random_token(32);
  it->second.revoked = true;
  it->second.revoked_at = now_us();
  it->second.child = next;
  refresh_tokens_[next] = RefreshToken{.session_id = session_id, .revoked = false, .child = {}, .revoked_at = 0};
  return FakeReply::json_value(200, refreshed_reply(user, session_id, next));
}

FakeReply Accounts::pkce_grant(const json& body) {
  const std::string code = string_field(body, "auth_code");
  const std::string verifier = string_field(body, "code_verifier");
  if (code.empty() || verifier.empty())
    return auth_error(400, "validation_failed",
                      "invalid request: both auth code and code verifier should be non-empty");
  const auto it = auth_codes_.find(code);
  if (it == auth_codes_.end())
    return auth_error(404, "flow_state_not_found", "invalid flow state, no valid flow state found");
  if (now_s() - it->second.issued_at / 1'000'000 > kCodeLifetimeSeconds) {
    auth_codes_.erase(it);
    return auth_error(403, "flow_state_expired", "invalid flow state, flow state has expired");
  }
  const Challenge& challenge = it->second.challenge;
  const std::string expected = challenge.method == "s256" ? base64url_encode(sha256(verifier)) : verifier;
  if (!equal_secrets(expected, challenge.code_challenge))
    return auth_error(403, "bad_code_verifier", "code challenge does not match previously saved code verifier");
  const AuthCode used = it->second;
  auth_codes_.erase(it);  // a code serves once
  const auto user = users_.find(used.user_id);
  if (user == users_.end()) return auth_error(404, "user_not_found", "User not found");
  return FakeReply::json_value(200, session_reply(user->second, used.method));
}

// ---- the signed-in user ----------------------------------------------------------

FakeReply Accounts::get_user(const RecordedRequest& request) {
  const auto who = caller_locked(request.bearer_token(), true);
  if (!who) return token_fault_reply(who.error());
  return FakeReply::json_value(200, user_json(users_.at(who->user_id)));
}

FakeReply Accounts::update_user(const RecordedRequest& request, const json& body) {
  const auto who = caller_locked(request.bearer_token(), true);
  if (!who) return token_fault_reply(who.error());
  User& user = users_.at(who->user_id);
  if (body.contains("email") && normalized_email(body) != user.email)
    return auth_error(422, "validation_failed", "changing the e-mail address is not supported by this fake");
  if (body.contains("password")) {
    const std::string password = string_field(body, "password");
    if (password.size() < kMinPasswordLength) return weak_password();
    user.password_salt = random_token(16);
    user.password_hash = password_hash(user.password_salt, password);
  }
  if (body.contains("data") && body["data"].is_object()) user.user_metadata.update(body["data"]);
  user.updated_at = now_us();
  return FakeReply::json_value(200, user_json(user));
}

FakeReply Accounts::logout(const RecordedRequest& request) {
  const std::string scope = request.query_param("scope").value_or("global");
  if (scope != "global" && scope != "local" && scope != "others")
    return auth_error(400, "validation_failed", fmt::format("Unsupported logout scope \"{}\"", scope));
  const auto who = caller_locked(request.bearer_token(), true);
  if (!who) return token_fault_reply(who.error());
  if (scope == "local")
    end_session(who->session_id);
  else
    end_user_sessions(who->user_id, scope == "others" ? who->session_id : std::string());
  FakeReply reply = FakeReply::text(204, "");
  reply.content_type.clear();
  return reply;
}

// ---- e-mails ---------------------------------------------------------------------

FakeReply Accounts::recover(const RecordedRequest& request, const json& body) {
  const std::string email = normalized_email(body);
  if (!plausible_email(email)) return invalid_email();
  const auto pkce = challenge_of(body);
  if (!pkce) return pkce.error();
  // An unknown address gets the same answer, so nobody learns who has an account.
  if (User* user = find_by_email(email)) {
    std::optional<Challenge> challenge;
    if (*pkce) challenge = Challenge{(*pkce)->first, (*pkce)->second};
    user->recovery_sent_at = now_us();
    send_mail(*user, "recovery", redirect_or_site(request), challenge);
  }
  return FakeReply::json_value(200, json::object());
}

FakeReply Accounts::resend(const RecordedRequest& request, const json& body) {
  const std::string type = string_field(body, "type");
  if (type != "signup")
    return auth_error(400, "validation_failed", "Missing one of these types: signup, email_change, sms, phone_change");
  const std::string email = normalized_email(body);
  if (!plausible_email(email)) return invalid_email();
  const auto pkce = challenge_of(body);
  if (!pkce) return pkce.error();
  if (User* user = find_by_email(email); user != nullptr && !user->confirmed_at) {
    std::optional<Challenge> challenge;
    if (*pkce) challenge = Challenge{(*pkce)->first, (*pkce)->second};
    send_mail(*user, "signup", redirect_or_site(request), challenge);
  }
  return FakeReply::json_value(200, json::object());
}

FakeReply Accounts::verify(const RecordedRequest& request) {
  const std::string token = request.query_param("token").value_or("");
  const std::string type = request.query_param("type").value_or("");
  const auto it = mail_tokens_.find(token);
  const std::string target =
      request.query_param("redirect_to")
          .value_or(it != mail_tokens_.end() && !it->second.redirect_to.empty() ? it->second.redirect_to : site_url_);
  if (it == mail_tokens_.end() || it->second.type != type || !users_.contains(it->second.user_id)) {
    return redirect(303,
                    http_text::with_fragment(target, {{"error", "access_denied"},
                                                      {"error_code", "otp_expired"},
                                                      {"error_description", "Email link is invalid or has expired"}}));
  }
  const MailToken used = it->second;
  mail_tokens_.erase(it);
  User& user = users_.at(used.user_id);
  if (type == "signup" && !user.confirmed_at) {
    user.confirmed_at = now_us();
    user.user_metadata["email_verified"] = true;
  }
  const std::string method = type == "recovery" ? "recovery" : "otp";
  if (used.challenge)
    return redirect(303, http_text::with_query(target, {{"code", issue_code(user, *used.challenge, method)}}));
  ParamList fragment = implicit_grant(session_reply(user, method));
  fragment.emplace_back("type", type);
  return redirect(303, http_text::with_fragment(target, fragment));
}

// ---- the stand-in Google sign-in ---------------------------------------------------

FakeReply Accounts::authorize(const RecordedRequest& request) {
  const std::string provider = request.query_param("provider").value_or("");
  if (provider != "google")
    return auth_error(400, "validation_failed", "Unsupported provider: provider is not enabled");
  json flow = json::object();
  for (const char* key : {"code_challenge", "code_challenge_method"})
    if (const auto value = request.query_param(key)) flow[key] = *value;
  const auto pkce = challenge_of(flow);
  if (!pkce) return pkce.error();

  User* user = find_by_email(settings_.oauth_email);
  if (user == nullptr)
    user = &add_user(settings_.oauth_email, "",
                     {{"full_name", settings_.oauth_full_name}, {"name", settings_.oauth_full_name}}, "google");
  if (std::none_of(user->identities.begin(), user->identities.end(),
                   [](const Identity& i) { return i.provider == "google"; })) {
    user->identities.push_back({"google", random_uuid(), random_token(21), now_us()});
  }
  if (!user->confirmed_at) user->confirmed_at = now_us();
  user->user_metadata["email_verified"] = true;

  const std::string target = redirect_or_site(request);
  std::string location;
  if (*pkce) {
    location = http_text::with_query(target, {{"code", issue_code(*user, {(*pkce)->first, (*pkce)->second}, "oauth")}});
  } else {
    ParamList fragment = implicit_grant(session_reply(*user, "oauth"));
    fragment.emplace_back("provider_token", "fake-google-provider-token");
    location = http_text::with_fragment(target, fragment);
  }
  if (request.query_param("skip_http_redirect") == "true") return FakeReply::json_value(200, {{"url", location}});
  return redirect(302, location);
}

// ---- tokens ----------------------------------------------------------------------------

std::expected<Caller, TokenFault> Accounts::caller(std::optional<std::string_view> token, bool auth_endpoint) const {
  std::lock_guard lock(mutex_);
  return caller_locked(token, auth_endpoint);
}

std::expected<Caller, TokenFault> Accounts::caller_locked(std::optional<std::string_view> token,
                                                          bool auth_endpoint) const {
  if (!token || token->empty()) return std::unexpected(TokenFault::Missing);
  auto claims = verify_jwt(*token, secret_, now_s());
  if (!claims) {
    switch (claims.error()) {
      case JwtFault::Malformed:
        return std::unexpected(TokenFault::Malformed);
      case JwtFault::BadSignature:
        return std::unexpected(TokenFault::BadSignature);
      case JwtFault::Expired:
        return std::unexpected(TokenFault::Expired);
    }
  }
  Caller who;
  who.role = claims->value("role", "");
  if (who.role == "anon" || who.role == "service_role") {
    if (auth_endpoint) return std::unexpected(TokenFault::NoUser);
    return who;
  }
  if (who.role != "authenticated" || !(*claims)["sub"].is_string()) return std::unexpected(TokenFault::Malformed);
  who.user_id = (*claims)["sub"].get<std::string>();
  who.email = claims->value("email", "");
  who.session_id = claims->value("session_id", "");
  if (revoked_access_.contains(std::string(*token))) return std::unexpected(TokenFault::Revoked);
  if (auth_endpoint) {
    if (!users_.contains(who.user_id)) return std::unexpected(TokenFault::UserGone);
    if (!sessions_.contains(who.session_id)) return std::unexpected(TokenFault::SessionEnded);
  }
  return who;
}

std::optional<FakeReply> Accounts::refuse_without_api_key(const RecordedRequest& request) const {
  auto key = request.header("apikey");
  if (!key) key = request.query_param("apikey");
  if (!key)
    return FakeReply::json_value(401, {{"message", "No API key found in request"},
                                       {"hint", "No `apikey` request header or url param was found."}});
  if (!api_key_role(*key))
    return FakeReply::json_value(401, {{"message", "Invalid API key"},
                                       {"hint", "Double check your Supabase `anon` or `service_role` API key."}});
  return std::nullopt;
}

std::optional<std::string> Accounts::api_key_role(std::string_view key) const {
  const auto claims = verify_jwt(key, secret_, now_s());
  if (!claims) return std::nullopt;
  const std::string role = claims->value("role", "");
  if (role != "anon" && role != "service_role") return std::nullopt;
  return role;
}

std::string Accounts::access_token(const User& user, const std::string& session_id, std::int64_t issued) {
  const Session& session = sessions_.at(session_id);
  json providers = json::array();
  for (const auto& identity : user.identities) providers.push_back(identity.provider);
  const std::string provider = user.identities.empty() ? "email" : user.identities.front().provider;
  const json claims = {
      {"iss", base_url_ + "/auth/v1"},
      {"sub", user.id},
      {"aud", "authenticated"},
      {"exp", issued + settings_.access_token_lifetime.count()},
      {"iat", issued},
      {"email", user.email},
      {"phone", ""},
      {"app_metadata", {{"provider", provider}, {"providers", providers}}},
      {"user_metadata", user.user_metadata},
      {"role", "authenticated"},
      {"aal", "aal1"},
      {"amr", json::array({{{"method", session.method}, {"timestamp", session.started_at / 1'000'000}}})},
      {"session_id", session_id},
      {"is_anonymous", false},
      // Not in the service's tokens: tells apart two tokens of one session issued in the same second, so
      // revoking the first cannot refuse the second. Clients ignore claims they do not know.
      {"jti", random_uuid()},
  };
  std::string token = sign_jwt(claims, secret_);
  issued_access_[user.id].push_back(token);
  return token;
}

json Accounts::session_reply(User& user, std::string method) {
  const std::string session_id = random_uuid();
  sessions_[session_id] = Session{user.id, std::move(method), now_us()};
  const std::string refresh = random_token(32);
  refresh_tokens_[refresh] = RefreshToken{.session_id = session_id, .revoked = false, .child = {}, .revoked_at = 0};
  user.last_sign_in_at = now_us();
  return refreshed_reply(user, session_id, refresh);
}

json Accounts::refreshed_reply(const User& user, const std::string& session_id, const std::string& refresh_token) {
  // One reading of the clock, so the token's `exp` and the reply's `expires_at` never straddle a second.
  const std::int64_t issued = now_s();
  const std::int64_t lifetime = settings_.access_token_lifetime.count();
  return {{"access_token", access_token(user, session_id, issued)},
          {"token_type", "bearer"},
          {"expires_in", lifetime},
          {"expires_at", issued + lifetime},
          {"refresh_token", refresh_token},
          {"user", user_json(user)}};
}

std::string Accounts::issue_code(const User& user, const Challenge& challenge, std::string method) {
  std::string code = random_uuid();
  auth_codes_[code] = AuthCode{user.id, challenge, std::move(method), now_us()};
  return code;
}

void Accounts::end_session(const std::string& session_id) {
  sessions_.erase(session_id);
  std::erase_if(refresh_tokens_, [&](const auto& entry) { return entry.second.session_id == session_id; });
}

void Accounts::end_user_sessions(const std::string& user_id, const std::string& keep) {
  std::vector<std::string> ending;
  for (const auto& [id, session] : sessions_)
    if (session.user_id == user_id && id != keep) ending.push_back(id);
  for (const auto& id : ending) end_session(id);
}

void Accounts::revoke_issued_access(const std::string& user_id) {
  auto& issued = issued_access_[user_id];
  revoked_access_.insert(issued.begin(), issued.end());
  issued.clear();
}

// ---- users ----------------------------------------------------------------------------

Accounts::User* Accounts::find_by_email(std::string_view email) {
  const std::string wanted = http_text::lower(email);
  for (auto& [id, user] : users_)
    if (user.email == wanted) return &user;
  return nullptr;
}

const Accounts::User* Accounts::find_by_email(std::string_view email) const {
  return const_cast<Accounts*>(this)->find_by_email(email);
}

Accounts::User& Accounts::add_user(std::string_view email, std::string_view password, json metadata,
                                   std::string provider) {
  User user;
  user.id = random_uuid();
  user.email = http_text::lower(email);
  if (!password.empty()) {
    user.password_salt = random_token(16);
    user.password_hash = password_hash(user.password_salt, password);
  }
  user.created_at = user.updated_at = now_us();
  user.user_metadata = std::move(metadata);
  user.user_metadata["email"] = user.email;
  user.user_metadata["email_verified"] = false;
  user.user_metadata["phone_verified"] = false;
  user.user_metadata["sub"] = user.id;
  const std::string provider_id = provider == "email" ? user.id : random_token(21);
  user.identities.push_back({std::move(provider), random_uuid(), provider_id, user.created_at});
  auto [it, added] = users_.emplace(user.id, std::move(user));
  return it->second;
}

json Accounts::user_json(const User& user) const {
  json identities = json::array();
  json providers = json::array();
  const bool verified = user.confirmed_at.has_value();
  for (const auto& identity : user.identities) {
    providers.push_back(identity.provider);
    identities.push_back({
        {"identity_id", identity.identity_id},
        {"id", identity.provider_id},
        {"user_id", user.id},
        {"identity_data",
         {{"email", user.email},
          {"email_verified", verified},
          {"phone_verified", false},
          {"sub", identity.provider_id}}},
        {"provider", identity.provider},
        {"last_sign_in_at", optional_time(user.last_sign_in_at)},
        {"created_at", timestamp(identity.created_at)},
        {"updated_at", timestamp(identity.created_at)},
        {"email", user.email},
    });
  }
  json out = {
      {"id", user.id},
      {"aud", "authenticated"},
      {"role", "authenticated"},
      {"email", user.email},
      {"phone", ""},
      {"app_metadata", {{"provider", providers.empty() ? json("email") : providers.front()}, {"providers", providers}}},
      {"user_metadata", user.user_metadata},
      {"identities", identities},
      {"created_at", timestamp(user.created_at)},
      {"updated_at", timestamp(user.updated_at)},
      {"is_anonymous", false},
  };
  if (user.confirmed_at) {
    out["email_confirmed_at"] = timestamp(*user.confirmed_at);
    out["confirmed_at"] = timestamp(*user.confirmed_at);
  }
  if (user.confirmation_sent_at) out["confirmation_sent_at"] = timestamp(*user.confirmation_sent_at);
  if (user.recovery_sent_at) out["recovery_sent_at"] = timestamp(*user.recovery_sent_at);
  if (user.last_sign_in_at) out["last_sign_in_at"] = timestamp(*user.last_sign_in_at);
  return out;
}

void Accounts::send_mail(User& user, std::string type, std::string redirect_to, std::optional<Challenge> challenge) {
  // A new link replaces the user's earlier ones of the same kind.
  std::erase_if(mail_tokens_,
                [&](const auto& entry) { return entry.second.user_id == user.id && entry.second.type == type; });
  const std::string token = random_token(40);
  mail_tokens_[token] = MailToken{user.id, type, redirect_to, std::move(challenge)};
  if (type == "signup") user.confirmation_sent_at = now_us();
  const std::string link = http_text::with_query(base_url_ + "/auth/v1/verify",
                                                 {{"token", token}, {"type", type}, {"redirect_to", redirect_to}});
  mails_.push_back(SentMail{user.email, std::move(type), link, std::move(redirect_to), now_s()});
}

std::string Accounts::redirect_or_site(const RecordedRequest& request) const {
  auto target = request.query_param("redirect_to");
  return target && !target->empty() ? *target : site_url_;
}

// ---- controls -------------------------------------------------------------------------

AuthSettings Accounts::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void Accounts::set_settings(AuthSettings settings) {
  std::lock_guard lock(mutex_);
  settings_ = std::move(settings);
}

Result<json> Accounts::create_user(const NewUser& user) {
  const std::string email = http_text::lower(http_text::trim(user.email));
  if (!plausible_email(email)) return failf("not an e-mail address: \"{}\"", user.email);
  std::lock_guard lock(mutex_);
  if (find_by_email(email) != nullptr) return failf("a user with the address {} exists already", email);
  json metadata = json::object();
  if (!user.full_name.empty()) metadata["full_name"] = user.full_name;
  User& added = add_user(email, user.password.empty() ? random_token(24) : user.password, std::move(metadata), "email");
  if (user.confirmed) {
    added.confirmed_at = added.created_at;
    added.user_metadata["email_verified"] = true;
  }
  return user_json(added);
}

std::vector<json> Accounts::users() const {
  std::lock_guard lock(mutex_);
  std::vector<json> out;
  out.reserve(users_.size());
  for (const auto& [id, user] : users_) out.push_back(user_json(user));
  return out;
}

std::optional<json> Accounts::user_by_email(std::string_view email) const {
  std::lock_guard lock(mutex_);
  const User* user = find_by_email(http_text::trim(email));
  if (user == nullptr) return std::nullopt;
  return user_json(*user);
}

Result<json> Accounts::confirm(std::string_view email) {
  std::lock_guard lock(mutex_);
  User* user = find_by_email(http_text::trim(email));
  if (user == nullptr) return failf("no user with the address {}", email);
  if (!user->confirmed_at) {
    user->confirmed_at = now_us();
    user->user_metadata["email_verified"] = true;
  }
  std::erase_if(mail_tokens_,
                [&](const auto& entry) { return entry.second.user_id == user->id && entry.second.type == "signup"; });
  return user_json(*user);
}

Result<IssuedSession> Accounts::sign_in(std::string_view email) {
  std::lock_guard lock(mutex_);
  User* user = find_by_email(http_text::trim(email));
  if (user == nullptr) return failf("no user with the address {}", email);
  IssuedSession session;
  session.reply = session_reply(*user, "password");
  session.access_token = session.reply["access_token"].get<std::string>();
  session.refresh_token = session.reply["refresh_token"].get<std::string>();
  session.expires_at = session.reply["expires_at"].get<std::int64_t>();
  session.user_id = user->id;
  return session;
}

Status Accounts::revoke_access_tokens(std::string_view email) {
  std::lock_guard lock(mutex_);
  const User* user = find_by_email(http_text::trim(email));
  if (user == nullptr) return failf("no user with the address {}", email);
  revoke_issued_access(user->id);
  return ok();
}

Status Accounts::end_sessions(std::string_view email) {
  std::lock_guard lock(mutex_);
  const User* user = find_by_email(http_text::trim(email));
  if (user == nullptr) return failf("no user with the address {}", email);
  end_user_sessions(user->id);
  revoke_issued_access(user->id);
  return ok();
}

bool Accounts::delete_user(std::string_view user_id) {
  std::lock_guard lock(mutex_);
  const std::string id(user_id);
  if (users_.erase(id) == 0) return false;
  end_user_sessions(id);
  issued_access_.erase(id);
  std::erase_if(mail_tokens_, [&](const auto& entry) { return entry.second.user_id == id; });
  std::erase_if(auth_codes_, [&](const auto& entry) { return entry.second.user_id == id; });
  return true;
}

std::vector<SentMail> Accounts::mails() const {
  std::lock_guard lock(mutex_);
  return mails_;
}

void Accounts::clear_mails() {
  std::lock_guard lock(mutex_);
  mails_.clear();
}

}  // namespace orvalquin::testing::hosted
