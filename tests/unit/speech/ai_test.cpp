/*
 * Checks the three text operations of the cloud service, clean-up, transform and translate,
 * against a fake backend. Each builds a JSON body, posts it with a bearer token to the same path
 * and takes the text out of the reply. The tests fix the exact request bodies, the size limits,
 * the wording of errors and the cases in which no request may be sent. Most go through one helper
 * that fills in the other arguments, so the same input can be tried on all three operations.
 */
#include "speech/ai.hpp"

#include <functional>
#include <tuple>

#include <gtest/gtest.h>

#include "support/json.hpp"
#include "unit/speech/backend_fixture.hpp"

namespace orvalquin::ai {
namespace {

using namespace std::chrono_literals;
using testing::FakeReply;

const std::string kPath = "/functions/v1/cleanup";
// Characters of several bytes show whether a limit counts characters or bytes, and whether a cut
// could fall inside one.
const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600, four bytes
const std::string kEAcute = "\xC3\xA9";         // U+00E9, two bytes

std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

enum class Op { Cleanup, Transform, Translate };

class AiTest : public testing::BackendTest {
 protected:
  // Runs one operation with everything but the text and the token fixed, so that a table can loop
  // over the operations. It reads timings_ at the time of the call, which lets a test change the
  // timeout first.
  Result<std::string> run(Op op, std::string_view text, const std::string& token = "access-123") {
    switch (op) {
      case Op::Cleanup:
        return cleanup(client_, backend_.url(), token, text, std::nullopt, {}, {}, timings_);
      case Op::Transform:
        return transform(client_, backend_.url(), token, "improve", text, {}, timings_);
      case Op::Translate:
        return translate(client_, backend_.url(), token, text, "fr", {}, timings_);
    }
    // Reached only with a value outside the enum, as each operation returns from its own case.
    return fail("unreachable");
  }
  // Needs at least one request to have arrived, since back() on an empty list is undefined.
  std::string last_body() const { return backend_.requests().back().body; }

  Timings timings_{.request_timeout = 5s};
};

// The bodies are compared as text, because comparing parsed objects could miss a change in the
// order of keys.
TEST_F(AiTest, RequestBodiesKeepTheirKeyOrder) {
  backend_.set_default(kPath, FakeReply::json(200, R"({"text":"ok"})"));
  struct Case {
    const char* name;
    // Holding the call back until the loop runs it keeps its failures under the case's own trace,
    // and makes the latest request the one that belongs to it.
    std::function<Result<std::string>()> call;
    std::string body;
  };
  const std::string base = backend_.url();
  // A missing context leaves appContext out, while an empty one is sent as an empty string. Empty
  // vocabulary words are sent too. The language goes out as a name when its code is known, "ht"
  // becoming "Haitian Creole", and otherwise as the code itself.
  const Case cases[] = {
      {"clean-up with context",
       [&] {
         return cleanup(client_, base, "t", "hello \"you\"", "Slack — #general", {"Kubernetes", ""}, {}, timings_);
       },
       R"({"mode":"dictation","rawText":"hello \"you\"","appContext":"Slack — #general","vocabulary":["Kubernetes",""]})"},
      {"clean-up without context", [&] { return cleanup(client_, base, "t", "hello", std::nullopt, {}, {}, timings_); },
       R"({"mode":"dictation","rawText":"hello","vocabulary":[]})"},
      {"clean-up with an empty context", [&] { return cleanup(client_, base, "t", "hello", "", {}, {}, timings_); },
       R"({"mode":"dictation","rawText":"hello","appContext":"","vocabulary":[]})"},
      {"transform", [&] { return transform(client_, base, "t", "fix_grammar", "teh text", {}, timings_); },
       R"({"mode":"transform","action":"fix_grammar","text":"teh text"})"},
      {"translate", [&] { return translate(client_, base, "t", "hallo", "ht", {}, timings_); },
       R"({"mode":"transform","action":"translate","text":"hallo","language":"Haitian Creole"})"},
      {"translate, unlisted code", [&] { return translate(client_, base, "t", "hallo", "pt-BR", {}, timings_); },
       R"({"mode":"transform","action":"translate","text":"hallo","language":"pt-BR"})"},
      {"ill-formed UTF-8 is replaced, not fatal",
       [&] { return transform(client_, base, "t", "improve", "a\xFF", {}, timings_); },
       "{\"mode\":\"transform\",\"action\":\"improve\",\"text\":\"a\xEF\xBF\xBD\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = c.call();
    ASSERT_TRUE(got.has_value()) << got.error().to_string();
    const auto seen = backend_.requests().back();
    EXPECT_EQ(seen.body, c.body);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, kPath);
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.header("Authorization"), "Bearer t");
  }
}

