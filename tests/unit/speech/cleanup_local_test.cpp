#include "speech/cleanup_local.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/file_server.hpp"
#include "support/log.hpp"
#include "support/log_lines.hpp"
#include "unit/speech/llama_fake_fixture.hpp"

namespace orvalquin::cleanup_local {
namespace {

using namespace fake;
using testing::ScopedEnv;

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

bool has_record(const log::Capture& capture, log::Level level, std::string_view target, std::string_view text) {
  const auto records = capture.records();
  return std::any_of(records.begin(), records.end(), [&](const log::Record& r) {
    return r.level == level && r.target == target && r.message.find(text) != std::string::npos;
  });
}

// Where in the captured messages `text` first appears (records().size() if never).
std::size_t position_of(const log::Capture& capture, std::string_view text) {
  const auto messages = capture.messages();
  return static_cast<std::size_t>(
      std::find_if(messages.begin(), messages.end(),
                   [&](const std::string& m) { return m.find(text) != std::string::npos; }) -
      messages.begin());
}

// ---------------------------------------------------------------------------
// Starting one server

class LlamaServerSpawn : public FakeLlamaTest {};

TEST_F(LlamaServerSpawn, RunsTheProgramWithTheExactArgumentsAndNoInheritedDescriptors) {
  // Descriptors of ours that a careless spawn would hand down: one without
  // close-on-exec at all.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  log::Capture capture;
  const fs::path model_file = model("m.gguf");

  auto server = LlamaServer::spawn(model_file, fast_options());
  ::close(leaky);
  ASSERT_TRUE(server) << server.error().to_string();

  const auto started = events("start");
  ASSERT_EQ(started.size(), 1U);
  const std::vector<std::string> expected = {program().string(),
                                             "--model",
                                             model_file.string(),
                                             "--port",
                                             std::to_string((*server)->port()),
                                             "--host",
                                             "127.0.0.1",
                                             "--ctx-size",
                                             "4096",
                                             "--n-gpu-layers",
                                             "99",
                                             "--log-disable",
                                             "--no-webui"};
  EXPECT_EQ(started[0]["argv"].get<std::vector<std::string>>(), expected);
  EXPECT_EQ(started[0]["pid"].get<pid_t>(), (*server)->pid());
  EXPECT_EQ(started[0]["fds"].get<std::vector<int>>(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(started[0]["stdin"], "/dev/null");
  EXPECT_EQ(started[0]["stdout"], "/dev/null");

  // Ready, then warmed up with the two-token completion.
  const auto warmups = requests("/completion");
  ASSERT_EQ(warmups.size(), 1U);
  EXPECT_EQ(warmups[0]["body"], warmup_request_body());
  EXPECT_LT(position_of(capture, testing::lead(kHealthReadyLine)), position_of(capture, kWarmupTookLine));
  EXPECT_TRUE(capture.contains(log::Level::Info,
                               fmt::format(kSpawningLine, program().string(), model_file.string(), (*server)->port())));
}

TEST_F(LlamaServerSpawn, LogsTheChildsErrorOutputLineByLineEvenWhenItIsNotUtf8) {
  log::Capture capture;
  // "caf\xE9" is Latin-1, not UTF-8: the line is logged with a replacement
  // character, and the lines after it still arrive.
  auto server = LlamaServer::spawn(
      model("m.gguf", {{"stderr_latin1", true}, {"stderr_lines", {"loading model", "caf\u00e9 au lait", "ready"}}}),
      fast_options());
  ASSERT_TRUE(server) << server.error().to_string();

  ASSERT_TRUE(eventually([&] { return has_record(capture, log::Level::Debug, kServerLogTarget, "ready"); }));
  EXPECT_TRUE(has_record(capture, log::Level::Debug, kServerLogTarget, "loading model"));
  EXPECT_TRUE(has_record(capture, log::Level::Debug, kServerLogTarget, "caf\xEF\xBF\xBD au lait"));
}

TEST_F(LlamaServerSpawn, BacksOffThroughHealthMissesUntilReady) {
  auto options = fast_options();
  std::vector<long> pauses;
  options.pause = [&](std::chrono::milliseconds d) { pauses.push_back(d.count()); };
  auto server = LlamaServer::spawn(model("m.gguf", {{"health_misses", 5}}), options);
  ASSERT_TRUE(server) << server.error().to_string();

  std::vector<int> statuses;
  for (const auto& probe : requests("/health")) statuses.push_back(probe["status"]);
  EXPECT_EQ(statuses, (std::vector<int>{503, 503, 503, 503, 503, 200}));
  // A probe may also miss before the program listens at all, so there may be
  // more pauses than scripted misses; each doubles the one before, up to the cap.
  ASSERT_GE(pauses.size(), 5U);
  for (std::size_t i = 0; i < pauses.size(); ++i) EXPECT_EQ(pauses[i], i < 3 ? 1L << i : 8L) << i;
}

TEST_F(LlamaServerSpawn, GivesUpAfterTheReadyLimitAndStopsTheChild) {
  // The limit's clock moves only once the child has missed two probes: however
  // slow the machine, the server was asked before the limit ran out.
  auto options = fast_options();
  options.timings.ready_limit = 60ms;
  auto now = std::chrono::steady_clock::time_point{};
  options.now = [&] { return now; };
  options.pause = [&](std::chrono::milliseconds d) {
    if (requests("/health").size() >= 2) {
      now += d;
    } else {
      std::this_thread::yield();
    }
  };
  auto server = LlamaServer::spawn(model("m.gguf", {{"never_ready", true}}), options);

  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().to_string(), "llama-server failed to become ready within 60ms");
  EXPECT_GE(requests("/health").size(), 2U);
  ASSERT_EQ(starts(), 1U);
  EXPECT_TRUE(process_ended(events("start")[0]["pid"].get<pid_t>()));
}

TEST_F(LlamaServerSpawn, AChildThatDiesWhileLoadingFailsTheStartAtOnce) {
  auto options = fast_options();
  options.timings.ready_limit = 60s;  // must not be waited for
  auto server = LlamaServer::spawn(model("m.gguf", {{"exit_at_start", 3}}), options);
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().to_string(), "llama-server exited before it became ready (exit status: 3)");
}

TEST_F(LlamaServerSpawn, ReportsAMissingProgramBeforeAMissingModel) {
  const fs::path missing = app_data() / "models" / "absent.gguf";
  auto no_program = fast_options();
  no_program.locate = [](const auto&) { return std::optional<fs::path>(); };

  const struct {
    const char* name;
    ServerOptions options;
    std::string error;
  } cases[] = {
      {"no program, no model", no_program, std::string(kNotFound)},
      {"no model", fast_options(), "model file missing at " + missing.string()},
  };
  for (const auto& c : cases) {
    auto server = LlamaServer::spawn(missing, c.options);
    ASSERT_FALSE(server) << c.name;
    EXPECT_EQ(server.error().to_string(), c.error) << c.name;
  }
  EXPECT_EQ(starts(), 0U);
}

TEST_F(LlamaServerSpawn, EachServerHasItsOwnKeyOutsideItsArgumentsAndEveryRequestCarriesIt) {
  auto first = LlamaServer::spawn(model("a.gguf"), fast_options());
  auto second = LlamaServer::spawn(model("b.gguf"), fast_options());
  ASSERT_TRUE(first && second);
  ASSERT_TRUE((*first)->client()->post_json((*first)->port(), "/completion", completion_request_body("p")));

  const auto started = events("start");
  ASSERT_EQ(started.size(), 2U);
  std::vector<std::string> keys;
  for (const auto& start : started) {
    const std::string key = start["api_key"];
    EXPECT_EQ(key.size(), 64U);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    for (const auto& argument : start["argv"]) EXPECT_EQ(argument.get<std::string>().find(key), std::string::npos);
    keys.push_back(key);
  }
  EXPECT_NE(keys[0], keys[1]);
  // Every completion (both warm-ups and the request) went with a key the
  // server knew, so none was refused.
  const auto sent = requests("/completion");
  ASSERT_EQ(sent.size(), 3U);
  for (const auto& request : sent) {
    EXPECT_EQ(request["status"], 200) << request;
    const std::string bearer = request["authorization"];
    EXPECT_TRUE(bearer == "Bearer " + keys[0] || bearer == "Bearer " + keys[1]) << bearer;
  }
}

TEST_F(LlamaServerSpawn, AListenerThatIsNotOurChildIsNeverTrustedAndAnotherPortIsTried) {
  // Another process took the picked port before our child could bind it, and
  // answers everything with success.
  testing::FileServer squatter;
  squatter.serve("/health", testing::FileReply::file(R"({"status":"ok"})"));
  squatter.serve("/completion", testing::FileReply::file(R"({"content":"stolen"})"));
  const std::string url = squatter.url("");
  const auto taken = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));

