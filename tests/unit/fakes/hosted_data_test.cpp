/*
 * Exercises the data side of the fake hosted backend: profile rows guarded per user, error codes,
 * cross-origin headers, scripted replies, account functions, the control interface, and the
 * stand-alone program. Most cases use the shared fixture and talk to it over HTTP, with the bearer
 * token deciding whose rows a request can see; direct calls on `backend` prepare state or check it
 * past those rules. Scripted replies are taken in order and accounts keep their state, so the
 * steps within a test depend on one another. The last test starts the real executable and reaches
 * it only through its output and its port.
 */
#include <cstdio>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "fakes/hosted/jwt.hpp"
#include "hosted_fixture.hpp"

namespace orvalquin::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The longest a wait for recorded requests may take before the test fails; a wait that is met
// returns earlier.
constexpr auto kPatience = 10s;

// Turns an insert into an upsert and asks for the written rows in the reply, which is where the
// tests read them.
const http::Header kMergeDuplicates{"Prefer", "resolution=merge-duplicates,return=representation"};
// Asks for one bare object instead of an array, so a query that matches no row becomes an error
// rather than an empty list.
const http::Header kOneObject{"Accept", "application/vnd.pgrst.object+json"};

// Two users and one table: reads hide foreign rows, inserts over them are refused, and updates
// pass them by without an error. Both rows must exist before the checks begin, or an empty result
// would prove nothing.
TEST_F(HostedBackendTest, EachUserReadsAndWritesOnlyTheirOwnProfileRow) {
  const auto ann = user_session("ann@example.com");
  const auto bob = user_session("bob@example.com");
  const auto as_ann = bearer(ann.access_token);
  const auto as_bob = bearer(bob.access_token);

  const auto created =
      send("POST", "/rest/v1/profiles?on_conflict=id&select=*",
           json{{"id", ann.user_id}, {"email", "ann@example.com"}, {"full_name", "Ann"}}, {as_ann, kMergeDuplicates});
  ASSERT_EQ(created.status, 201) << created.raw.body;
  // The reply is an array even for a single row, hence the index.
  EXPECT_EQ(created.body[0]["onboarding_completed"], false) << "columns not named take their defaults";
  EXPECT_EQ(created.body[0]["custom_vocabulary"], nullptr);
  const auto merged = send("POST", "/rest/v1/profiles?on_conflict=id&select=*",
                           json{{"id", ann.user_id}, {"role", "writer"}}, {as_ann, kMergeDuplicates});
  EXPECT_EQ(merged.body[0]["full_name"], "Ann") << "a merge keeps the columns it does not name";
  EXPECT_EQ(merged.body[0]["role"], "writer");
  ASSERT_EQ(send("POST", "/rest/v1/profiles", json{{"id", bob.user_id}, {"email", "bob@example.com"}},
                 {as_bob, kMergeDuplicates})
                .status,
            201);

  const std::string anns_row = "/rest/v1/profiles?select=*&id=eq." + ann.user_id;
  EXPECT_EQ(send("GET", anns_row, std::nullopt, {as_ann, kOneObject}).body["full_name"], "Ann");
  // Bob's request is valid, but the row is filtered out before the single object is formed, so he
  // gets the same error as for a row that does not exist.
  const auto peek = send("GET", anns_row, std::nullopt, {as_bob, kOneObject});
  EXPECT_EQ(peek.status, 406) << "another user's row is invisible";
  EXPECT_EQ(peek.body["code"], "PGRST116");
  // There is no filter in the query, yet one row comes back: the limit comes from the token, not
  // from the address. The service key further down sees both.
  EXPECT_EQ(send("GET", "/rest/v1/profiles?select=*", std::nullopt, {as_bob}).body.size(), 1u);
  EXPECT_EQ(send("GET", anns_row).body, json::array()) << "the public key sees nothing";
  EXPECT_EQ(send("GET", "/rest/v1/profiles?select=id", std::nullopt, {bearer(backend.accounts().service_role_key())})
                .body.size(),
            2u);

  // Naming Ann's id in an upsert is a write to a foreign row and is refused outright, whereas the
  // update below just finds no row to change.
  const auto takeover = send("POST", "/rest/v1/profiles", json{{"id", ann.user_id}, {"full_name", "Bob was here"}},
                             {as_bob, kMergeDuplicates});
  EXPECT_EQ(takeover.status, 403);
  EXPECT_EQ(takeover.body["code"], "42501");
  const auto update = send("PATCH", "/rest/v1/profiles?id=eq." + ann.user_id, json{{"full_name", "Bob was here"}},
                           {as_bob, {"Prefer", "return=representation"}});
  EXPECT_EQ(update.status, 200);
  EXPECT_EQ(update.body, json::array()) << "an update of another's row changes nothing";
  // Without the `Prefer` header a successful update answers 204 and has no rows to show.
  EXPECT_EQ(
      send("PATCH", "/rest/v1/profiles?id=eq." + ann.user_id, json{{"custom_vocabulary", {"Foo", "bar"}}}, {as_ann})
          .status,
      204);
  // Reads the stored row directly, so the check does not depend on the access rules under test.
  // The name proves that neither of Bob's attempts got through.
  const auto row = backend.profiles().row(ann.user_id);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ((*row)["full_name"], "Ann");
  EXPECT_EQ((*row)["custom_vocabulary"], nlohmann::ordered_json({"Foo", "bar"}));
}