// The limits seen here are 5000 characters of transcript, 1000 of context, 100 vocabulary words
// and 80 characters a word.
TEST_F(AiTest, CapsCountCharactersNotBytes) {
  backend_.set_default(kPath, FakeReply::json(200, R"({"text":"ok"})"));
  std::vector<std::string> vocabulary;
  vocabulary.reserve(101);
  // Makes w0 to w100, one word too many. The last is dropped, which leaves w99 at index 99.
  for (int i = 0; i < 101; ++i) vocabulary.push_back("w" + std::to_string(i));
  // One emoji over the limit of 80, so one is cut. The word below has exactly 80 characters in 160
  // bytes and must stay whole.
  vocabulary[0] = repeat(kEmoji, 81);
  vocabulary[1] = repeat(kEAcute, 80);
  // This is 999 + 1 + 1 = 1001 characters. The cut has to fall after the emoji, keeping all four
  // of its bytes and dropping just the "x".
  const std::string context = repeat(kEAcute, 999) + kEmoji + "x";
  const std::string transcript = repeat("a", 4999) + kEmoji;  // 5000 characters, 5003 bytes

  ASSERT_TRUE(cleanup(client_, backend_.url(), "t", transcript, context, vocabulary, {}, timings_).has_value());

  const auto body = json::parse_strict(last_body()).value();
  EXPECT_EQ(body["rawText"], transcript);
  EXPECT_EQ(body["appContext"], repeat(kEAcute, 999) + kEmoji);
  ASSERT_EQ(body["vocabulary"].size(), 100u);
  EXPECT_EQ(body["vocabulary"][0], repeat(kEmoji, 80));
  EXPECT_EQ(body["vocabulary"][1], repeat(kEAcute, 80));
  EXPECT_EQ(body["vocabulary"][99], "w99");
}

// Too long a text is not an error: the caller gets its own text back as a success, and a warning
// in the log is the only sign of it.
TEST_F(AiTest, TextOverTheLimitIsReturnedUnchangedWithoutARequest) {
  const std::string text = repeat("a", 5000) + kEmoji;  // 5001 characters
  const std::pair<Op, const char*> ops[] = {
      {Op::Cleanup, "cloud cleanup: input 5001 chars exceeds cap 5000 — returning raw"},
      {Op::Transform, "cloud transform: input 5001 chars exceeds cap 5000 — returning raw"},
      {Op::Translate, "cloud translate: input 5001 chars exceeds cap 5000 — returning raw"},
  };
  for (const auto& [op, warning] : ops) {
    // A new capture for each round keeps out the warnings of the earlier operations. Comparing the
    // whole list then also shows that the warning was logged just once.
    const log::Capture capture;
    const auto got = run(op, text);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, text);
    EXPECT_EQ(lines(capture, log::Level::Warn, "orvalquin_lib::ai"), std::vector<std::string>{warning});
  }
  EXPECT_TRUE(backend_.requests().empty());
}