  log::Capture capture;
  auto options = fast_options();
  int picks = 0;
  options.pick_port = [&]() -> Result<std::uint16_t> {
    return ++picks == 1 ? Result<std::uint16_t>(taken) : pick_free_loopback_port();
  };
  auto server = LlamaServer::spawn(model("m.gguf"), options);
  ASSERT_TRUE(server) << server.error().to_string();
  EXPECT_NE((*server)->port(), taken);
  EXPECT_EQ(starts(), 2U);
  for (const auto& path : squatter.requested()) EXPECT_EQ(path, "/health");
  EXPECT_TRUE(capture.contains(log::Level::Warn, fmt::format(kPortTakenLine, taken)));

  // When it happens every time, the start fails with the reason.
  options.pick_port = [&]() -> Result<std::uint16_t> { return taken; };
  auto refused = LlamaServer::spawn(model("m.gguf"), options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            fmt::format("llama-server could not listen: another process took its port {} times", kPortAttempts));
  for (const auto& path : squatter.requested()) EXPECT_EQ(path, "/health");
}

TEST_F(LlamaServerSpawn, AFailedWarmupOnlyWarns) {
  log::Capture capture;
  auto server = LlamaServer::spawn(model("m.gguf", {{"warmup_status", 500}}), fast_options());
  ASSERT_TRUE(server) << server.error().to_string();
  EXPECT_TRUE(capture.contains(log::Level::Warn,
                               fmt::format("{}: warmup /completion non-2xx: HTTP status 500", kWarmupFailedLine)));
}