// One row for each way a request can fail, with the status and the code a client would branch on.
TEST_F(HostedBackendTest, DataRequestsFailAsTheServiceFailsThem) {
  const auto ann = user_session("faults@example.com");
  const auto as_ann = bearer(ann.access_token);
  // The "duplicate" row below needs this profile to exist already.
  ASSERT_EQ(send("POST", "/rest/v1/profiles", json{{"id", ann.user_id}}, {as_ann}).status, 201);
  // Signed with the right secret, and `exp` counts seconds since 1970, so 1000 is long past and
  // expiry is the only fault.
  const std::string expired =
      hosted::sign_jwt({{"sub", ann.user_id}, {"role", "authenticated"}, {"exp", 1000}}, kJwtSecret);
  struct Case {
    std::string name;
    std::string method;
    std::string path;
    std::optional<json> body;
    std::vector<http::Header> headers;
    int status;
    std::string code;
  };
  // The same mistake can have different codes: an unknown column is PGRST204 in a body but 42703
  // in a filter. "duplicate" conflicts because it leaves out the merge header, and an update
  // without a filter is refused instead of touching every visible row. An expired token and a
  // forged one share the 401 but not the code.
  const Case cases[] = {
      {"unknown column",
       "POST",
       "/rest/v1/profiles",
       json{{"id", ann.user_id}, {"nickname", "x"}},
       {as_ann, kMergeDuplicates},
       400,
       "PGRST204"},
      {"wrong type",
       "PATCH",
       "/rest/v1/profiles?id=eq." + ann.user_id,
       json{{"onboarding_completed", "yes"}},
       {as_ann},
       400,
       "22P02"},
      {"no filter", "PATCH", "/rest/v1/profiles", json{{"role", "writer"}}, {as_ann}, 400, "21000"},
      {"duplicate", "POST", "/rest/v1/profiles", json{{"id", ann.user_id}}, {as_ann}, 409, "23505"},
      {"no id", "POST", "/rest/v1/profiles", json{{"email", "x@example.com"}}, {as_ann}, 400, "23502"},
      {"unknown filter column", "GET", "/rest/v1/profiles?nickname=eq.x", std::nullopt, {as_ann}, 400, "42703"},
      {"other operator", "GET", "/rest/v1/profiles?id=like.x", std::nullopt, {as_ann}, 400, "PGRST100"},
      {"other table", "GET", "/rest/v1/secrets?select=*", std::nullopt, {as_ann}, 404, "PGRST205"},
      {"expired token", "GET", "/rest/v1/profiles", std::nullopt, {bearer(expired)}, 401, "PGRST303"},
      {"forged token",
       "GET",
       "/rest/v1/profiles",
       std::nullopt,
       {bearer(
           hosted::sign_jwt({{"sub", ann.user_id}, {"role", "authenticated"}}, "some-other-secret-0123456789abcdef"))},
       401,
       "PGRST301"},
  };
  for (const auto& c : cases) {
    const auto reply = send(c.method, c.path, c.body, c.headers);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.raw.body;
    EXPECT_EQ(reply.body["code"], c.code) << c.name;
  }
  const auto no_key = send("GET", "/rest/v1/profiles", std::nullopt, {{"apikey", ""}});
  EXPECT_EQ(no_key.status, 401);
  EXPECT_EQ(no_key.body["message"], "Invalid API key");
}

