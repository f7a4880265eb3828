// transform_text and get_selected_text on the simulated desktop, with the fake
// hosted backend for the cloud route and a stand-in for the local model.

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/hosted_transform.hpp"
#include "integration/commands/command_rig.hpp"
#include "support/log_lines.hpp"
#include "support/unicode.hpp"

namespace orvalquin::testing {
namespace {

using commands::SelectionTransformOptions;
using commands::TransformArgs;

// Checks a transform from its input to its effect: which text it picks, what it sends to the
// hosted backend or the local model, and what then happens to the field. Most tests follow one
// path: select text, queue a reply, run the transform, then compare the outcome, the recorded
// request and the field. Refusals must leave the field as it was. Several tests turn on order,
// since a cached selection serves one call and is gone afterwards, and queued replies are used up
// in sequence. The repeated strings built here are for the length limits, which count characters
// and not bytes.
std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// The body the backend must receive, as the wire carries it (keys sorted).
std::string wire_body(const TransformArgs& args, std::string_view text, std::optional<std::string> instruction = {}) {
  // The language key is always present, as null when there is none, and its value is not trimmed.
  // The instruction key is left out altogether unless the test expects one.
  json::Json body{{"action", args.action},
                  {"language", args.language ? json::Json(*args.language) : json::Json(nullptr)},
                  {"mode", "transform"},
                  {"text", text}};
  if (instruction) body["instruction"] = *instruction;
  return body.dump();
}

TEST(SelectionTransformCloud, EachTransformSendsItsBodyAndItsResultReplacesTheSelection) {
  struct Case {
    std::string name;
    TransformArgs args;
    std::optional<std::string> sent_instruction;
  };
  // The letter takes two bytes in UTF-8, so this is 1000 characters in 2000 bytes. It passes the
  // limit of 1000 because characters are counted, and because the tab and the two spaces around it
  // are trimmed first.
  const std::string long_instruction = repeat("é", 1000);
  const std::vector<Case> cases = {
      {"improve", {"improve"}, {}},
      {"formal", {"formal"}, {}},
      {"email", {"email"}, {}},
      {"fix_grammar", {"fix_grammar"}, {}},
      {"refine_prompt", {"refine_prompt"}, {}},
      // The language goes out with every transform, exactly as given.
      {"improve with a language", {"improve", " Spanish "}, {}},
      {"translate by code", {"translate", "es", "ignored instruction"}, {}},
      {"translate by name", {"translate", "Spanish"}, {}},
      {"custom", {"custom", std::nullopt, "  make it rhyme \n"}, "make it rhyme"},
      {"custom at the limit", {"custom", std::nullopt, "\t" + long_instruction + "  "}, long_instruction},
  };
  // One rig serves all cases, so each case must select its text anew: the transform before it has
  // replaced the selection.
  CommandRig rig;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig.select("Note: teh draft.", "teh draft");
    // The case's name is part of the reply, so a result left over from an earlier case could not
    // pass for this one.
    rig.ai_reply("the draft (" + c.name + ")");
    auto outcome = rig.transform(c.args);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(*outcome, (commands::TransformOutcome{"the draft (" + c.name + ")", true}));
    EXPECT_EQ(rig.field(), "Note: the draft (" + c.name + ").");

    // Taking the requests also empties the record, so the next case again counts from zero.
    const auto requests = rig.backend.take_requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, kCleanupPath);
    // For "translate by code" the given instruction is missing from the expected body, since an
    // instruction goes out with the custom action alone.
    EXPECT_EQ(requests[0].body, wire_body(c.args, "teh draft", c.sent_instruction));
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + std::string(kToken));
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
  }
}