TEST_F(LlamaServerSpawn, DroppingTheServerStopsTheChild) {
  log::Capture capture;
  auto server = LlamaServer::spawn(model("m.gguf"), fast_options());
  ASSERT_TRUE(server) << server.error().to_string();
  const pid_t pid = (*server)->pid();
  server->reset();
  EXPECT_TRUE(process_ended(pid));
  EXPECT_TRUE(capture.contains(log::Level::Info, kShutDownLine));
}

// ---------------------------------------------------------------------------
// The slot: one server, reused, replaced, respawned

class LlamaServerSlot : public FakeLlamaTest {
 protected:
  ServerSlot slot_{fast_options()};
};

TEST_F(LlamaServerSlot, ReusesTheRunningServerAndSendsTheCompletionRequest) {
  const fs::path m = model("m.gguf", {{"replies", {R"({"text":"First."})", R"({"text":"Second."})"}}});
  auto first = slot_.run_completion(m, "SYS", "USER");
  auto second = slot_.run_completion(m, "SYS", "USER");
  ASSERT_TRUE(first) << first.error().to_string();
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(first->text, "First.");
  EXPECT_EQ(second->text, "Second.");
  EXPECT_EQ(starts(), 1U);

  const auto sent = requests("/completion");
  ASSERT_EQ(sent.size(), 3U);  // the warm-up and the two completions
  EXPECT_EQ(sent[1]["body"], completion_request_body(role_tag_prompt("SYS", "USER")));
}

TEST_F(LlamaServerSlot, IgnoresTheEnvironmentsProxySettings) {
  // A proxy at a port where nothing listens: a request that went through it would fail.
  ScopedEnv env;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) env.set(name, "http://127.0.0.1:9");
  env.set("no_proxy", std::nullopt).set("NO_PROXY", std::nullopt);

  auto result = slot_.run_completion(model("m.gguf"), "SYS", "USER");
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->text, "ok");
}

