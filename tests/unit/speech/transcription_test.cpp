/*
 * Drives the transcription client against an in-process fake HTTP backend and checks the form it
 * sends, how replies become transcripts or errors, and how a delayed second "hedge" request races
 * the first. The usual path is to queue canned replies, call transcribe_job or transcribe, then
 * inspect both the returned value and the requests the backend recorded. Tests of one behaviour
 * loop over a table of cases, while the concurrent ones run the call on another thread so the test
 * can hold replies or request a stop meanwhile. Replies have to be queued before the call that
 * consumes them, and log captures have to exist before the lines they should see.
 */
#include "speech/transcription.hpp"

#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "unit/speech/backend_fixture.hpp"

namespace orvalquin {
namespace {

using namespace std::chrono_literals;
using testing::FakeReply;

constexpr std::string_view kPath = "/functions/v1/transcribe";
// The hedge test filters captured log lines by this target, so renaming it in the logging code
// without changing it here makes the expected lines vanish from the comparison.
constexpr std::string_view kTarget = "orvalquin_lib::transcription";
// Upper bound on waiting for something that should happen soon. It stays well below the 60 s reply
// delays used further down, so a wait cannot end merely because a slow reply was finally
// delivered.
constexpr auto kPatience = 10s;

// A small WAV-shaped payload with bytes that a careless multipart writer would mangle.
std::string sample_wav() { return std::string("RIFF\x24\0\0\0WAVEfmt \r\n--\0\xFF", 22) + std::string(3200, '\x01'); }

// GoogleTest builds a new fixture object for each test, so a test may overwrite timings_ without
// affecting the others. Within one test the backend and its recorded requests persist across loop
// iterations.
class TranscriptionTest : public testing::BackendTest {
 protected:
  TranscribeJob job() const {
    TranscribeJob j;
    j.wav = sample_wav();
    j.backend_url = backend_.url();
    j.auth_token = "access-123";
    return j;
  }
  // Replies are handed out in queue order: where a test expects a hedge, the first one queued
  // answers the primary request and the second answers the hedge.
  void reply(FakeReply r) { backend_.enqueue(std::string(kPath), std::move(r)); }