TEST(SelectionTransformCloud, TheReplyDecidesBetweenResultAndRejection) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string expected;  // the result, or the start of the rejection
    bool succeeds;
  };
  // A reply with status 200 must be an object with a non-empty string under "text". A single space
  // meets that, while JSON of another shape counts as empty text and a body that is not JSON gets
  // a message of its own. For other statuses the message is built from the status and does not
  // repeat the body.
  const std::vector<Case> cases = {
      {"a single space is a result", 200, R"({"text":" "})", " ", true},
      {"text beside other keys", 200, R"({"usage":3,"text":"Better."})", "Better.", true},
      {"empty object", 200, "{}", "Transform returned empty text", false},
      {"empty text", 200, R"({"text":""})", "Transform returned empty text", false},
      {"text not a string", 200, R"({"text":5})", "Transform returned empty text", false},
      {"not an object", 200, R"(["Better."])", "Transform returned empty text", false},
      {"not JSON", 200, "<html>busy</html>", "The server's reply could not be read. Try again.", false},
      {"expired session, no retry", 401, R"({"error":"jwt expired"})", "Your session has expired. Sign in again.",
       false},
      {"rate limited", 429, "slow down", "The server is busy (429 Too Many Requests). Try again in a moment.", false},
      {"server error", 500, "oops", "The server failed (500 Internal Server Error). Try again in a moment.", false},
      {"status without a phrase", 599, "odd", "The server failed (599). Try again in a moment.", false},
  };
  CommandRig rig;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig.select("Note: teh draft.", "teh draft");
    rig.cleanup_reply(c.status, c.body);
    auto outcome = rig.transform({"improve"});
    if (c.succeeds) {
      ASSERT_TRUE(outcome) << outcome.error().to_string();
      EXPECT_EQ(outcome->text, c.expected);
      // For the single space the field becomes "Note:", two spaces and the full stop: the result
      // is put in place untrimmed.
      EXPECT_EQ(rig.field(), "Note: " + c.expected + ".");
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_TRUE(outcome.error().message().starts_with(c.expected)) << outcome.error().message();
      EXPECT_EQ(rig.field(), "Note: teh draft.");
    }
    // One request for each case, so neither a 401 nor a server error is tried again.
    EXPECT_EQ(rig.backend.take_requests().size(), 1U);
  }
}

TEST(SelectionTransformCloud, ABackendThatAnswersTooLateOrNotAtAllFailsInWords) {
  CommandRig rig;
  rig.select("Note: teh draft.", "teh draft");
  // The reply comes after 2 seconds but the request gives up after 100 ms, so the late text must
  // not reach the field.
  rig.backend.enqueue(std::string(kCleanupPath), FakeReply::json(200, R"({"text":"late"})").after(2s));
  auto options = quick_transform_options();
  options.hosted.request_timeout = 100ms;
  log::Capture capture;
  auto outcome = rig.transform({"improve"}, options);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "The server took too long to answer. Try again.");
  EXPECT_TRUE(capture.contains(log::Level::Error, "timed out after 100 ms"));
  EXPECT_TRUE(capture.contains(log::Level::Error, testing::lead(commands::kRequestFailedLine)));
  EXPECT_EQ(rig.field(), "Note: teh draft.");

  const std::string nowhere = FakeBackend::gone_url();
  // Calls the request function directly, because it takes the backend's address as a parameter and
  // so can be pointed at one where nothing answers.
  auto unreachable = commands::request_hosted_transform(*rig.state->http_client, {.backend_url = nowhere,
                                                                                  .access_token = kToken,
                                                                                  .action = "improve",
                                                                                  .language = {},
                                                                                  .instruction = "",
                                                                                  .text = "x"});
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().message(), "Can't reach the server. Check your internet connection.");
  // The path appears in the detailed text for the log and is absent from the message shown to the
  // user, which the line above compares in full.
  EXPECT_NE(unreachable.error().to_string().find("/functions/v1/cleanup"), std::string::npos);
}

// An error page may echo the request, and the request carries the user's text.
TEST(SelectionTransformCloud, AnErrorReplyIsLoggedByStatusAndShortPrefixOnly) {
  CommandRig rig;
  // The secret is 349 characters long, well over the 200 that a whole log line may have, so a log
  // that copied the reply would fail on length as well.
  const std::string secret = "my private letter to the bank about account 0042 " + repeat("and more words ", 20);
  rig.select("Dear bank, " + secret, secret);
  // In this echo "account 0042" takes up characters 84 to 95, so the logged start of the reply has
  // to end before the number is complete.
  const std::string echo = json::Json{{"error", "model overloaded"}, {"request", {{"text", secret}}}}.dump();
  rig.cleanup_reply(500, echo);
  log::Capture capture;
  auto outcome = rig.transform({"formal"});
  ASSERT_FALSE(outcome);
  // The user sees what failed; the log keeps a short start of the reply, and nothing carries the rest.
  EXPECT_EQ(outcome.error().message(), "The server failed (500 Internal Server Error). Try again in a moment.");
  // The detailed text is checked as well as the message, because it can carry causes that the user
  // does not see.
  EXPECT_EQ(outcome.error().to_string().find("account 0042"), std::string::npos);
  EXPECT_FALSE(logged_anywhere(capture, "account 0042"));
  // The access token went out in the request's header and must not turn up in the log either.
  EXPECT_FALSE(logged_anywhere(capture, kToken));
  const auto errors = logged(capture, log::Level::Error);
  // One failure gives one error line, so the same reply is not reported again at another level of
  // the call.
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_TRUE(errors[0].starts_with("transform_text: non-success status=500 Internal Server Error body_start=\""))
      << errors[0];
  EXPECT_LT(errors[0].size(), 200U);
}