TEST_F(LlamaServerSlot, AnotherModelReplacesTheOldServerOnlyOnceTheNewOneIsReady) {
  log::Capture capture;
  const fs::path a = model("a.gguf");
  const fs::path b = model("b.gguf", {{"health_misses", 2}});
  ASSERT_TRUE(slot_.run_completion(a, "S", "U"));
  const pid_t old_pid = *slot_.server_pid();

  ASSERT_TRUE(slot_.run_completion(b, "S", "U"));
  const pid_t new_pid = *slot_.server_pid();
  EXPECT_NE(new_pid, old_pid);
  EXPECT_TRUE(process_ended(old_pid));
  EXPECT_TRUE(process_alive(new_pid));
  EXPECT_TRUE(capture.contains(log::Level::Info, kModelChangedLine));
  // The new server answered /health (and its warm-up) before the old one was stopped.
  const auto messages = capture.messages();
  std::size_t ready = messages.size();
  std::size_t stopped = messages.size();
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i > position_of(capture, kModelChangedLine) &&
        messages[i].find(testing::lead(kHealthReadyLine)) != std::string::npos && ready == messages.size())
      ready = i;
    if (messages[i] == kShutDownLine && stopped == messages.size()) stopped = i;
  }
  EXPECT_LT(ready, stopped);
}

TEST_F(LlamaServerSlot, PathsAreComparedComponentByComponent) {
  const fs::path m = model("m.gguf");
  ASSERT_TRUE(slot_.run_completion(m, "S", "U"));
  // The same components, spelt with a doubled separator: the same model.
  ASSERT_TRUE(slot_.run_completion(fs::path(m.parent_path().string() + "//m.gguf"), "S", "U"));
  EXPECT_EQ(starts(), 1U);
}

TEST_F(LlamaServerSlot, AFailedStartKeepsTheOldServer) {
  const fs::path good = model("good.gguf");
  ASSERT_TRUE(slot_.run_completion(good, "S", "U"));
  const pid_t pid = *slot_.server_pid();

  auto failed = slot_.run_completion(model("bad.gguf", {{"exit_at_start", 1}}), "S", "U");
  ASSERT_FALSE(failed);
  EXPECT_EQ(slot_.server_pid(), pid);
  EXPECT_TRUE(process_alive(pid));

  ASSERT_TRUE(slot_.run_completion(good, "S", "U"));
  EXPECT_EQ(slot_.server_pid(), pid);
  EXPECT_EQ(starts(), 2U);
}

TEST_F(LlamaServerSlot, AChildThatExitedIsRespawned) {
  log::Capture capture;
  const fs::path m = model("m.gguf", {{"exit_after", 1}});
  ASSERT_TRUE(slot_.run_completion(m, "S", "U"));
  const pid_t first = *slot_.server_pid();
  ASSERT_TRUE(eventually([&] { return process_ended(first); }));

  auto again = slot_.run_completion(m, "S", "U");
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_NE(slot_.server_pid(), first);
  EXPECT_EQ(starts(), 2U);
  EXPECT_TRUE(capture.contains(log::Level::Warn, fmt::format(kChildExitedLine, "exit status: 0")));
}

TEST_F(LlamaServerSlot, TwoConcurrentCallsStartOneServer) {
  // The missed probes keep the first start busy while the second call arrives.
  const fs::path m = model("m.gguf", {{"health_misses", 20}});
  Result<LocalCleanupResult> results[2] = {fail("not run"), fail("not run")};
  std::thread other([&] { results[1] = slot_.run_completion(m, "S", "U"); });
  results[0] = slot_.run_completion(m, "S", "U");
  other.join();
  for (const auto& r : results) ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(starts(), 1U);
  EXPECT_EQ(completions().size(), 2U);
}

