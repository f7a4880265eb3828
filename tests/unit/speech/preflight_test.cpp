/*
 * Runs the preflight request against a fake backend whose replies are queued by the tests, and
 * checks which answers yield a token, what is logged and what ends up in the shared slot. fetch
 * returns an optional token, and a failed request gives std::nullopt instead of an error. run does
 * the same, then stores the outcome in the slot and logs one settled line, unless it was stopped.
 * The fake keeps the requests it received, so headers and body can be compared afterwards.
 */
#include "speech/preflight.hpp"

#include <future>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "unit/speech/backend_fixture.hpp"

namespace orvalquin::preflight {
namespace {

using namespace std::chrono_literals;
using testing::FakeReply;

const std::string kPath = "/functions/v1/preflight";

// The test framework builds a new fixture for each test, so a changed time-out does not carry over
// to the next one.
class PreflightTest : public testing::BackendTest {
 protected:
  // Long enough for any answer on a loaded machine; the case about the time-out
  // shrinks it for itself.
  Timings timings_{.request_timeout = 10s};
};

TEST_F(PreflightTest, FetchOutcomes) {
  struct Case {
    const char* name;
    FakeReply reply;
    std::optional<std::string> token;
    // Only an HTTP error status leaves a line here; a 200 reply without a usable token is passed
    // over silently.
    std::vector<std::string> debug_lines;
    std::chrono::milliseconds timeout = 10s;
  };
  const Case cases[] = {
      {"token", FakeReply::json(200, R"({"token":"pf-abc.123","ttl":30})"), "pf-abc.123", {}},
      {"empty token is still a token", FakeReply::json(200, R"({"token":""})"), "", {}},
      {"no token key", FakeReply::json(200, R"({"warm":true})"), std::nullopt, {}},
      {"null token", FakeReply::json(200, R"({"token":null})"), std::nullopt, {}},
      {"not JSON", FakeReply::text(200, "warming up"), std::nullopt, {}},
      {"duplicate key", FakeReply::json(200, R"({"token":"a","token":"b"})"), std::nullopt, {}},
      {"token unfit for a header", FakeReply::json(200, R"({"token":"pf\r\nX-Admin: 1"})"), std::nullopt, {}},
      {"non-ASCII token", FakeReply::json(200, R"({"token":"p\u00f8"})"), std::nullopt, {}},
      {"401",
       FakeReply::json(401, R"({"error":{"message":"jwt expired"}})"),
       std::nullopt,
       {fmt::format(kRefusedLine, "401 Unauthorized")}},
      {"500", FakeReply::text(500, "boom"), std::nullopt, {fmt::format(kRefusedLine, "500 Internal Server Error")}},
      {"later than the time-out", FakeReply::json(200, R"({"token":"late"})").after(5s), std::nullopt, {}, 200ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend_.enqueue(kPath, c.reply);
    // Made anew for each case, so the record count below covers that case alone.
    const log::Capture capture;
    timings_.request_timeout = c.timeout;
    EXPECT_EQ(fetch(client_, backend_.url(), "access-123", {}, timings_), c.token);
    EXPECT_EQ(lines(capture, log::Level::Debug, "orvalquin_lib::preflight"), c.debug_lines);
    EXPECT_EQ(capture.records().size(), c.debug_lines.size());  // nothing else is logged
    EXPECT_FALSE(logged_anywhere(capture, "access-123"));
  }
  const auto seen = backend_.requests();
  // Eleven cases leave eleven requests: neither the 500 nor the time-out is tried again.
  ASSERT_EQ(seen.size(), std::size(cases));
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, kPath);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer access-123");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, R"({"warm":true})");
}

TEST_F(PreflightTest, NoNetworkOrAnUnfitAccessTokenMeansNoToken) {
  const log::Capture capture;
  EXPECT_EQ(fetch(client_, "http://127.0.0.1:1", "access-123", {}, timings_), std::nullopt);
  // A line break cannot go into a header, so the request is given up before anything reaches the
  // backend.
  EXPECT_EQ(fetch(client_, backend_.url(), "access\n-123", {}, timings_), std::nullopt);
  EXPECT_TRUE(backend_.requests().empty());
  EXPECT_TRUE(capture.records().empty());
}

TEST_F(PreflightTest, RunStoresTheOutcomeAndLogsTheSettledLine) {
  struct Case {
    FakeReply reply;
    std::optional<std::string> token;
    const char* settled;  // the end of the settled line
  };
  const Case cases[] = {
      {FakeReply::json(200, R"({"token":"pf-1"})"), "pf-1", "(token: got)"},
      {FakeReply::json(500, "{}"), std::nullopt, "(token: none)"},
  };
  for (const auto& c : cases) {
    backend_.enqueue(kPath, c.reply);
    auto slot = std::make_shared<TokenSlot>();
    slot->store("stale");  // replaced by the outcome, even by no token
    const log::Capture capture;
    EXPECT_EQ(run(client_, backend_.url(), "access-123", slot, {}, timings_), c.token);
    EXPECT_EQ(slot->load(), c.token);
    // The settled line goes out under the dictation target. The refusal line of the 500 case is
    // logged under the preflight target and so does not disturb the count of one.
    const auto settled = lines(capture, log::Level::Debug, "orvalquin_lib::dictation");
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_TRUE(settled[0].starts_with("preflight settled in ")) << settled[0];
    EXPECT_TRUE(settled[0].ends_with(std::string(" ms ") + c.settled)) << settled[0];
  }
}

TEST_F(PreflightTest, AnAbortedRunWritesNothing) {
  backend_.enqueue(kPath, FakeReply::json(200, R"({"token":"never"})").after(60s));
  auto slot = std::make_shared<TokenSlot>();
  slot->store("earlier");
  // Reply and time-out are both a minute away, so only the stop request can end the run early.
  timings_.request_timeout = 60s;
  std::stop_source stop;
  const log::Capture capture;
  auto task = std::async(std::launch::async,
                         [&] { return run(client_, backend_.url(), "access-123", slot, stop.get_token(), timings_); });
  // Waiting for the request to arrive makes sure the stop hits one that is in flight, not one
  // still to be sent.
  ASSERT_TRUE(backend_.wait_for_requests(1, 10s));
  stop.request_stop();
  EXPECT_EQ(task.get(), std::nullopt);
  EXPECT_EQ(slot->load(), "earlier");
  EXPECT_TRUE(lines(capture, log::Level::Debug, "orvalquin_lib::dictation").empty());
  // The stop must also drop the connection: the fake has to notice the client leaving long before
  // its reply is due.
  EXPECT_TRUE(backend_.wait_for_abandoned(0, 10s));
}

}  // namespace
}  // namespace orvalquin::preflight
