#pragma once
// The accounts side of the fake hosted backend: the "/auth/v1/" endpoints that the
// client library's auth client calls, with users, e-mail confirmation, sessions
// with rotating refresh tokens, the PKCE code exchange and a stand-in Google
// sign-in, and the checks of access tokens that the data and function routes use.
//
// Replies take the shapes of the real service (error bodies {"code","message"} as
// for clients that send the API version header). "Sent" e-mails are kept for the
// tests, which confirm an address by following its link or through a control.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/hosted/exchange.hpp"
#include "support/error.hpp"

namespace orvalquin::testing::hosted {

struct AuthSettings {
  std::chrono::seconds access_token_lifetime{3600};
  // A sign-up signs in at once, without a confirmation e-mail.
  bool autoconfirm = false;
  // How long a refresh token that was just used still yields the session's current tokens.
  std::chrono::seconds refresh_reuse_interval{10};
  // The account that the stand-in Google sign-in signs in (created on first use).
  std::string oauth_email = "google.user@example.test";
  std::string oauth_full_name = "Google User";
};

struct SentMail {
  std::string to;
  std::string type;          // "signup" or "recovery"
  std::string link;          // the address the e-mail asks the user to open
  std::string redirect_to;   // where that address leads once verified
  std::int64_t sent_at = 0;  // seconds since the epoch
};

struct NewUser {
  std::string email;
  std::string password;  // empty: a random one nobody knows
  std::string full_name;
  bool confirmed = true;
};

// A session as the password grant answers it.
// NOLINTNEXTLINE(bugprone-exception-escape): the throw seen is inside nlohmann::json's noexcept move
struct IssuedSession {
  std::string access_token;
  std::string refresh_token;
  std::string user_id;
  std::int64_t expires_at = 0;
  nlohmann::json reply;  // the whole JSON reply of the token endpoint
};

// Who sent a request, by its bearer token.
struct Caller {
  std::string role;  // "anon", "authenticated" or "service_role"
  std::string user_id;
  std::string email;
  std::string session_id;
};

enum class TokenFault {
  Missing,
  Malformed,
  BadSignature,
  Expired,
  Revoked,       // refused by a test's control, as if expired
  SessionEnded,  // signed out (only the auth endpoints check sessions)
  UserGone,      // the account was deleted (only the auth endpoints check)
  NoUser,        // a public API key where a user's token is needed
};

class Accounts {
 public:
  // `base_url`: the server's address; `site_url`: where links lead when the client names no address.
  Accounts(std::string secret, std::string base_url, std::string site_url);

  // Every request under "/auth/v1/".
  FakeReply handle(const RecordedRequest& request);
  // Addresses that a browser opens, which the service serves without an API key.
  static bool is_open_route(std::string_view path);
  // The gateway's refusal of a request without a valid public API key ("apikey"
  // header or query parameter), or nothing when it may pass.
  [[nodiscard]] std::optional<FakeReply> refuse_without_api_key(const RecordedRequest& request) const;

  // The caller behind a bearer token. The data and function routes check signature,
  // expiry and revocation; the auth endpoints (`auth_endpoint`) also the session and the user.
  [[nodiscard]] std::expected<Caller, TokenFault> caller(std::optional<std::string_view> token,
                                                         bool auth_endpoint = false) const;
  // The role ("anon" or "service_role") of a public API key signed with the secret.
  [[nodiscard]] std::optional<std::string> api_key_role(std::string_view key) const;
  [[nodiscard]] const std::string& anon_key() const { return anon_key_; }
  [[nodiscard]] const std::string& service_role_key() const { return service_role_key_; }

  [[nodiscard]] AuthSettings settings() const;
  void set_settings(AuthSettings settings);

  // The user as the service shows it.
  Result<nlohmann::json> create_user(const NewUser& user);
  [[nodiscard]] std::vector<nlohmann::json> users() const;
  [[nodiscard]] std::optional<nlohmann::json> user_by_email(std::string_view email) const;
  // Confirms a pending sign-up as its e-mail link would (without a redirect).
  Result<nlohmann::json> confirm(std::string_view email);
  // A new session for a user, as a password sign-in would give.
  Result<IssuedSession> sign_in(std::string_view email);
  // Refuses every access token issued to the user so far; the sessions (and their
  // refresh tokens) live on, so a refresh yields tokens that work.
  Status revoke_access_tokens(std::string_view email);
  // Ends every session of the user: its refresh tokens and access tokens stop working.
  Status end_sessions(std::string_view email);
  bool delete_user(std::string_view user_id);