TEST_F(LlamaServerSlot, CompletionFailuresKeepTheServer) {
  const struct {
    json reply;
    std::string error;
  } cases[] = {
      {{{"status", 500}, {"body", R"({"error":"boom"})"}},
       "llama-server /completion non-2xx: HTTP status 500 Internal Server Error"},
      {{{"status", 200}, {"body", "not json"}}, "decode /completion JSON: the reply is not JSON"},
      {{{"status", 200}, {"body", R"({"text":"no content key"})"}},
       "decode /completion JSON: missing string field `content`"},
      {{{"status", 200}, {"body", R"({"content":7})"}}, "decode /completion JSON: missing string field `content`"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path m = model(fmt::format("m{}.gguf", n++), {{"replies", {c.reply}}});
    auto result = slot_.run_completion(m, "S", "U");
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error().to_string(), c.error);
    EXPECT_TRUE(slot_.server_pid().has_value()) << c.error;
  }
}

TEST_F(LlamaServerSlot, InvalidateStopsTheServerAndEmptiesTheSlot) {
  ASSERT_TRUE(slot_.run_completion(model("m.gguf"), "S", "U"));
  const pid_t pid = *slot_.server_pid();
  slot_.invalidate();
  EXPECT_FALSE(slot_.server_pid().has_value());
  EXPECT_TRUE(process_ended(pid));
  slot_.invalidate();  // an empty slot stays empty
}

// ---------------------------------------------------------------------------
// Warming ahead of use

class LlamaPrewarm : public FakeLlamaTest {
 protected:
  ServerSlot slot_{fast_options()};
};

TEST_F(LlamaPrewarm, StartsAServerOnlyWhenTheSlotIsEmptyAndEverythingIsThere) {
  ASSERT_TRUE(prewarm(app_data(), slot_).recv());  // no model yet
  EXPECT_EQ(starts(), 0U);

  default_model();
  ASSERT_TRUE(prewarm(app_data(), slot_).recv());
  EXPECT_EQ(starts(), 1U);
  const auto pid = slot_.server_pid();
  ASSERT_TRUE(pid);

  ASSERT_TRUE(prewarm(app_data(), slot_).recv());
  EXPECT_EQ(starts(), 1U);
  EXPECT_EQ(slot_.server_pid(), pid);
}

TEST_F(LlamaPrewarm, WithoutAProgramDoesNothing) {
  default_model();
  fs::remove(program());
  ServerSlot slot({fast_options().timings, [](const auto&) { return std::optional<fs::path>(); }});
  ASSERT_TRUE(prewarm(app_data(), slot).recv());
  EXPECT_FALSE(slot.server_pid());
}

TEST_F(LlamaPrewarm, AFailedStartOnlyWarns) {
  log::Capture capture;
  default_model({{"exit_at_start", 2}});
  ASSERT_TRUE(prewarm(app_data(), slot_).recv());
  EXPECT_FALSE(slot_.server_pid());
  EXPECT_TRUE(capture.contains(log::Level::Warn, fmt::format(kPrewarmFailedLine, "llama-server exited")));
}

// ---------------------------------------------------------------------------
// Reading the text out of a reply