// The expected messages also fix the order of the checks. With an empty selection and an unknown
// action, the selection is what gets reported; with both the local model and its runtime missing,
// the model is.
TEST(SelectionTransform, EveryRefusalBeforeTheModelLeavesTheTextAlone) {
  struct Case {
    std::string name;
    std::function<void(CommandRig&, SelectionTransformOptions&)> setup;
    TransformArgs args;
    std::string error;
  };
  // Switches to the local engine; the cases that use it then take away one thing the local route
  // needs.
  const auto local = [](CommandRig& rig) {
    rig.change_settings([](Settings& s) { s.transcribe_engine = TranscribeEngine::Local; });
  };
  const std::vector<Case> cases = {
      {"signed out",
       [](CommandRig& rig, auto&) { rig.state->auth_token.replace(std::nullopt); },
       {"improve"},
       "Not signed in"},
      {"nothing in front",
       [](CommandRig& rig, auto&) { rig.desk.set_frontmost(std::nullopt); },
       {"improve"},
       "No target app"},
      {"this process in front",
       [](CommandRig& rig, auto&) { rig.desk.set_own_pid(kEditorPid); },
       {"improve"},
       "No target app"},
      {"nothing selected comes before the action check",
       [](CommandRig& rig, auto&) { rig.select("Note: teh draft.", ""); },
       {"shout"},
       "No text selected"},
      {"action in another case", {}, {"Improve"}, "Unknown action: Improve"},
      {"translate without a language", {}, {"translate"}, "Missing language for translate"},
      {"translate with blank language", {}, {"translate", " \u00a0 "}, "Missing language for translate"},
      {"custom without an instruction", {}, {"custom"}, "Missing instruction for custom transform"},
      {"custom with a blank instruction",
       {},
       {"custom", std::nullopt, " \t\n"},
       "Missing instruction for custom transform"},
      {"custom instruction too long",
       {},
       {"custom", std::nullopt, repeat("é", 1001)},
       "Instruction too long (1001 chars). Keep it under 1000 characters."},
      {"selection too long",
       [](CommandRig& rig, auto&) {
         // 10,001 characters, one over the limit, in 20,002 bytes. The message gives the count in
         // characters, with a thousands separator.
         const std::string long_text = repeat("ä", 10001);
         rig.select("Note: " + long_text, long_text);
       },
       {"improve"},
       "Selection too long: 10,001 characters, at most 10,000 can be transformed"},
      {"local without a data folder",
       [&](CommandRig& rig, auto&) {
         local(rig);
         rig.desk.paths().set_data_dir(std::nullopt);
       },
       {"improve"},
       "app data dir unavailable"},
      {"local without the model, nor the runtime",
       [&](CommandRig& rig, SelectionTransformOptions& o) {
         local(rig);
         rig.local.ai_model = false;
         // The runtime is missing here as well, yet the message names the model, so the user is
         // told about the download first.
         o.server_path = [](const auto&) { return std::optional<std::filesystem::path>(); };
       },
       {"improve"},
       "Offline mode is on but the local AI model isn't downloaded. Open Settings → Offline and download it."},
      {"local without the runtime",
       [&](CommandRig& rig, SelectionTransformOptions& o) {
         local(rig);
         o.server_path = [](const auto&) { return std::optional<std::filesystem::path>(); };
       },
       {"improve"},
       "Offline mode is on but the local AI runtime isn't installed. Open Settings → Offline and install it."},
      {"local model fails",
       [&](CommandRig& rig, auto&) {
         local(rig);
         // The failure of the local model is passed on behind a prefix. The hosted backend is not
         // used in its place, as the check for no requests shows.
         rig.local.transform_reply = std::unexpected(Error("model crashed"));
       },
       {"improve"},
       "Local transform failed: model crashed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case, because the setups change the token, the front application or the
    // settings, and that would leak into the next case.
    CommandRig rig;
    rig.select("Note: teh draft.", "teh draft");
    auto options = quick_transform_options();
    // Cases with {} hold an empty function, and calling one would throw, hence the test before the
    // call.
    if (c.setup) c.setup(rig, options);
    // Read after the setup, since some setups replace the field's text and the comparison needs
    // the text as it stood just before the call.
    const std::string before = rig.field();
    auto outcome = rig.transform(c.args, options);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), c.error);
    EXPECT_EQ(rig.field(), before);
    // No request and no keystroke: the refusal came before anything left the device or touched the
    // application.
    EXPECT_TRUE(rig.backend.requests().empty());
    EXPECT_TRUE(rig.desk.input().keystrokes().empty());
  }
}