// An origin has to match as a whole: the local hosts pass with or without a port, while a longer
// host that merely starts like one, or a path after the port, does not.
TEST_F(HostedBackendTest, OnlyThePageOriginsMayReadReplies) {
  struct Case {
    std::string origin;
    bool allowed;
  };
  const Case cases[] = {
      {"orvalquin-app://localhost", true},
      {"http://127.0.0.1:5173", true},
      {"http://localhost", true},
      {"http://[::1]:4173", true},
      {"https://evil.example", false},
      {"http://127.0.0.1.evil.example", false},
      {"http://localhost:5173/x", false},
      {"null", false},
      {"orvalquin-app://localhost.evil", false},
  };
  // Queued before the loop on the route the preflights use. Nine preflights later it must still be
  // there for the POST at the end.
  backend.enqueue("/functions/v1/transcribe", FakeReply::json(200, R"({"text":"scripted"})"));
  for (const auto& c : cases) {
    // A preflight is answered with 204 for every origin. A refused one shows only in the missing
    // headers, which is what makes a browser block the call.
    const auto preflight =
        send("OPTIONS", "/functions/v1/transcribe", std::nullopt,
             {{"Origin", c.origin},
              {"Access-Control-Request-Method", "POST"},
              {"Access-Control-Request-Headers", "authorization,apikey,content-type,x-client-info"}});
    EXPECT_EQ(preflight.status, 204) << c.origin;
    EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), c.allowed ? c.origin : "") << c.origin;
    EXPECT_EQ(preflight.header("Access-Control-Allow-Headers"),
              c.allowed ? "authorization,apikey,content-type,x-client-info" : "")
        << c.origin;
    // This request ends in 401 on purpose: error replies need the origin header too, or a page
    // could not read why it failed.
    const auto answer =
        send("GET", "/auth/v1/user", std::nullopt, {{"Origin", c.origin}, {"X-Supabase-Api-Version", "2024-01-01"}});
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), c.allowed ? c.origin : "") << c.origin;
    if (c.allowed) {
      // Scripts on another origin can read this header only if it is listed as exposed.
      EXPECT_NE(answer.header("Access-Control-Expose-Headers").find("X-Supabase-Api-Version"), std::string::npos);
    }
    EXPECT_EQ(answer.header("X-Supabase-Api-Version"), "2024-01-01");
  }
  EXPECT_EQ(send("POST", "/functions/v1/transcribe").body["text"], "scripted") << "preflights take no scripted reply";
}