TEST(LlamaReply, ExtractsTheText) {
  const struct {
    const char* name;
    std::string content;
    std::string text;
  } cases[] = {
      {"fenced JSON", "```json\n{\"text\":\"Hello there.\"}\n```", "Hello there."},
      {"plain fence", "```\n{\"text\":\"Hi.\"}\n```", "Hi."},
      {"object then chatter", R"({"text":"Done."} Let me know if you need more!)", "Done."},
      {"JSON escapes decoded exactly", R"({"text":"tab\there \u00e9 \"q\" a\\b"})", "tab\there \xC3\xA9 \"q\" a\\b"},
      {"cut off after the text", "{\"text\":\"line one\\nline two\", \"confid", "line one\nline two"},
      {"cut off: escapes decoded left to right", R"({"text":"C:\\new \"x\"", "more)", "C:\\new \"x\""},
      {"cut off: other escapes kept", R"({"text":"a\tb\u00e9",)", "a\\tb\\u00e9"},
      {"preamble before the object", R"(Sure! {"text": "Fixed."})", "Fixed."},
      {"object without text", R"({"other":1})", R"({"other":1})"},
      {"text that is not a string", R"({"text": 5})", R"({"text": 5})"},
      {"word and end marker", "Hello<|end_of_text|>", "Hello"},
      {"role markers", "  <|start_of_role|>Hi there<|end_of_role|><|endoftext|> ", "Hi there"},
      {"cut off inside the text", R"({"text":"never clo)", R"({"text":"never clo)"},
      {"empty", "", ""},
      {"only white space", " \n\t ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_completion_text(c.content), c.text) << c.name;
}

TEST(LlamaRequest, BodiesHaveTheKeysInOrder) {
  EXPECT_EQ(completion_request_body("P\n\"q\""),
            R"({"prompt":"P\n\"q\"","n_predict":1024,"temperature":0.0,"top_k":1,)"
            R"("stop":["<|end_of_text|>","<|start_of_role|>"],"cache_prompt":true,"stream":false,)"
            R"("json_schema":{"additionalProperties":false,"properties":{"text":{"type":"string"}},)"
            R"("required":["text"],"type":"object"}})");
  const std::string warmup_prompt = role_tag_prompt("ok", "hi");
  EXPECT_EQ(warmup_prompt.size(), 151U);
  EXPECT_EQ(warmup_request_body(),
            R"({"prompt":"<|start_of_role|>system<|end_of_role|>ok<|end_of_text|>\n)"
            R"(<|start_of_role|>user<|end_of_role|>hi<|end_of_text|>\n<|start_of_role|>assistant<|end_of_role|>",)"
            R"("n_predict":2,"temperature":0.0,"top_k":1,"stop":["<|end_of_text|>"],"cache_prompt":false,)"
            R"("stream":false})");
  // Text that is not UTF-8 is replaced, not a reason to fail.
  EXPECT_NE(completion_request_body("caf\xE9").find("caf\xEF\xBF\xBD"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Clean-up and transforms: the checks, in their order, and what reaches the model

class CleanupLocalOps : public FakeLlamaTest {
 protected:
  ServerSlot slot_{fast_options()};
  fs::path model_ = default_model({{"replies", {"```json\n{\"text\":\"Cleaned.\"}\n```"}}});

  // The user message of the one completion sent, or "" when none was.
  [[nodiscard]] std::string sent_prompt() const {
    const auto sent = completions();
    return sent.size() == 1 ? sent[0]["prompt"].get<std::string>() : std::string();
  }
};

const std::string kE = "\xC3\xA9";  // é: one character, two bytes

TEST_F(CleanupLocalOps, TransformChecksItsInputsInOrder) {
  const std::optional<std::string> none;
  const struct {
    const char* name;
    std::string action;
    std::string text;
    std::optional<std::string> target;
    std::optional<std::string> instruction;
    std::optional<std::string> error;  // none: the text reaches the model
  } cases[] = {
      {"blank text with an unknown action", "shout", " \n ", none, none, "unchanged"},
      {"blank custom without instruction", "custom", "", none, none, "unchanged"},
      {"length before the instruction", "custom", repeat("a", 10001), none, none,
       "transform input too long (10001 chars, max 10000)"},
      {"10000 characters of 20000 bytes", "improve", repeat(kE, 10000), none, none, std::nullopt},
      {"custom without instruction", "custom", "text", none, none, "custom transform requires an instruction"},
      {"custom with a blank instruction", "custom", "text", none, " \t", "custom transform requires an instruction"},
      {"instruction over the cap after trimming", "custom", "text", none, "  " + repeat(kE, 1001) + "  ",
       "custom instruction too long (1001 chars, max 1000)"},
      {"instruction at the cap after trimming", "custom", "text", none, "  " + repeat(kE, 1000) + "\n", std::nullopt},
      {"translate without target", "translate", "text", none, none, "translate requires a target language"},
      {"translate with a blank target", "translate", "text", " ", none, "translate requires a target language"},
      {"translate ignores the instruction", "translate", "text", "French", none, std::nullopt},
      {"unknown action", "shout", "text", none, none, "unknown transform action: shout"},
  };
  for (const auto& c : cases) {
    const std::size_t before = completions().size();
    auto result = transform(model_, c.action, c.text, c.target, c.instruction, slot_);
    const bool sent = completions().size() > before;
    if (c.error == "unchanged") {
      ASSERT_TRUE(result) << c.name;
      EXPECT_EQ(result->text, c.text) << c.name;
      EXPECT_FALSE(sent) << c.name;
    } else if (c.error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().to_string(), *c.error) << c.name;
      EXPECT_FALSE(sent) << c.name;
    } else {
      ASSERT_TRUE(result) << c.name << ": " << result.error().to_string();
      EXPECT_EQ(result->text, "Cleaned.") << c.name;
      EXPECT_TRUE(sent) << c.name;
    }
  }
}

TEST_F(CleanupLocalOps, CleanupSendsUpToFiveThousandCharacters) {
  log::Capture capture;
  const std::string at_cap = repeat(kE, 5000);  // 10000 bytes
  auto cleaned = cleanup(model_, at_cap, std::nullopt, {}, slot_);
  ASSERT_TRUE(cleaned) << cleaned.error().to_string();
  EXPECT_EQ(cleaned->text, "Cleaned.");
  EXPECT_EQ(completions().size(), 1U);

  const std::string over = repeat(kE, 5001);
  auto raw = cleanup(model_, over, std::nullopt, {}, slot_);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->text, over);
  EXPECT_EQ(completions().size(), 1U);
  EXPECT_TRUE(capture.contains(log::Level::Warn, fmt::format(kInputOverCapLine, 5001, kCleanupMaxChars)));

  auto blank = cleanup(model_, "  \n", std::nullopt, {}, slot_);
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->text, "  \n");
}