TEST(SelectionTransform, ASelectionOfTenThousandCharactersIsSentWhole) {
  CommandRig rig;
  // 9,999 two-byte characters and one of three bytes: exactly 10,000 characters in 20,001 bytes.
  // The different last character would reveal a text cut short at the end.
  const std::string text = repeat("ä", 9999) + "€";
  rig.select(text, text);
  rig.ai_reply("short");
  auto outcome = rig.transform({"improve"});
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  const auto bodies = rig.cleanup_bodies();
  ASSERT_EQ(bodies.size(), 1U);
  EXPECT_EQ(json::Json::parse(bodies[0])["text"], text);
  EXPECT_EQ(rig.field(), "short");
}

TEST(SelectionTransform, AFreshCachedSelectionServesOneTransformInItsOwnApplication) {
  CommandRig rig;
  // The capture-only dictation ran over Mail; the editor is in front now.
  rig.select_in(kMailPid, "Re: cached words here", "cached words");
  rig.select("Note: live words.", "live words");
  // One second short of the age at which a cached selection counts as stale.
  rig.cache_selection("cached words", kMailPid, kMailBundle, 59s);
  // Replies are handed out in the order they were queued, so the first transform gets CACHED and
  // the second gets LIVE.
  rig.ai_reply("CACHED");
  rig.ai_reply("LIVE");
  log::Capture capture;

  auto first = rig.transform({"improve"});
  ASSERT_TRUE(first) << first.error().to_string();
  // The result goes to the application the cached selection came from, although the editor is in
  // front.
  EXPECT_EQ(rig.field(kMailPid), "Re: CACHED here");
  EXPECT_EQ(rig.field(), "Note: live words.");
  // The log line carries the length of the selection, 12 characters for "cached words", and not
  // its text.
  EXPECT_TRUE(capture.contains(log::Level::Info, fmt::format(commands::kCachedSelectionLine, 12)));
  EXPECT_FALSE(rig.state->cached_selection.get());

  // The cache is empty now, so the same call reads the live selection of the application in front.
  auto second = rig.transform({"improve"});
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(rig.field(), "Note: LIVE.");
  const auto bodies = rig.cleanup_bodies();
  ASSERT_EQ(bodies.size(), 2U);
  EXPECT_EQ(json::Json::parse(bodies[0])["text"], "cached words");
  EXPECT_EQ(json::Json::parse(bodies[1])["text"], "live words");
}

TEST(SelectionTransform, AStaleCachedSelectionIsDroppedForTheLiveOne) {
  CommandRig rig;
  rig.select_in(kMailPid, "Re: cached words here", "cached words");
  rig.select("Note: live words.", "live words");
  // At exactly 60 seconds the selection is already stale; the test before this one shows that 59
  // are still fresh.
  rig.cache_selection("cached words", kMailPid, kMailBundle, 60s);
  rig.ai_reply("LIVE");
  log::Capture capture;
  auto outcome = rig.transform({"improve"});
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_TRUE(capture.contains(log::Level::Debug, fmt::format(commands::kStaleSelectionLine, 60)));
  EXPECT_EQ(rig.field(), "Note: LIVE.");
  EXPECT_EQ(rig.field(kMailPid), "Re: cached words here");
  // A stale selection is removed and not merely skipped, so a later call does not meet it again.
  EXPECT_FALSE(rig.state->cached_selection.get());
}

TEST(SelectionTransform, TheCacheStaysForASignedOutCallAndGoesWithAnyLaterOne) {
  CommandRig rig;
  rig.select("Note: live words.", "live words");
  rig.cache_selection("cached words", kMailPid, kMailBundle, 1s);
  // Replacing the token returns the old one, which is put back below for the second call.
  const auto token = rig.state->auth_token.replace(std::nullopt);
  // The sign-in check comes before the cache is touched, so the user can sign in and still use the
  // cached selection.
  EXPECT_EQ(rig.transform({"improve"}).error().message(), "Not signed in");
  EXPECT_TRUE(rig.state->cached_selection.get());

  rig.state->auth_token.replace(token);
  // The action is checked after the selection has been taken, so even a call with an unknown
  // action uses up the cache.
  EXPECT_EQ(rig.transform({"bogus"}).error().message(), "Unknown action: bogus");
  EXPECT_FALSE(rig.state->cached_selection.get());
}