// Checks the order in which an answer is chosen: a queued reply for the method and query, then the
// default for the path, then the fake's real behaviour.
TEST_F(HostedBackendTest, ScriptsTakeTheMostSpecificRouteThenTheFakesOwnAnswer) {
  const auto session = user_session("scripted@example.com");
  backend.set_default("/auth/v1/token", FakeReply::json(503, R"({"code":"unexpected_failure","message":"down"})"));
  // Queued after the default and on a narrower route, and it is served first, once.
  backend.enqueue("POST /auth/v1/token?grant_type=refresh_token",
                  FakeReply::json(400, R"({"code":"refresh_token_not_found","message":"scripted"})"));
  EXPECT_EQ(refresh(session.refresh_token).body["message"], "scripted");
  EXPECT_EQ(refresh(session.refresh_token).status, 503) << "the queue is empty: the path's default";
  // An empty optional removes the default, so the third refresh reaches the real token logic.
  backend.set_default("/auth/v1/token", std::nullopt);
  EXPECT_EQ(refresh(session.refresh_token).status, 200) << "no script: the fake's own answer";

  // `usual()` keeps the fake's own answer and only delays it, so the logout really happens, as the
  // next request shows.
  backend.enqueue("/auth/v1/logout?scope=global", FakeReply::usual().after(20ms));
  EXPECT_EQ(send("POST", "/auth/v1/logout?scope=global", std::nullopt, {bearer(session.access_token)}).status, 204);
  EXPECT_EQ(send("GET", "/auth/v1/user", std::nullopt, {bearer(session.access_token)}).body["code"],
            "session_not_found")
      << "a delayed answer still does its work";
}

TEST_F(HostedBackendTest, AccountFunctionsWantTheUsersToken) {
  const auto session = user_session("leaving@example.com");
  // Deleting the account has to remove this row as well; without it the last profile check would
  // pass trivially.
  ASSERT_TRUE(backend.profiles().put({{"id", session.user_id}, {"email", "leaving@example.com"}}));
  // Returns just the status. The body is taken by value so that each call can pass a literal and
  // have it moved into the request.
  const auto help = [&](json body, const std::string& token) {
    return send("POST", "/functions/v1/help-contact", std::move(body), {bearer(token)}).status;
  };
  // The category may be left out, but if given it must be a known one. An empty subject is
  // refused, and so is the public key, which names no user.
  EXPECT_EQ(help({{"subject", "Hi"}, {"message", "Works"}}, session.access_token), 200);
  EXPECT_EQ(help({{"subject", "Hi"}, {"message", "Works"}, {"category", "bug"}}, session.access_token), 200);
  EXPECT_EQ(help({{"subject", "Hi"}, {"message", "Works"}, {"category", "spam"}}, session.access_token), 400);
  EXPECT_EQ(help({{"subject", ""}, {"message", "Works"}}, session.access_token), 400);
  EXPECT_EQ(help({{"subject", "Hi"}, {"message", "Works"}}, backend.accounts().anon_key()), 401);

  // A token that cannot be read is refused before anything is deleted; the same request with the
  // real token still finds the account.
  const auto refused = send("POST", "/functions/v1/delete-account", std::nullopt, {{"Authorization", "Bearer junk"}});
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body["message"], "Invalid JWT");
  EXPECT_EQ(send("POST", "/functions/v1/delete-account", std::nullopt, {bearer(session.access_token)}).status, 200);
  EXPECT_FALSE(backend.accounts().user_by_email("leaving@example.com"));
  EXPECT_FALSE(backend.profiles().row(session.user_id));
  EXPECT_EQ(send("POST", "/functions/v1/preflight").status, 404) << "a function without a script or a built-in answer";
}