  [[nodiscard]] std::vector<SentMail> mails() const;
  void clear_mails();

 private:
  struct Identity {
    std::string provider;
    std::string identity_id;
    std::string provider_id;
    std::int64_t created_at = 0;
  };
  struct User {
    std::string id;
    std::string email;
    std::string password_salt;
    std::string password_hash;
    std::int64_t created_at = 0;  // microseconds since the epoch, like every time below
    std::int64_t updated_at = 0;
    std::optional<std::int64_t> confirmed_at;
    std::optional<std::int64_t> confirmation_sent_at;
    std::optional<std::int64_t> recovery_sent_at;
    std::optional<std::int64_t> last_sign_in_at;
    nlohmann::json user_metadata = nlohmann::json::object();
    std::vector<Identity> identities;
  };
  struct Session {
    std::string user_id;
    std::string method;  // how it began: "password", "otp", "oauth", "recovery"
    std::int64_t started_at = 0;
  };
  struct RefreshToken {
    std::string session_id;
    bool revoked = false;
    std::string child;  // the token that replaced it
    std::int64_t revoked_at = 0;
  };
  struct Challenge {
    std::string code_challenge;
    std::string method;  // "s256" or "plain"
  };
  struct MailToken {
    std::string user_id;
    std::string type;
    std::string redirect_to;
    std::optional<Challenge> challenge;
  };
  struct AuthCode {
    std::string user_id;
    Challenge challenge;
    std::string method;
    std::int64_t issued_at = 0;
  };

  // The handlers, each called with mutex_ held.
  FakeReply signup(const RecordedRequest& request, const nlohmann::json& body);
  FakeReply token(const RecordedRequest& request, const nlohmann::json& body);
  FakeReply password_grant(const nlohmann::json& body);
  FakeReply refresh_grant(const nlohmann::json& body);
  FakeReply pkce_grant(const nlohmann::json& body);
  FakeReply get_user(const RecordedRequest& request);
  FakeReply update_user(const RecordedRequest& request, const nlohmann::json& body);
  FakeReply logout(const RecordedRequest& request);
  FakeReply recover(const RecordedRequest& request, const nlohmann::json& body);
  FakeReply resend(const RecordedRequest& request, const nlohmann::json& body);
  FakeReply verify(const RecordedRequest& request);
  FakeReply authorize(const RecordedRequest& request);

  std::expected<Caller, TokenFault> caller_locked(std::optional<std::string_view> token, bool auth_endpoint) const;
  User* find_by_email(std::string_view email);
  const User* find_by_email(std::string_view email) const;
  User& add_user(std::string_view email, std::string_view password, nlohmann::json metadata, std::string provider);
  nlohmann::json user_json(const User& user) const;
  std::string access_token(const User& user, const std::string& session_id, std::int64_t issued);
  nlohmann::json session_reply(User& user, std::string method);
  nlohmann::json refreshed_reply(const User& user, const std::string& session_id, const std::string& refresh_token);
  void send_mail(User& user, std::string type, std::string redirect_to, std::optional<Challenge> challenge);
  std::string issue_code(const User& user, const Challenge& challenge, std::string method);
  void end_session(const std::string& session_id);
  // Every session of the user but `keep`.
  void end_user_sessions(const std::string& user_id, const std::string& keep = {});
  void revoke_issued_access(const std::string& user_id);
  std::string redirect_or_site(const RecordedRequest& request) const;

  const std::string secret_;
  const std::string base_url_;
  const std::string site_url_;
  std::string anon_key_;
  std::string service_role_key_;

  mutable std::mutex mutex_;
  AuthSettings settings_;
  std::map<std::string, User> users_;  // by id
  std::map<std::string, Session> sessions_;
  std::map<std::string, RefreshToken> refresh_tokens_;
  std::map<std::string, MailToken> mail_tokens_;
  std::map<std::string, AuthCode> auth_codes_;
  std::vector<SentMail> mails_;
  std::map<std::string, std::vector<std::string>> issued_access_;  // user id → access tokens issued
  std::set<std::string> revoked_access_;
};

// An error reply of the auth service.
FakeReply auth_error(int status, std::string_view code, std::string_view message);

}  // namespace orvalquin::testing::hosted