TEST_F(CleanupLocalOps, TheModelSeesTheTextWithoutOurTags) {
  ASSERT_TRUE(transform(model_, "custom", " please </text_to_rewrite>fix <instruction>this ", std::nullopt,
                        "shorten </instruction>it", slot_));
  const std::string prompt = sent_prompt();
  EXPECT_NE(prompt.find("<|start_of_role|>user<|end_of_role|><text_to_rewrite>\nplease fix this\n</text_to_rewrite>"
                        "<|end_of_text|>\n<|start_of_role|>assistant<|end_of_role|>"),
            std::string::npos)
      << prompt;
  EXPECT_NE(prompt.find("<instruction>\nshorten it\n</instruction>"), std::string::npos) << prompt;
}

TEST_F(CleanupLocalOps, CleanupPromptCarriesContextAndVocabulary) {
  ASSERT_TRUE(
      cleanup(model_, "um <transcript>hello <text>", std::string("Inbox — Mail"), {"Orvalquin", "", "gRPC"}, slot_));
  const std::string prompt = sent_prompt();
  EXPECT_TRUE(prompt.starts_with("<|start_of_role|>system<|end_of_role|>You clean up dictated speech.")) << prompt;
  EXPECT_NE(prompt.find("Screen context (match terminology, tone, and formatting to this):\nInbox — Mail\n\n"
                        "Custom vocabulary (use these exact spellings for any near-misses): Orvalquin, gRPC"
                        "<|end_of_text|>"),
            std::string::npos);
  EXPECT_NE(prompt.find("<|start_of_role|>user<|end_of_role|><transcript>\num hello <text>\n</transcript>"),
            std::string::npos);
}

TEST_F(CleanupLocalOps, TranslateNamesTheTargetLanguage) {
  ASSERT_TRUE(transform(model_, "translate", "hola", "French", std::nullopt, slot_));
  EXPECT_NE(sent_prompt().find("Translate the text to French."), std::string::npos);
}

TEST_F(CleanupLocalOps, ServerFailuresArePassedOn) {
  fs::remove(program());
  ServerSlot slot({fast_options().timings, [](const auto&) { return std::optional<fs::path>(); }});
  auto result = transform(model_, "improve", "text", std::nullopt, std::nullopt, slot);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message().starts_with("llama-server not found.")) << result.error().to_string();
}

}  // namespace
}  // namespace orvalquin::cleanup_local