TEST_F(HostedBackendTest, ControlInterfaceDrivesTheFakeOverHttp) {
  // Puts the control prefix before the route, so "info" becomes "/__fake/info".
  const auto control = [&](std::string method, const std::string& route, std::optional<json> body = std::nullopt) {
    return send(std::move(method), "/__fake/" + route, std::move(body));
  };
  const auto info = control("GET", "info");
  EXPECT_EQ(info.body["url"], backend.url());
  EXPECT_EQ(info.body["anonKey"], backend.accounts().anon_key());

  EXPECT_EQ(
      control("POST", "users", json{{"email", "ctl@example.com"}, {"password", "Secret123"}, {"confirmed", false}})
          .body["email"],
      "ctl@example.com");
  EXPECT_EQ(control("POST", "users", json{{"email", "ctl@example.com"}}).status, 400) << "exists already";
  EXPECT_TRUE(control("POST", "users/confirm", json{{"email", "ctl@example.com"}}).body.contains("email_confirmed_at"));
  // No password is sent: the control interface opens a session for a known address directly, even
  // though this user was made with one.
  const auto session = control("POST", "users/sign-in", json{{"email", "ctl@example.com"}});
  ASSERT_TRUE(session.body.contains("refresh_token"));

  // The nested braces build an array of two objects: the first reply has a status and a body, the
  // second only a delay.
  ASSERT_EQ(control("POST", "script",
                    json{{"route", "/auth/v1/token?grant_type=refresh_token"},
                         {"replies",
                          {{{"status", 429}, {"body", {{"code", "over_request_rate_limit"}, {"message", "slow down"}}}},
                           {{"delayMs", 10}}}}})
                .status,
            200);
  EXPECT_EQ(refresh(session.body["refresh_token"]).status, 429);
  EXPECT_EQ(refresh(session.body["refresh_token"]).status, 200) << "a reply without status: the fake's own";
  // A status of 1000 is no valid HTTP status, so the script is turned down when it is set, not
  // when it would be served.
  EXPECT_EQ(control("POST", "script", json{{"route", "/x"}, {"replies", {{{"status", 1000}}}}}).status, 400);

  // With `sessions` set, the refresh token dies together with the access tokens.
  ASSERT_EQ(control("POST", "users/revoke", json{{"email", "ctl@example.com"}, {"sessions", true}}).status, 200);
  EXPECT_EQ(refresh(session.body["refresh_token"]).status, 400);

  // Waits up to five seconds for at least three matching requests. They are the refreshes answered
  // 429, 200 and 400; the sign-in above went through the control interface and does not count.
  const auto logged = control("GET", "requests?path=/auth/v1/token&min=3&waitMs=5000");
  ASSERT_EQ(logged.body.size(), 3u);
  EXPECT_EQ(logged.body[0]["query"], "grant_type=refresh_token");
  EXPECT_EQ(logged.body[0]["json"]["refresh_token"], session.body["refresh_token"]);
  EXPECT_EQ(logged.body[0]["headers"]["apikey"], backend.accounts().anon_key());
  EXPECT_TRUE(backend.wait_for_requests(3, kPatience)) << "control requests are never recorded";
  EXPECT_EQ(backend.requests().size(), 3u);

  // A wait for answered requests ends once what they do is done, however late the reply.
  backend.enqueue("/auth/v1/recover", FakeReply::usual().after(100ms));
  // Runs on another thread because the reply is held back for 100 ms, and the control request
  // below has to be waiting in the meantime.
  auto late = std::async(std::launch::async, [&] {
    return send("POST", "/auth/v1/recover", json{{"email", "ctl@example.com"}}).status;
  });
  const auto answered = control("GET", "requests?path=/auth/v1/recover&min=1&answered=true&waitMs=10000");
  ASSERT_EQ(answered.body.size(), 1u);
  EXPECT_EQ(answered.body[0]["answered"], true);
  // The mail is already there once the request counts as answered, so a test can check effects
  // without waiting for the delayed reply.
  EXPECT_EQ(backend.accounts().mails().size(), 1u);
  EXPECT_EQ(late.get(), 200);

  // Built by hand to send `text/plain`, a content type that browsers let a page post across
  // origins without asking first. Insisting on JSON forces the preflight, where the origin is
  // checked.
  http::Request plain;
  plain.method = "POST";
  plain.url = backend.url() + "/__fake/requests/clear";
  plain.body = std::string("{}");
  plain.header("Content-Type", "text/plain");
  EXPECT_EQ(client.send(plain)->status, 415) << "a page cannot post here without a preflight";
  EXPECT_EQ(control("POST", "shutdown", json::object()).status, 409) << "nothing to end in-process";
  EXPECT_EQ(control("GET", "nothing-here").status, 404);
}

