/*
 * Exercises the accounts side of a fake hosted backend: token signing, sign-in, sign-up, refresh,
 * logout, PKCE, the implicit flow and mails. Apart from the pure token test, the cases share a
 * fixture whose `backend` answers real HTTP requests; `send` and `refresh` go through that
 * interface, while `backend.accounts()` prepares users and settings and shows the mails directly.
 * Most tests are one ordered story, because tokens, codes and links change state when used: moving
 * a request up or down changes what the next one should see.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "fakes/hosted/crypto.hpp"
#include "fakes/hosted/jwt.hpp"
#include "hosted_fixture.hpp"

namespace orvalquin::testing {
namespace {

using namespace std::chrono_literals;
using hosted::JwtFault;
using nlohmann::json;

// Whole seconds since the epoch, the unit of a token's `exp` claim. The tests use it both to set
// expiry times and as the current time handed to `verify_jwt`.
std::int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Each row spoils one property of a token and names the fault that must be reported for it, so the
// order of the checks inside `verify_jwt` matters as well as the refusal.
TEST(FakeJwt, VerifiesOnlyUnalteredUnexpiredHs256Tokens) {
  const std::string secret(kJwtSecret);
  // Expires a minute ahead, so the valid row cannot run out while the table is being worked
  // through.
  const std::string good = hosted::sign_jwt({{"sub", "u1"}, {"exp", now_s() + 60}}, secret);
  // A token reads header.claims.signature. This is the first dot, and `rfind` finds the second, so
  // the rows below can replace one part and leave the others byte for byte as signed.
  const auto dot = good.find('.');
  const std::string header_none = hosted::base64url_encode(R"({"alg":"none","typ":"JWT"})");
  // The far expiry keeps this token from failing as expired, which leaves the signature as the
  // only reason to refuse it.
  const std::string altered_claims = hosted::base64url_encode(R"({"sub":"u2","exp":9999999999})");
  struct Case {
    std::string name;
    std::string token;
    std::optional<JwtFault> fault;
  };
  // The "alg none" row keeps the claims and ends in a bare dot, so it still has three parts with
  // an empty signature; it counts as malformed, not as badly signed. The expired row is signed
  // with the right secret, so only its time is wrong. In "a+b.c.d" the plus sign belongs to
  // ordinary base64 but not to the URL alphabet.
  const Case cases[] = {
      {"valid", good, std::nullopt},
      {"other secret", hosted::sign_jwt({{"sub", "u1"}}, "another-secret-of-enough-length-0000"),
       JwtFault::BadSignature},
      {"claims swapped", good.substr(0, dot + 1) + altered_claims + good.substr(good.rfind('.')),
       JwtFault::BadSignature},
      {"alg none", header_none + good.substr(dot, good.rfind('.') - dot) + ".", JwtFault::Malformed},
      {"expired", hosted::sign_jwt({{"sub", "u1"}, {"exp", now_s() - 1}}, secret), JwtFault::Expired},
      {"two parts", "abc.def", JwtFault::Malformed},
      {"not base64url", "a+b.c.d", JwtFault::Malformed},
  };
  for (const auto& c : cases) {
    const auto claims = hosted::verify_jwt(c.token, secret, now_s());
    // Both branches assert before they read the result, since claims exist only on success and an
    // error only on failure.
    if (!c.fault) {
      ASSERT_TRUE(claims.has_value()) << c.name;
      EXPECT_EQ((*claims)["sub"], "u1") << c.name;
    } else {
      ASSERT_FALSE(claims.has_value()) << c.name;
      EXPECT_EQ(claims.error(), *c.fault) << c.name;
    }
  }
}

// The account is created with a mixed-case address and signs in with the lower-case one, so
// addresses must be normalised before they are stored or compared. The replies and the claims then
// show the lower-case form.
TEST_F(HostedBackendTest, PasswordGrantIssuesSignedTokensThatNameTheUser) {
  const auto user = backend.accounts().create_user({"Pat@Example.com", "Secret123", "Pat", true});
  ASSERT_TRUE(user.has_value());
  const auto signed_in =
      send("POST", "/auth/v1/token?grant_type=password", json{{"email", "pat@example.com"}, {"password", "Secret123"}});
  ASSERT_EQ(signed_in.status, 200) << signed_in.raw.body;
  EXPECT_EQ(signed_in.body["token_type"], "bearer");
  EXPECT_EQ(signed_in.body["expires_in"], 3600);
  EXPECT_EQ(signed_in.body["user"]["id"], (*user)["id"]);
  // The backend signs with the same secret as the test, so the claims can be checked here without
  // asking the backend about its own token.
  const auto claims = hosted::verify_jwt(signed_in.body["access_token"].get<std::string>(), kJwtSecret, now_s());
  ASSERT_TRUE(claims.has_value());
  EXPECT_EQ((*claims)["sub"], (*user)["id"]);
  EXPECT_EQ((*claims)["email"], "pat@example.com");
  EXPECT_EQ((*claims)["role"], "authenticated");
  // The expiry is given twice, in the token and beside it in the reply, and a client may rely on
  // either, so the two must agree to the second.
  EXPECT_EQ((*claims)["exp"], signed_in.body["expires_at"]);

  const auto me = send("GET", "/auth/v1/user", std::nullopt, {bearer(signed_in.body["access_token"])});
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(me.body["email"], "pat@example.com");
  EXPECT_EQ(me.body["user_metadata"]["full_name"], "Pat");
}

// A wrong password and an unknown address give the same code, so the reply does not tell which
// addresses have accounts. Only the correct password for an unconfirmed account gets the more
// telling `email_not_confirmed`.
TEST_F(HostedBackendTest, PasswordGrantRefusals) {
  ASSERT_TRUE(backend.accounts().create_user({"known@example.com", "Secret123", "", true}));
  ASSERT_TRUE(backend.accounts().create_user({"pending@example.com", "Secret123", "", false}));
  struct Case {
    std::string email;
    std::string password;
    std::string code;
  };
  const Case cases[] = {
      {"known@example.com", "wrong-one", "invalid_credentials"},
      {"nobody@example.com", "Secret123", "invalid_credentials"},
      {"", "Secret123", "invalid_credentials"},
      {"pending@example.com", "Secret123", "email_not_confirmed"},
  };
  for (const auto& c : cases) {
    const auto reply =
        send("POST", "/auth/v1/token?grant_type=password", json{{"email", c.email}, {"password", c.password}});
    EXPECT_EQ(reply.status, 400) << c.email;
    EXPECT_EQ(reply.body["code"], c.code) << c.email;
  }
  // The credentials are correct here, so the 401 can only come from the project key, which is
  // judged separately from the user.
  const auto no_key = send("POST", "/auth/v1/token?grant_type=password",
                           json{{"email", "known@example.com"}, {"password", "Secret123"}}, {{"apikey", "not-a-key"}});
  EXPECT_EQ(no_key.status, 401);
}

// Follows one address from sign-up through its mailed link and a repeated sign-up, then turns
// confirmation off and repeats the attempt, because the answer for a taken address depends on that
// setting.
TEST_F(HostedBackendTest, SignUpWaitsForTheMailedLinkUnlessConfirmationIsOff) {
  const auto signed_up =
      send("POST", "/auth/v1/signup?redirect_to=https%3A%2F%2Fsite.example%2Fdone",
           json{{"email", "new@example.com"}, {"password", "Secret123"}, {"data", {{"full_name", "N"}}}});
  ASSERT_EQ(signed_up.status, 200) << signed_up.raw.body;
  EXPECT_FALSE(signed_up.body.contains("access_token"));
  EXPECT_TRUE(signed_up.body.contains("confirmation_sent_at"));
  // `ASSERT` on the size guards the indexing of `mails[0]` below. The list is a snapshot taken
  // before the link is followed; later counts ask the backend again.
  const auto mails = backend.accounts().mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].to, "new@example.com");
  EXPECT_EQ(mails[0].redirect_to, "https://site.example/done");

  // Without PKCE the link hands the session over in the fragment.
  const auto followed = send("GET", mails[0].link.substr(backend.url().size()));
  ASSERT_EQ(followed.status, 303);
  const std::string location = followed.header("Location");
  EXPECT_TRUE(location.starts_with("https://site.example/done#access_token=")) << location;
  EXPECT_NE(location.find("&type=signup"), std::string::npos);
  // Following the same link again still redirects, but with `error_code=otp_expired` in the
  // address in place of a session.
  EXPECT_EQ(send("GET", mails[0].link.substr(backend.url().size())).header("Location").find("error_code=otp_expired") !=
                std::string::npos,
            true)
      << "a link serves once";

  // The reply looks like a success, yet its empty `identities` list is what marks the address as
  // taken, and no second mail goes out.
  const auto again = send("POST", "/auth/v1/signup", json{{"email", "new@example.com"}, {"password", "Other1234"}});
  EXPECT_EQ(again.status, 200) << "an existing address is not revealed";
  EXPECT_EQ(again.body["identities"], json::array());
  EXPECT_EQ(backend.accounts().mails().size(), 1u);

  // Read, change one field, write back: the other settings keep their values.
  auto settings = backend.accounts().settings();
  settings.autoconfirm = true;
  backend.accounts().set_settings(settings);
  const auto at_once = send("POST", "/auth/v1/signup", json{{"email", "quick@example.com"}, {"password", "Secret123"}});
  EXPECT_TRUE(at_once.body.contains("access_token"));
  // With automatic confirmation on, a taken address is refused openly with 422, unlike the quiet
  // 200 above.
  const auto taken = send("POST", "/auth/v1/signup", json{{"email", "quick@example.com"}, {"password", "Secret123"}});
  EXPECT_EQ(taken.status, 422);
  EXPECT_EQ(taken.body["message"], "User already registered");
  const auto weak = send("POST", "/auth/v1/signup", json{{"email", "weak@example.com"}, {"password", "12345"}});
  EXPECT_EQ(weak.status, 422);
  EXPECT_EQ(weak.body["code"], "weak_password");
}

// A refresh replaces the refresh token. The old one stays usable for the reuse interval and then
// counts as a replay, which costs the whole session.
TEST_F(HostedBackendTest, RefreshTurnsTokensOverAndReuseLaterEndsTheSession) {
  const auto session = user_session("turn@example.com");
  const auto first = refresh(session.refresh_token);
  ASSERT_EQ(first.status, 200);
  const std::string next = first.body["refresh_token"];
  EXPECT_NE(next, session.refresh_token);

  // Two refreshes racing with the same token both succeed, and agree.
  const auto racing = refresh(session.refresh_token);
  ASSERT_EQ(racing.status, 200);
  EXPECT_EQ(racing.body["refresh_token"], next);

  // An interval of zero makes the next use of the old token late at once, so the test needs no
  // sleep.
  auto settings = backend.accounts().settings();
  settings.refresh_reuse_interval = 0s;
  backend.accounts().set_settings(settings);
  const auto replayed = refresh(session.refresh_token);
  EXPECT_EQ(replayed.status, 400);
  EXPECT_EQ(replayed.body["code"], "refresh_token_already_used");
  // This token was the valid successor until the replay; it fails now because its session is gone,
  // with the same code as a token that was never issued.
  const auto after_theft = refresh(next);
  EXPECT_EQ(after_theft.body["code"], "refresh_token_not_found") << "a replay ends the whole session";
  EXPECT_EQ(refresh("never-issued").body["code"], "refresh_token_not_found");
}

// Revoking access tokens and ending sessions are separate steps: after the first, the refresh
// token still yields a working access token; after the second, neither kind is accepted.
TEST_F(HostedBackendTest, RevokedAccessTokensAreRefusedWhileTheSessionStillRefreshes) {
  const std::string transcribe = "/functions/v1/transcribe";
  // The route checks the caller's token before the default reply below is served, so a 200 means
  // the token was accepted.
  backend.require_token(transcribe);
  backend.set_default(transcribe, FakeReply::json(200, R"({"text":"hello"})"));
  const auto session = user_session("revoked@example.com");
  EXPECT_EQ(send("POST", transcribe, json::object(), {bearer(session.access_token)}).status, 200);
  // The public key is itself a signed token but stands for no user, so it does not open a route
  // that requires one.
  EXPECT_EQ(send("POST", transcribe, json::object(), {bearer(backend.accounts().anon_key())}).status, 401);

  ASSERT_TRUE(backend.accounts().revoke_access_tokens("revoked@example.com"));
  EXPECT_EQ(send("POST", transcribe, json::object(), {bearer(session.access_token)}).status, 401);
  // The same revoked token gets 403 from the account interface and 401 from a function, so a
  // client has to handle both.
  EXPECT_EQ(send("GET", "/auth/v1/user", std::nullopt, {bearer(session.access_token)}).status, 403);
  const auto refreshed = refresh(session.refresh_token);
  ASSERT_EQ(refreshed.status, 200);
  EXPECT_EQ(send("POST", transcribe, json::object(), {bearer(refreshed.body["access_token"])}).status, 200);

  ASSERT_TRUE(backend.accounts().end_sessions("revoked@example.com"));
  EXPECT_EQ(refresh(refreshed.body["refresh_token"]).body["code"], "refresh_token_not_found");
  EXPECT_EQ(send("POST", transcribe, json::object(), {bearer(refreshed.body["access_token"])}).status, 401);
  // The five are the user's token, the public key, the revoked token, the refreshed token, and
  // that token again after the sessions ended.
  EXPECT_EQ(backend.requests(transcribe).size(), 5u) << "refused requests are recorded too";
}

// Three sessions of one user show which of them each scope ends. The order matters: the first is
// ended alone, the third then ends the others, and a fourth finally ends them all.
TEST_F(HostedBackendTest, LogoutScopesEndTheirSessions) {
  const auto a = user_session("scopes@example.com");
  const auto b = user_session("scopes@example.com");
  const auto c = user_session("scopes@example.com");
  // An unknown scope is refused without ending anything, since the same token still logs out
  // properly in the next request.
  EXPECT_EQ(send("POST", "/auth/v1/logout?scope=sideways", std::nullopt, {bearer(a.access_token)}).status, 400);

  EXPECT_EQ(send("POST", "/auth/v1/logout?scope=local", std::nullopt, {bearer(a.access_token)}).status, 204);
  EXPECT_EQ(refresh(a.refresh_token).status, 400);
  EXPECT_EQ(refresh(b.refresh_token).status, 200);
  // The access token has not expired, but its session has ended, and that alone makes it useless.
  const auto again = send("POST", "/auth/v1/logout?scope=local", std::nullopt, {bearer(a.access_token)});
  EXPECT_EQ(again.status, 403);
  EXPECT_EQ(again.body["code"], "session_not_found");

  EXPECT_EQ(send("POST", "/auth/v1/logout?scope=others", std::nullopt, {bearer(c.access_token)}).status, 204);
  EXPECT_EQ(refresh(c.refresh_token).status, 200);
  const auto d = user_session("scopes@example.com");
  EXPECT_EQ(send("POST", "/auth/v1/logout", std::nullopt, {bearer(d.access_token)}).status, 204) << "global by default";
  // The third session survived its own `others` logout, so only the global one can have ended it.
  EXPECT_EQ(send("GET", "/auth/v1/user", std::nullopt, {bearer(c.access_token)}).body["code"], "session_not_found");
}

// The code of a Google sign-in started with this challenge, from the redirect to the page.
std::string authorize_code(const HostedBackendTest::Reply& reply) {
  const std::string location(reply.raw.header("Location").value_or(""));
  // Takes everything after "?code=", which is six characters long, so the code must be the last
  // parameter: ".../back?code=abc" gives "abc". Without a code the result is empty.
  const auto at = location.find("?code=");
  return at == std::string::npos ? std::string() : location.substr(at + 6);
}

// Each row starts its own sign-in with a challenge, then tries to exchange the code for a session
// with the verifier given.
TEST_F(HostedBackendTest, PkceCodesNeedTheVerifierOfTheirChallenge) {
  const std::string verifier(64, 'v');
  // An S256 challenge is the base64url form of the verifier's SHA-256 digest; the plain method
  // uses the verifier itself as the challenge.
  const std::string s256 = hosted::base64url_encode(hosted::sha256(verifier));
  struct Case {
    std::string method;
    std::string challenge;
    std::string sent_verifier;
    int status;
    std::string code;
  };
  const Case cases[] = {
      {"s256", s256, verifier, 200, ""},
      {"S256", s256, verifier, 200, ""},
      {"s256", s256, std::string(64, 'w'), 403, "bad_code_verifier"},
      {"s256", verifier, verifier, 403, "bad_code_verifier"},  // a challenge is no verifier
      {"plain", verifier, verifier, 200, ""},
  };
  for (const auto& c : cases) {
    // The redirect target is never contacted: the test reads the code from the `Location` header
    // of the 302 and goes no further.
    const auto started = send("GET",
                              "/auth/v1/authorize?provider=google&redirect_to=http%3A%2F%2F127.0.0.1%3A9%2Fback"
                              "&code_challenge=" +
                                  c.challenge + "&code_challenge_method=" + c.method,
                              std::nullopt, {{"apikey", ""}});
    ASSERT_EQ(started.status, 302) << c.method;
    EXPECT_TRUE(started.header("Location").starts_with("http://127.0.0.1:9/back?code=")) << started.header("Location");
    const std::string code = authorize_code(started);
    const auto exchanged =
        send("POST", "/auth/v1/token?grant_type=pkce", json{{"auth_code", code}, {"code_verifier", c.sent_verifier}});
    EXPECT_EQ(exchanged.status, c.status) << c.method << " " << exchanged.raw.body;
    if (c.status == 200) {
      EXPECT_EQ(exchanged.body["user"]["email"], "google.user@example.test");
      // Repeats the exchange that just succeeded, with the right verifier, so only the spent code
      // can be at fault.
      const auto reused =
          send("POST", "/auth/v1/token?grant_type=pkce", json{{"auth_code", code}, {"code_verifier", c.sent_verifier}});
      EXPECT_EQ(reused.body["code"], "flow_state_not_found") << "a code serves once";
    } else {
      EXPECT_EQ(exchanged.body["code"], c.code);
    }
  }
  EXPECT_EQ(send("POST", "/auth/v1/token?grant_type=pkce", json{{"auth_code", "x"}}).status, 400);
  EXPECT_EQ(send("GET", "/auth/v1/authorize?provider=google&code_challenge=abc").status, 400)
      << "a challenge needs its method";
}

// Without a challenge the session comes back in the fragment of the redirect. A server does not
// receive fragments, so the confirmation page has to move it into the app's link by script.
TEST_F(HostedBackendTest, ImplicitSignInHandsTokensToTheDeepLinkThroughThePage) {
  auto settings = backend.accounts().settings();
  // Decides which account the simulated Google sign-in yields.
  settings.oauth_email = "someone@gmail.example";
  backend.accounts().set_settings(settings);
  const std::string page = backend.url() + "/auth/confirmed";
  const auto started = send("GET", "/auth/v1/authorize?provider=google&redirect_to=" + http_text::url_encode(page));
  ASSERT_EQ(started.status, 302);
  const std::string location = started.header("Location");
  ASSERT_TRUE(location.starts_with(page + "#access_token=")) << location;
  // Skips the "#" itself; the rest has the form of a query string and is parsed as one.
  const auto fragment = http_text::parse_params(location.substr(location.find('#') + 1));
  const auto token = http_text::find_param(fragment, "access_token");
  ASSERT_TRUE(token && http_text::find_param(fragment, "refresh_token"));
  EXPECT_EQ(send("GET", "/auth/v1/user", std::nullopt, {bearer(*token)}).body["email"], "someone@gmail.example");

  // The page passes a query on by redirect, and rewrites a fragment into the link's query with a script.
  const auto with_code = send("GET", "/auth/confirmed?code=abc");
  EXPECT_EQ(with_code.status, 302);
  EXPECT_EQ(with_code.header("Location"), "orvalquin://auth?code=abc");
  const auto bare = send("GET", "/auth/confirmed");
  EXPECT_EQ(bare.status, 200);
  EXPECT_NE(bare.raw.body.find(R"(location.replace("orvalquin://auth" + "?" + location.hash.slice(1)))"),
            std::string::npos);

  EXPECT_EQ(send("GET", "/auth/v1/authorize?provider=apple").status, 400);
  // With this flag the address comes back as JSON with status 200 instead of a redirect. No
  // `redirect_to` is sent, so it falls back to the confirmation page.
  const auto json_url = send("GET", "/auth/v1/authorize?provider=google&skip_http_redirect=true");
  EXPECT_EQ(json_url.status, 200);
  EXPECT_TRUE(json_url.body["url"].get<std::string>().starts_with(page + "#access_token="));
}

// Unknown and already confirmed addresses get the same 200 as the ones that are mailed, so only
// the mail list below tells them apart.
TEST_F(HostedBackendTest, RecoverAndResendMailOnlyKnownAddresses) {
  ASSERT_TRUE(backend.accounts().create_user({"has@example.com", "Secret123", "", true}));
  ASSERT_TRUE(backend.accounts().create_user({"waits@example.com", "Secret123", "", false}));
  EXPECT_EQ(send("POST", "/auth/v1/recover", json{{"email", "has@example.com"}}).status, 200);
  EXPECT_EQ(send("POST", "/auth/v1/recover", json{{"email", "nobody@example.com"}}).status, 200);
  EXPECT_EQ(send("POST", "/auth/v1/recover", json{{"email", "not-an-address"}}).status, 400);
  EXPECT_EQ(send("POST", "/auth/v1/resend", json{{"email", "waits@example.com"}, {"type", "signup"}}).status, 200);
  EXPECT_EQ(send("POST", "/auth/v1/resend", json{{"email", "has@example.com"}, {"type", "signup"}}).status, 200);
  EXPECT_EQ(send("POST", "/auth/v1/resend", json{{"email", "has@example.com"}, {"type", "carrier-pigeon"}}).status,
            400);
  // Of the four requests answered with 200, two send mail: the recovery for a known user and the
  // resend for one still unconfirmed.
  const auto mails = backend.accounts().mails();
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(mails[0].to, "has@example.com");
  EXPECT_EQ(mails[0].type, "recovery");
  EXPECT_EQ(mails[0].redirect_to, backend.url() + "/auth/confirmed") << "no address given: the site's";
  EXPECT_EQ(mails[1].to, "waits@example.com");
  EXPECT_EQ(mails[1].type, "signup");
}

}  // namespace
}  // namespace orvalquin::testing