TEST_F(AiTest, RepliesAndTheirErrorsPerOperation) {
  struct Case {
    FakeReply reply;
    std::string expected;  // the text, or the error with "{op}" / "{Op}" for the operation's words
    bool ok;
  };
  // The reply's text is trimmed, and U+2003, a wide space, counts as white space, so that reply is
  // a valid empty result. Unknown keys such as "model" are ignored, but a repeated key makes the
  // reply invalid. For a failing status the error carries the reply's body as it came.
  const Case cases[] = {
      {FakeReply::json(200, R"({"text":"  Done.\n","model":"x"})"), "Done.", true},
      {FakeReply::json(200, R"({"text":"\u2003"})"), "", true},
      {FakeReply::json(200, R"({"text":null})"),
       "could not parse {op} response: invalid type for `text`: null, expected a string", false},
      {FakeReply::json(200, R"({"result":"x"})"), "could not parse {op} response: missing field `text`", false},
      {FakeReply::json(200, R"({"text":"a","text":"b"})"),
       "could not parse {op} response: invalid JSON: duplicate key \"text\"", false},
      {FakeReply::json(200, R"(["x"])"), "could not parse {op} response: expected a JSON object, found array", false},
      {FakeReply::text(429, "slow down"), "{Op} error 429 Too Many Requests: slow down", false},
      {FakeReply::json(401, R"({"error":"expired"})"), R"({Op} error 401 Unauthorized: {"error":"expired"})", false},
  };
  const std::tuple<Op, std::string, std::string> ops[] = {{Op::Cleanup, "cleanup", "Cleanup"},
                                                          {Op::Transform, "transform", "Transform"},
                                                          {Op::Translate, "translate", "Translate"}};
  for (const auto& [op, name, title] : ops) {
    for (const auto& c : cases) {
      SCOPED_TRACE(name + ": " + c.reply.body);
      // One reply is queued for each call. With 8 replies and 3 operations the backend must have
      // seen 24 requests at the end.
      backend_.enqueue(kPath, c.reply);
      const auto got = run(op, "some text");
      std::string expected = c.expected;
      // The placeholder is 4 characters long. Expected texts without one pass through unchanged.
      if (auto at = expected.find("{op}"); at != std::string::npos) expected.replace(at, 4, name);
      if (auto at = expected.find("{Op}"); at != std::string::npos) expected.replace(at, 4, title);
      if (c.ok) {
        ASSERT_TRUE(got.has_value()) << got.error().to_string();
        EXPECT_EQ(*got, expected);
      } else {
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().to_string(), expected);
      }
    }
  }
  EXPECT_EQ(backend_.requests().size(), std::size(cases) * std::size(ops));  // nothing retried, no refresh
}

TEST_F(AiTest, TransportFailuresAndUnfitTokens) {
  // The reply is held back for 10 seconds, far beyond the 100 ms set below, so the client gives up
  // first.
  backend_.enqueue(kPath, FakeReply::json(200, R"({"text":"late"})").after(10s));
  timings_.request_timeout = 100ms;
  const auto late = run(Op::Cleanup, "x");
  ASSERT_FALSE(late.has_value());
  EXPECT_NE(late.error().to_string().find("timed out after 100 ms"), std::string::npos);

  const log::Capture capture;
  // A line break in the token would start a header line of its own, so the call must fail before
  // anything is sent. The error says that the access token is at fault, but neither it nor the log
  // may repeat the token's content.
  const auto refused = run(Op::Transform, "x", "tok\r\nX-Evil: 1");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().to_string().find("access token"), std::string::npos);
  EXPECT_EQ(refused.error().to_string().find("X-Evil"), std::string::npos);
  EXPECT_FALSE(logged_anywhere(capture, "X-Evil"));
  EXPECT_EQ(backend_.requests().size(), 1u);  // only the late one
}

TEST(AiText, CapChars) {
  // The cap counts whole characters: "a", the emoji and "b" capped at 2 keep five bytes. A cap of
  // 0 gives an empty string, and one beyond the length changes nothing.
  const std::tuple<std::string, std::size_t, std::string> cases[] = {
      {"", 3, ""},
      {"abc", 3, "abc"},
      {"abc", 5, "abc"},
      {"abc", 0, ""},
      {"h" + kEAcute + "llo", 2, "h" + kEAcute},
      {"a" + kEmoji + "b", 2, "a" + kEmoji},
      {kEmoji + kEmoji, 1, kEmoji},
  };
  for (const auto& [text, n, expected] : cases) EXPECT_EQ(cap_chars(text, n), expected) << text << " " << n;
}

TEST(AiText, LanguageNames) {
  // Codes are matched exactly and in lower case. Whatever is not listed comes back as it was
  // given, including "EN", the regional "pt-BR" and the empty string.
  const std::pair<std::string, std::string> cases[] = {
      {"ht", "Haitian Creole"},
      {"fil", "Filipino"},
      {"haw", "Hawaiian"},
      {"en", "English"},
      {"zu", "Zulu"},
      {"no", "Norwegian"},
      {"EN", "EN"},
      {"pt-BR", "pt-BR"},
      {"eng", "eng"},
      {"xx", "xx"},
      {"", ""},
      {"e", "e"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(iso_to_language_name(code), name) << code;
}

}  // namespace
}  // namespace orvalquin::ai