  // Durations shrunk so the hedge fires after 150 ms instead of 2.5 s.
  transcription::Timings timings_{.hedge_after = 150ms, .request_timeout = 10s};
};

TEST_F(TranscriptionTest, FormPartsFollowLanguageVocabularyAndToken) {
  using Strings = std::vector<std::string>;
  // One input combination and the form it must yield. For the optional expectations, nullopt means
  // the part or header is absent, which differs from present but empty.
  struct Case {
    std::optional<std::string> language;
    Strings vocabulary;
    std::optional<std::string> preflight_token;
    Strings parts;
    std::optional<std::string> language_part;
    std::optional<std::string> prompt_part;
    std::optional<std::string> token_header;
  };
  const Strings base = {"model", "response_format", "temperature", "file"};
  // The extras go after the base parts because part names are compared as an ordered list:
  // language and then prompt must follow file.
  const auto with = [&](Strings extra) {
    Strings all = base;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  // Only a missing language or the exact lowercase "auto" omits the language part; "" and "AUTO"
  // are sent as given. Vocabulary terms are joined with ", " and not trimmed, so "Kubernetes" and
  // " Grafana ,x" give "Kubernetes,  Grafana ,x" with two spaces. An empty preflight token still
  // produces a header, with an empty value.
  const Case cases[] = {
      {std::nullopt, {}, std::nullopt, base, std::nullopt, std::nullopt, std::nullopt},
      {"auto", {}, std::nullopt, base, std::nullopt, std::nullopt, std::nullopt},
      {"", {}, std::nullopt, with({"language"}), "", std::nullopt, std::nullopt},
      {"AUTO", {}, std::nullopt, with({"language"}), "AUTO", std::nullopt, std::nullopt},
      {"de",
       {"Kubernetes", " Grafana ,x"},
       std::nullopt,
       with({"language", "prompt"}),
       "de",
       "Kubernetes,  Grafana ,x",
       std::nullopt},
      {std::nullopt, {"solo"}, "pf-1", with({"prompt"}), std::nullopt, "solo", "pf-1"},
      {std::nullopt, {}, "", base, std::nullopt, std::nullopt, ""},
      // A token that could break the header is dropped; the service then authenticates in full.
      {std::nullopt, {}, "pf\r\nX-Admin: 1", base, std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, {}, "p\xC3\xB8", base, std::nullopt, std::nullopt, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    reply(FakeReply::json(200, R"({"text":"ok"})"));
    TranscribeJob j = job();
    j.language = c.language;
    j.vocabulary = c.vocabulary;
    j.preflight_token = c.preflight_token;
    // The {} is a default stop token, which can never be triggered. The fatal assertion also keeps
    // the code below from inspecting a request when the call failed.
    ASSERT_TRUE(transcription::transcribe_job(client_, j, {}, timings_).has_value());

    // The backend accumulates requests over the whole loop, so the last one belongs to this case.
    const auto seen = backend_.requests().back();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, kPath);
    EXPECT_EQ(seen.header("Authorization"), "Bearer access-123");
    EXPECT_EQ(seen.header("x-preflight-token"), c.token_header);
    // HTTP clients may add "Expect: 100-continue" to larger uploads and pause for the server's
    // go-ahead; this pins that the header is not sent.
    EXPECT_EQ(seen.header("Expect"), std::nullopt);
    EXPECT_EQ(seen.part_names(), c.parts);
    EXPECT_EQ(seen.part("model")->data, "whisper-large-v3-turbo");
    EXPECT_EQ(seen.part("response_format")->data, "verbose_json");
    EXPECT_EQ(seen.part("temperature")->data, "0");
    // The payload holds NUL, CR LF, "--" and 0xFF, so equality here shows that the file part is
    // carried byte for byte, neither cut at a NUL nor split at something resembling a boundary.
    EXPECT_EQ(seen.part("file")->data, sample_wav());
    EXPECT_EQ(seen.part("file")->filename, "audio.wav");
    EXPECT_EQ(seen.part("file")->content_type, "audio/wav");
    // Plain text fields must carry no Content-Type of their own. Language and prompt are missing
    // in some cases, hence the null check.
    for (const auto* text_part : {"model", "response_format", "temperature", "language", "prompt"}) {
      if (const auto* p = seen.part(text_part)) {
        EXPECT_EQ(p->content_type, std::nullopt) << text_part;
      }
    }
    // Keeps an absent part (nullopt) distinct from an empty one, which the case with language ""
    // relies on.
    const auto value = [&](const char* name) {
      const auto* p = seen.part(name);
      return p ? std::optional<std::string>(p->data) : std::nullopt;
    };
    EXPECT_EQ(value("language"), c.language_part);
    EXPECT_EQ(value("prompt"), c.prompt_part);
  }
}

TEST_F(TranscriptionTest, ReplyDecidesTheOutcome) {
  struct Case {
    FakeReply reply;
    // When set, the call must succeed with exactly this value; when empty, it must fail and the
    // two fields below describe how.
    std::optional<TranscribeResult> result;
    bool unauthorized = false;
    std::string message{};  // the detail of Other, for the log; a trailing '*' matches a prefix
  };
  // The byte 0xE9 is "é" in ISO-8859-1. The matching case expects the UTF-8 bytes C3 A9, so the
  // body has to be decoded by its declared charset before it goes into the message.
  FakeReply latin1 = FakeReply::json(422, "caf\xE9");
  latin1.content_type = "text/plain; charset=ISO-8859-1";
  // Transcripts are trimmed of Unicode spaces too (U+00A0, U+3000), and an empty text is still a
  // success. A 200 without exactly one string "text" is a parse failure. For other statuses, an
  // "error" object gives its message, or "unknown" when that is missing or null; a body without
  // such an object, or with duplicate keys, is quoted raw after the status line. A 401 is decided
  // by status alone, whatever the body.
  const Case cases[] = {
      {FakeReply::json(200, R"({"text":"  hello world\n ","language":"en"})"), TranscribeResult{"hello world", "en"}},
      {FakeReply::json(200, R"({"text":"\u00a0hi\u3000","extra":[1]})"), TranscribeResult{"hi", std::nullopt}},
      {FakeReply::json(200, R"({"text":""})"), TranscribeResult{"", std::nullopt}},
      {FakeReply::json(200, R"({"text":"x","language":null})"), TranscribeResult{"x", std::nullopt}},
      {FakeReply::json(200, R"({"language":"en"})"), std::nullopt, false, "could not parse transcription response: *"},
      {FakeReply::json(200, R"({"text":"a","text":"b"})"), std::nullopt, false,
       "could not parse transcription response: *"},
      {FakeReply::json(200, R"({"text":5})"), std::nullopt, false, "could not parse transcription response: *"},
      {FakeReply::text(200, "plain words"), std::nullopt, false, "could not parse transcription response: *"},
      {FakeReply::text(401, "not json at all"), std::nullopt, true},
      {FakeReply::json(401, R"({"error":{"message":"jwt expired"}})"), std::nullopt, true},
      {FakeReply::json(500, R"({"error":{"message":"model overloaded"}})"), std::nullopt, false,
       "Transcription error: model overloaded"},
      {FakeReply::json(400, R"({"error":{"code":"bad_audio"}})"), std::nullopt, false, "Transcription error: unknown"},
      {FakeReply::json(400, R"({"error":{"message":null}})"), std::nullopt, false, "Transcription error: unknown"},
      {FakeReply::text(503, "upstream down"), std::nullopt, false,
       "Transcription error 503 Service Unavailable: upstream down"},
      {FakeReply::json(400, "{}"), std::nullopt, false, "Transcription error 400 Bad Request: {}"},
      {FakeReply::json(400, "[]"), std::nullopt, false, "Transcription error 400 Bad Request: []"},
      {FakeReply::json(502, R"({"error":"gateway"})"), std::nullopt, false,
       R"(Transcription error 502 Bad Gateway: {"error":"gateway"})"},
      {FakeReply::json(502, R"({"error":{"message":"a","message":"b"}})"), std::nullopt, false,
       R"(Transcription error 502 Bad Gateway: {"error":{"message":"a","message":"b"}})"},
      {latin1, std::nullopt, false, "Transcription error 422 Unprocessable Entity: caf\xC3\xA9"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    reply(c.reply);
    const auto got = transcription::transcribe(client_, sample_wav(), backend_.url(), "access-123", {}, std::nullopt,
                                               std::nullopt, {}, timings_);
    if (c.result) {
      ASSERT_TRUE(got.has_value()) << got.error().to_string();
      EXPECT_EQ(*got, *c.result);
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().is_unauthorized(), c.unauthorized);
    const std::string detail = got.error().cause().message();
    // For a 401 the classification is compared rather than the detail text, so those table rows
    // leave message empty.
    if (c.unauthorized) {
      EXPECT_EQ(got.error().backend_failure(), BackendFailure::of_status(401));
    } else if (c.message.ends_with('*')) {
      // Drops the '*' and compares the rest as a prefix, so the parser's own wording after "could
      // not parse transcription response: " is not pinned.
      EXPECT_TRUE(detail.starts_with(c.message.substr(0, c.message.size() - 1))) << detail;
    } else {
      EXPECT_EQ(detail, c.message);
    }
  }
  EXPECT_EQ(backend_.requests().size(), std::size(cases));  // one request each: nothing retried
}

// What the overlay shows is one sentence for the kind of failure; the raw reply and
// the client's description stay behind it, for the log.
TEST_F(TranscriptionTest, EachFailureReadsAsOneSentenceWithTheDetailKeptForTheLog) {
  using K = BackendFailure::Kind;
  struct Case {
    const char* name;
    std::optional<FakeReply> reply;  // none: nothing listens at the address
    K kind;
    bool retryable;
    std::string sentence;
    std::string detail;  // part of the chain the log carries
    // Only the late reply meets the short limit: on a loaded machine a prompt reply can take
    // longer than 100 ms to arrive, and would then read as a time-out.
    std::chrono::milliseconds timeout = 20s;
  };
  // The marker looked for in the log, "<center>nginx</center>", sits near the end of this page, so
  // the chain has to keep the body that far while the sentence shows none of it.
  const std::string nginx =
      "<!DOCTYPE html>\n<html><head><title>503 Service Temporarily Unavailable</title></head>"
      "<body><center><h1>503 Service Temporarily Unavailable</h1></center><hr><center>nginx</center></body></html>";
  FakeReply html = FakeReply::text(503, nginx);
  html.content_type = "text/html";
  // The JSON itself is valid, so the failure comes from the connection closing early. It must
  // count as an unreadable reply, not as an unreachable server.
  FakeReply breaks_off = FakeReply::json(200, R"({"text":"a long transcript that never ends"})");
  breaks_off.close_early = true;
  // Retryable does not simply follow the status class: 429 is a 4xx but reads as busy and may be
  // retried, while 400 and 401 may not. Status 599 has no standard phrase, so the sentence shows
  // only the number.
  const Case cases[] = {
      {"connection refused", std::nullopt, K::Unreachable, true,
       "Can't reach the server. Check your internet connection.", "/functions/v1/transcribe"},
      {"no answer in time", FakeReply::json(200, R"({"text":"late"})").after(10s), K::TimedOut, true,
       "The server took too long to answer. Try again.", "timed out after 100 ms", 100ms},
      {"503 with an HTML page", html, K::ServerFailed, true,
       "The server failed (503 Service Unavailable). Try again in a moment.", "<center>nginx</center>"},
      {"429", FakeReply::json(429, R"({"error":{"message":"slow down"}})"), K::ServerFailed, true,
       "The server is busy (429 Too Many Requests). Try again in a moment.", "Transcription error: slow down"},
      {"400", FakeReply::json(400, R"({"error":{"message":"audio too short"}})"), K::ServerFailed, false,
       "The server refused the request (400 Bad Request).", "Transcription error: audio too short"},
      {"a status without a phrase", FakeReply::text(599, "odd"), K::ServerFailed, true,
       "The server failed (599). Try again in a moment.", "Transcription error 599: odd"},
      {"malformed JSON", FakeReply::json(200, R"({"text":"unterminated)"), K::BadReply, true,
       "The server's reply could not be read. Try again.", "could not parse transcription response: "},
      {"a reply that breaks off", breaks_off, K::BadReply, true, "The server's reply could not be read. Try again.",
       "/functions/v1/transcribe"},
      {"401", FakeReply::json(401, R"({"error":{"message":"jwt expired"}})"), K::SignedOut, false,
       "Your session has expired. Sign in again.", "401 Unauthorized"},
  };
  // Only one reply is queued per case, so the hedge must stay out of the way. The time-out case
  // ends after 100 ms, long before a hedge at 10 s.
  timings_.hedge_after = 10s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    timings_.request_timeout = c.timeout;
    TranscribeJob j = job();
    if (c.reply) {
      reply(*c.reply);
    } else {
      j.backend_url = testing::FakeBackend::gone_url();
    }
    const auto got = transcription::transcribe_job(client_, j, {}, timings_);
    ASSERT_FALSE(got.has_value());
    const TranscribeError& error = got.error();
    // Fatal, because the lines below dereference the optional.
    ASSERT_TRUE(error.backend_failure());
    EXPECT_EQ(error.backend_failure()->kind, c.kind);
    EXPECT_EQ(error.backend_failure()->retryable(), c.retryable);
    EXPECT_EQ(error.is_unauthorized(), c.kind == K::SignedOut);
    EXPECT_EQ(error.display(), c.sentence);
    EXPECT_EQ(error.to_error().message(), c.sentence);  // what the overlay shows
    EXPECT_NE(error.to_string().find(c.detail), std::string::npos) << error.to_string();
  }
}

// Unlike an unfit preflight token, which is dropped while the request goes ahead, an unfit access
// token fails the whole call. The error has to name the access token without quoting its value.
TEST_F(TranscriptionTest, AnAccessTokenUnfitForAHeaderFailsWithoutSendingOrLoggingIt) {
  const log::Capture capture;
  TranscribeJob j = job();
  // The CR LF would end the Authorization line and turn the rest into a header of its own. That
  // rest doubles as the marker searched for in the error and the log.
  j.auth_token = "tok\r\nX-Forwarded-For: 1.2.3.4";
  const auto got = transcription::transcribe_job(client_, j, {}, timings_);
  ASSERT_FALSE(got.has_value());
  EXPECT_FALSE(got.error().is_unauthorized());
  // NotSent, not SignedOut: no server rejected the token, so the user is not told that the session
  // expired.
  EXPECT_EQ(got.error().backend_failure()->kind, BackendFailure::Kind::NotSent);
  EXPECT_NE(got.error().to_string().find("access token"), std::string::npos);
  EXPECT_EQ(got.error().to_string().find("X-Forwarded-For"), std::string::npos);
  EXPECT_FALSE(logged_anywhere(capture, "X-Forwarded-For"));
  EXPECT_TRUE(backend_.requests().empty());
}

TEST_F(TranscriptionTest, HedgeOutcomes) {
  // A reply that races the hedge's firing is a minute away from it. Where the two
  // replies race each other, both are held until both requests are in, and then
  // let go one after the other: the second only once the first has been dealt
  // with (its warning logged), so that no scheduler can reorder them.
  enum class First { Primary, Hedge };
  // One race between the two requests. The warnings are compared as a complete, ordered list, so
  // an empty list asserts that nothing was warned about.
  struct Case {
    const char* name;
    std::chrono::milliseconds hedge_after;
    FakeReply primary;
    std::optional<FakeReply> hedge;  // none: the hedge must never be sent
    std::string expected;            // the transcript, or the detail of the error
    std::vector<std::string> warnings;
    std::optional<First> first = std::nullopt;  // the reply let go first, whose warning comes first
  };
  // The text is pasted into the JSON without escaping, so it must not contain quotes or
  // backslashes.
  const auto ok = [](const std::string& text) { return FakeReply::json(200, R"({"text":")" + text + R"("})"); };
  const auto err = [](const std::string& message) {
    return FakeReply::json(500, R"({"error":{"message":")" + message + R"("}})");
  };
  // Once the hedge has fired, a single failure only logs a warning and the other request decides
  // the result, even if the failure is a 401. If both fail, the later error is returned: with
  // "first" released before "second", "first" appears in the warning and "second" in the result.
  const Case cases[] = {
      {"primary succeeds before the hedge", 60s, ok("primary").after(10ms), std::nullopt, "primary", {}},
      {"primary fails before the hedge", 60s, err("early").after(10ms), std::nullopt, "Transcription error: early", {}},
      {"hedge wins the race", 50ms, ok("primary").after(60s), ok("hedge").after(50ms), "hedge", {}},
      {"primary fails after the hedge fired",
       50ms,
       err("boom"),
       ok("hedge"),
       "hedge",
       {"primary transcribe failed after hedge fired: Transcription error: boom"},
       First::Primary},
      {"hedge fails, primary still wins",
       50ms,
       ok("primary"),
       FakeReply::text(401, "expired"),
       "primary",
       {"hedge transcribe failed: the server refused the access token (401 Unauthorized)"},
       First::Hedge},
      {"both fail: the second failure is returned",
       50ms,
       err("first"),
       err("second"),
       "Transcription error: second",
       {"primary transcribe failed after hedge fired: Transcription error: first"},
       First::Primary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh backend per case makes request 0 the primary and request 1 the hedge, and keeps
    // requests abandoned by an earlier case out of the counts.
    testing::FakeBackend backend;
    const auto primary_hold = std::make_shared<testing::ReplyHold>();
    const auto hedge_hold = std::make_shared<testing::ReplyHold>();
    // The table is const and held() modifies the reply, so each case works on copies.
    FakeReply primary = c.primary;
    std::optional<FakeReply> hedge = c.hedge;
    // A case that sets first must also have a hedge reply and at least one warning; both are used
    // below without a check.
    if (c.first) {
      primary.held(primary_hold);
      hedge->held(hedge_hold);
    }
    backend.enqueue(std::string(kPath), primary);
    if (hedge) backend.enqueue(std::string(kPath), *hedge);
    TranscribeJob j = job();
    j.backend_url = backend.url();
    j.language = "fr";
    j.vocabulary = {"Orly"};
    j.preflight_token = "pf";
    timings_.hedge_after = c.hedge_after;
    const log::Capture capture;

    // Taken before the call starts, so the time measured to the hedge's arrival cannot come out
    // shorter than the delay the client really waited.
    const auto called = std::chrono::steady_clock::now();
    // Runs on its own thread because the call blocks until a reply is let go, and this thread has
    // to do the letting go. The lambda captures by reference, so j and timings_ must stay
    // unchanged until get() returns.
    auto call = std::async(std::launch::async, [&] { return transcription::transcribe_job(client_, j, {}, timings_); });
    if (c.first) {
      const bool primary_first = *c.first == First::Primary;
      // With the primary held back, the hedge is certain to fire; waiting for both requests
      // ensures neither outcome is settled before the race begins.
      ASSERT_TRUE(backend.wait_for_requests(2, kPatience));
      (primary_first ? primary_hold : hedge_hold)->release();
      // The deadline turns a missing warning into a failed comparison below instead of an endless
      // loop.
      const auto give_up = std::chrono::steady_clock::now() + kPatience;
      while (!capture.contains(log::Level::Warn, c.warnings.at(0)) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(1ms);
      (primary_first ? hedge_hold : primary_hold)->release();
    }
    const auto got = call.get();

    const auto seen = backend.requests();
    if (got.has_value()) {
      EXPECT_EQ(got->text, c.expected);
    } else {
      EXPECT_EQ(got.error().cause().message(), c.expected);
    }
    EXPECT_EQ(lines(capture, log::Level::Warn, kTarget), c.warnings);
    const auto infos = lines(capture, log::Level::Info, kTarget);
    // Without a hedge there must be neither a second request nor the info line that announces one.
    if (!c.hedge) {
      EXPECT_EQ(seen.size(), 1u);
      EXPECT_TRUE(infos.empty());
      continue;
    }
    // For a 50 ms delay the line reads "transcribe slow (>50 ms) — firing hedge request", and it
    // must appear exactly once.
    EXPECT_EQ(infos, std::vector<std::string>{
                         fmt::format("transcribe slow (>{} ms) — firing hedge request", c.hedge_after.count())});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_GE(seen[1].received - called, c.hedge_after);  // never before the hedge delay
    EXPECT_EQ(seen[1].body.size(), seen[0].body.size());  // the same form (boundaries differ)
    EXPECT_EQ(seen[1].parts.size(), seen[0].parts.size());
    for (std::size_t p = 0; p < seen[0].parts.size(); ++p) EXPECT_EQ(seen[1].parts[p].data, seen[0].parts[p].data);
    EXPECT_EQ(seen[1].header("x-preflight-token"), "pf");
  }
}

// With the fixture's 150 ms hedge delay, the hedge answers about 170 ms in, while the primary
// would take 60 s.
TEST_F(TranscriptionTest, TheLoserOfTheRaceIsAbandoned) {
  reply(FakeReply::json(200, R"({"text":"primary"})").after(60s));
  reply(FakeReply::json(200, R"({"text":"hedge"})").after(20ms));
  const auto got = transcription::transcribe_job(client_, job(), {}, timings_);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->text, "hedge");
  // Index 0 is the primary. The server notices the dropped connection on its own time, so this
  // waits rather than checking once.
  EXPECT_TRUE(backend_.wait_for_abandoned(0, kPatience));
  EXPECT_EQ(backend_.requests().size(), 2u);
}

TEST_F(TranscriptionTest, StoppingTheCallerCancelsEveryRequestInFlight) {
  for (const std::size_t in_flight : {1u, 2u}) {
    SCOPED_TRACE(in_flight);
    testing::FakeBackend backend;
    // A default reply serves however many requests arrive, and its 60 s delay keeps them all open
    // until the stop.
    backend.set_default(std::string(kPath), FakeReply::json(200, R"({"text":"never"})").after(60s));
    TranscribeJob j = job();
    j.backend_url = backend.url();
    timings_.hedge_after = in_flight == 1 ? 60s : 150ms;  // one request, or the hedge as well
    std::stop_source stop;
    auto pending = std::async(std::launch::async,
                              [&] { return transcription::transcribe_job(client_, j, stop.get_token(), timings_); });
    // Stopping only after the requests have arrived makes this a test of cancelling work in
    // flight, not of refusing to start.
    ASSERT_TRUE(backend.wait_for_requests(in_flight, kPatience));
    stop.request_stop();
    const auto got = pending.get();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().display(), "transcription cancelled");
    for (std::size_t i = 0; i < in_flight; ++i) EXPECT_TRUE(backend.wait_for_abandoned(i, kPatience)) << i;
    // The count must not have grown: a stop while only the primary is open must not set off the
    // hedge.
    EXPECT_EQ(backend.requests().size(), in_flight);
  }
}

}  // namespace
}  // namespace orvalquin