// Runs the program through the shell and reads its first line of output.
class ProgramRun {
 public:
  // `popen` hands the command to a shell, which splits the arguments and honours redirections such
  // as the one used at the end of this file.
  explicit ProgramRun(const std::string& args) {
    const std::string command = std::string(ORVALQUIN_TEST_PROGRAM_DIR) + "/fake_hosted_backend " + args;
    pipe_ = ::popen(command.c_str(), "r");
  }
  ~ProgramRun() {
    // Closes the pipe only if `finish` has not done so; `pclose` also waits for the program to
    // end.
    if (pipe_ != nullptr) ::pclose(pipe_);
  }
  // The pipe has one owner: a copy would close it a second time.
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  std::string first_line() {
    std::string line;
    // Stops at the newline, which is dropped, or at the end of output, so a program that prints
    // nothing gives an empty string. `c` is an `int` to keep `EOF` apart from every character.
    for (int c = std::fgetc(pipe_); c != EOF && c != '\n'; c = std::fgetc(pipe_)) line.push_back(static_cast<char>(c));
    return line;
  }
  // The exit status once the program has ended.
  int finish() {
    // This is the wait status, not the bare exit code: an exit code of 1 reads as 256 on Linux.
    // Compare it with zero only. Call this once, since the pipe is gone afterwards.
    const int status = ::pclose(pipe_);
    pipe_ = nullptr;
    return status;
  }

 private:
  FILE* pipe_ = nullptr;
};

// The program prints one line of JSON with its address and keys, then serves until told to stop.
// Reading that line first also tells the test that the port is known.
TEST(FakeHostedBackendProgram, PrintsWhereItListensAndEndsWhenAsked) {
  ProgramRun run("--jwt-secret a-test-secret-that-is-long-enough-for-hs256 --allow-origin https://pages.example");
  // Parsing with exceptions off turns bad or missing output into a value that is no object, so the
  // assertion below reports it.
  const auto info = nlohmann::json::parse(run.first_line(), nullptr, false);
  ASSERT_TRUE(info.is_object());
  const std::string url = info["url"];
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  // Verifying as of time 0 keeps expiry out of the question; what is tested is that the key was
  // signed with the secret from the command line.
  const auto claims = hosted::verify_jwt(info["anonKey"].get<std::string>(), kJwtSecret, 0);
  ASSERT_TRUE(claims.has_value()) << "the keys are signed with the secret given";
  EXPECT_EQ((*claims)["role"], "anon");

  auto client = http::Client::create().value();
  http::Request preflight;
  preflight.method = "OPTIONS";
  preflight.url = url + "/rest/v1/profiles";
  // This origin is accepted only because of the `--allow-origin` argument.
  preflight.header("Origin", "https://pages.example").header("Access-Control-Request-Method", "GET");
  EXPECT_EQ(client.send(preflight)->header("Access-Control-Allow-Origin").value_or(""), "https://pages.example");

  // Here there is a process to end, so the request gets 200 where the in-process backend answers
  // 409. `finish` then waits for the exit.
  auto shutdown = http::Request::post(url + "/__fake/shutdown");
  shutdown.json("{}");
  EXPECT_EQ(client.send(shutdown)->status, 200);
  EXPECT_EQ(run.finish(), 0);

  // A secret that is too short must stop the program before it prints an address. The redirection
  // keeps its complaint out of the test output.
  ProgramRun refused("--jwt-secret short 2>/dev/null");
  EXPECT_EQ(refused.first_line(), "");
  EXPECT_NE(refused.finish(), 0);
}

}  // namespace
}  // namespace orvalquin::testing