TEST(SelectionTransform, TooLongACachedSelectionIsRefusedAndGone) {
  CommandRig rig;
  const std::string long_text = repeat("x", 10001);
  rig.select_in(kMailPid, long_text, long_text);
  // An age of zero rules out staleness, so the length is the reason for the refusal.
  rig.cache_selection(long_text, kMailPid, kMailBundle, 0s);
  auto outcome = rig.transform({"improve"});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "Selection too long: 10,001 characters, at most 10,000 can be transformed");
  EXPECT_EQ(rig.field(kMailPid), long_text);
  // The refused selection does not stay behind to block the next call.
  EXPECT_FALSE(rig.state->cached_selection.get());
}

TEST(SelectionTransformLocal, TheLocalModelGetsLanguageNamesAndTheTrimmedInstruction) {
  struct Case {
    TransformArgs args;
    std::string inputs;  // target language | instruction
  };
  // The code "es" becomes "Spanish", while a name passes unchanged. " es" is not trimmed, so it is
  // not recognised as a code and goes through with its space. A "-" stands for an input that was
  // not given: the language reaches the model for translate alone, the instruction for custom
  // alone.
  const std::vector<Case> cases = {
      {{"translate", "es"}, "Spanish|-"},
      {{"translate", "Spanish"}, "Spanish|-"},
      {{"translate", " es"}, " es|-"},
      {{"improve", "es", "ignored"}, "-|-"},
      {{"custom", "es", "  be brief "}, "-|be brief"},
  };
  CommandRig rig;
  rig.change_settings([](Settings& s) { s.transcribe_engine = TranscribeEngine::Local; });
  // One capture spans all cases, so the log lines checked after the loop may come from different
  // ones.
  log::Capture capture;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.action + " " + c.inputs);
    rig.select("Note: teh draft.", "teh draft");
    auto outcome = rig.transform(c.args);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(outcome->text, "Transformed on the device.");
    EXPECT_EQ(rig.local.seen().back(), "transform:" + c.args.action + ":teh draft");
    EXPECT_EQ(rig.local.transform_inputs.back(), c.inputs);
    // Two full stops: the result ends with one, and the field's own follows the selection.
    EXPECT_EQ(rig.field(), "Note: Transformed on the device..");
  }
  EXPECT_TRUE(rig.backend.requests().empty());
  // The numbers are lengths: "teh draft" has 9 characters and the model's answer, checked two
  // lines below, has 26.
  EXPECT_TRUE(capture.contains(log::Level::Info, fmt::format(commands::kLocalTransformLine, "translate", 9)));
  EXPECT_TRUE(capture.contains(log::Level::Info, testing::lead(commands::kLocalCompletedLine)));
  EXPECT_TRUE(capture.contains(log::Level::Info, fmt::format(commands::kParsedResultLine, 26)));
}

TEST(GetSelectedText, ReadsTheWholeLiveSelectionAndLeavesTheCacheAlone) {
  CommandRig rig;
  // Longer than the 10,000 characters a transform accepts. Reading the selection has no such
  // limit, so all 12,000 must come back.
  const std::string long_text = repeat("ü", 12000);
  rig.select("Note: " + long_text, long_text);
  rig.cache_selection("cached words", kMailPid, kMailBundle, 1s);
  rig.state->auth_token.replace(std::nullopt);  // needs no sign-in
  auto text = commands::get_selected_text(rig.desk.platform());
  ASSERT_TRUE(text) << text.error().to_string();
  EXPECT_EQ(*text, long_text);
  // Reading neither uses nor clears the cached selection, so a transform that follows can still
  // take it.
  EXPECT_TRUE(rig.state->cached_selection.get());

  rig.select("Note: nothing.", "");
  EXPECT_EQ(commands::get_selected_text(rig.desk.platform()).error().message(), "No text selected");
  // The editor is still in front but now counts as this process, which is no target, just like
  // having nothing in front.
  rig.desk.set_own_pid(kEditorPid);
  EXPECT_EQ(commands::get_selected_text(rig.desk.platform()).error().message(), "No target app");
  rig.desk.set_frontmost(std::nullopt);
  EXPECT_EQ(commands::get_selected_text(rig.desk.platform()).error().message(), "No target app");
}

}  // namespace
}  // namespace orvalquin::testing
