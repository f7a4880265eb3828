/*
 * Cleans up and transforms text with a local model served by a llama-server child process. A
 * request is checked for blank or overlong text, moved to the blocking pool, turned into a
 * role-tag prompt and posted to the server held by a ServerSlot, and the text is then dug out of
 * the model's reply. The slot's mutex guards the server through its start, replacement and
 * removal, but not the HTTP exchange itself. Other functions remove old model files, start the
 * server ahead of use and end servers left by an earlier run.
 */
#include "speech/cleanup_local.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sstream>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "speech/cleanup_prompts.hpp"
#include "support/exception_guard.hpp"
#include "support/file_io.hpp"
#include "support/http_status.hpp"
#include "support/log.hpp"
#include "support/socket_owner.hpp"
#include "support/unicode.hpp"

namespace orvalquin::cleanup_local {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kModelFile = "granite-4.0-h-micro-q4_k_m.gguf";
// Matched by exact name. The current model's name must not be listed here, or
// `remove_legacy_files` would delete the model in use.
constexpr std::array<std::string_view, 3> kLegacyModels = {
    "qwen2.5-3b-instruct-q4_k_m.gguf",
    "llama-3.2-3b-instruct-q4_k_m.gguf",
    "phi-3.5-mini-instruct-q4_k_m.gguf",
};
// Both are stop strings of a clean-up or transform completion: generation ends when the model
// closes its turn or begins another one.
constexpr std::string_view kEndOfText = "<|end_of_text|>";
constexpr std::string_view kStartOfRole = "<|start_of_role|>";

// A regular file (links followed) that is not empty.
bool non_empty_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  const auto size = fs::file_size(path, ec);
  // On failure `file_size` returns the largest value of its type, which is not zero, so the error
  // code has to be tested as well.
  return !ec && size != 0;
}

bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The search resumes where the marker was cut out, because the following text has moved up to that
// position. `marker` must not be empty: it would match at the same place forever.
void remove_all(std::string& text, std::string_view marker) {
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at))
    text.erase(at, marker.size());
}

// The first JSON value at the start of `text`, whatever follows it.
std::optional<nlohmann::json> first_json_value(std::string_view text) {
  // The stream operator stops after one complete value, where `json::parse` would reject anything
  // left over. Empty or malformed text throws, which becomes nullopt here.
  try {
    std::istringstream in{std::string(text)};
    nlohmann::json value;
    in >> value;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A JSON string's body as far as it goes, with \n, \" and \\ decoded in one pass
// from left to right; every other escape stays as written.
std::string unescape_partial(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    // A backslash is an escape only if a character follows it. Decoding in a single pass matters:
    // an escaped backslash followed by the letter n must become a backslash and an n, but separate
    // replacements could read its second half as a line break.
    if (body[i] == '\\' && i + 1 < body.size()) {
      const char next = body[i + 1];
      if (next == 'n' || next == '"' || next == '\\') {
        out.push_back(next == 'n' ? '\n' : next);
        ++i;
        continue;
      }
    }
    out.push_back(body[i]);
  }
  return out;
}

std::string dump_json(const nlohmann::ordered_json& value) {
  // Text that is not valid UTF-8 is replaced rather than failing the request.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Runs `job` on the blocking pool and blocks the caller until its result arrives. There are two
// layers of failure: an error from the guard gets `what` as context, while an error the job itself
// returns passes through unchanged. `what` is captured as a view, so its text must outlive the
// job; the callers here pass literals.
template <class Job>
Result<LocalCleanupResult> on_blocking_pool(std::string_view what, Job job) {
  auto rx = runtime::spawn_blocking([job = std::move(job), what]() mutable -> Result<LocalCleanupResult> {
    auto done = exception_guard::run_guarded(what, job);
    if (!done) return fail(std::move(done).error().context(std::string(what)));
    return std::move(*done);
  });
  auto reply = rx.recv();
  // No value came through the channel, so there is no job result to hand on, only the receiver's
  // own error.
  if (!reply) return failf("{}: {}", what, runtime::to_string(reply.error()));
  return std::move(*reply);
}

}  // namespace

// ---------------------------------------------------------------------------
// Files

fs::path model_path(const fs::path& app_data) { return app_data / "models" / kModelFile; }

bool model_is_present(const fs::path& app_data) { return non_empty_file(model_path(app_data)); }

bool runtime_is_present(const fs::path& app_data) { return non_empty_file(runtime_program_path(app_data)); }

void remove_legacy_files(const fs::path& app_data) {
  for (const std::string_view name : kLegacyModels) {
    const fs::path path = app_data / "models" / name;
    // Unlike `model_is_present`, this accepts an empty file, so an empty leftover is removed too.
    if (!regular_file(path)) continue;
    std::error_code ec;
    // `remove` returns false without an error when the file vanished after the check above, hence
    // the two texts in the warning. Either way the loop goes on to the next name.
    if (fs::remove(path, ec)) {
      log::info(kLogTarget, kLegacyRemovedLine, path.string());
    } else {
      log::warn(kLogTarget, "could not remove legacy AI model {}: {}", path.string(), ec ? ec.message() : "it is gone");
    }
  }
}

// ---------------------------------------------------------------------------
// Requests

std::string role_tag_prompt(std::string_view system_prompt, std::string_view user_message) {
  // The prompt ends with an opened assistant turn, so what the model generates next is the answer
  // itself.
  return fmt::format(
      "<|start_of_role|>system<|end_of_role|>{}<|end_of_text|>\n<|start_of_role|>user<|end_of_role|>{}<|end_of_text|>"
      "\n<|start_of_role|>assistant<|end_of_role|>",
      system_prompt, user_message);
}

// Asks for a JSON object with a single string, `text`, which `extract_completion_text` reads back.
// Temperature 0 with `top_k` 1 leaves only the likeliest token at each step. The limit of 1024
// tokens can cut a long answer off inside the object, so the reader must cope with an incomplete
// one.
std::string completion_request_body(std::string_view prompt) {
  nlohmann::ordered_json schema;
  schema["additionalProperties"] = false;
  // The nested braces form name and value pairs, which the library turns into the object {"text":
  // {"type": "string"}}.
  schema["properties"] = {{"text", {{"type", "string"}}}};
  schema["required"] = nlohmann::ordered_json::array({"text"});
  schema["type"] = "object";

  nlohmann::ordered_json body;
  body["prompt"] = std::string(prompt);
  body["n_predict"] = 1024U;
  body["temperature"] = 0.0F;
  body["top_k"] = 1U;
  body["stop"] = nlohmann::ordered_json::array({kEndOfText, kStartOfRole});
  body["cache_prompt"] = true;
  body["stream"] = false;
  body["json_schema"] = std::move(schema);
  return dump_json(body);
}

// Uses the same role tags and greedy sampling as a real request, but without a schema and with at
// most two tokens, so it exercises the model at little cost.
std::string warmup_request_body() {
  nlohmann::ordered_json body;
  body["prompt"] = role_tag_prompt("ok", "hi");
  body["n_predict"] = 2U;
  body["temperature"] = 0.0F;
  body["top_k"] = 1U;
  body["stop"] = nlohmann::ordered_json::array({kEndOfText});
  body["cache_prompt"] = false;
  body["stream"] = false;
  return dump_json(body);
}

// Tries three readings in turn: a JSON object with a string `text`, then the first quoted `text`
// value anywhere, then the bare reply without markers. It has no failure result; an empty reply
// gives an empty string.
std::string extract_completion_text(std::string_view content) {
  constexpr std::string_view kFence = "```";
  std::string_view s = unicode::trim(content);
  // For "```json", a line break, {"text":"Hi"}, a line break and "```", this drops 7 characters,
  // the suffix test drops the closing fence, and the second trim leaves {"text":"Hi"}, which
  // yields Hi. A fence without the language tag is caught by the next test.
  if (s.starts_with("```json")) s.remove_prefix(7);
  if (s.starts_with(kFence)) s.remove_prefix(kFence.size());
  if (s.ends_with(kFence)) s.remove_suffix(kFence.size());
  s = unicode::trim(s);

  // Chatter after the object is ignored here. Chatter before it makes the parse fail, and an
  // object without a string `text` at its top level is passed over; both go on to the pattern
  // search.
  if (auto value = first_json_value(s); value && value->is_object()) {
    const auto text = value->find("text");
    if (text != value->end() && text->is_string()) return text->get<std::string>();
  }

  // A reply cut off before its object closed still carries a complete text value.
  static const unicode::Regex kTextValue = unicode::Regex::compile_fixed(R"re("text"\s*:\s*"((?:[^"\\]|\\.)*)")re");
  // The pattern needs the closing quote: {"text":"Hi" without its brace gives Hi, but {"text":"Hi
  // cut before the quote does not match and falls through to the bare reply.
  if (auto matches = kTextValue.find_all(s); matches.next()) return unescape_partial(matches.group(1));

  std::string out(s);
  for (const std::string_view marker : {"<|end_of_text|>", "<|endoftext|>", "<|start_of_role|>", "<|end_of_role|>"})
    remove_all(out, marker);
  return std::string(unicode::trim(out));
}

// ---------------------------------------------------------------------------
// The slot

Result<ServerSlot::Connection> ServerSlot::ensure_server_running(const fs::path& model) {
  // Held through the spawn below, so callers that arrive during a start wait for it and then find
  // the new server instead of starting a second one.
  std::lock_guard lock(mutex_);
  bool start = server_ == nullptr;
  if (server_ && server_->model() != model) {
    log::info(kLogTarget, "{}", kModelChangedLine);
    start = true;
  } else if (server_) {
    // The result has two levels: an error means the child could not be checked, and a value inside
    // a successful check means it has exited. Only a successful check without a status keeps the
    // server.
    auto status = server_->try_wait();
    if (!status) {
      log::warn(kLogTarget, "could not check llama-server child status: {} — respawning", status.error());
      start = true;
    } else if (*status) {
      log::warn(kLogTarget, kChildExitedLine, (*status)->to_string());
      start = true;
    }
  }
  if (start) {
    // The old server keeps serving until its replacement is ready; a failed start
    // leaves it where it was.
    OQ_TRY_ASSIGN(auto fresh, LlamaServer::spawn(model, options_));
    // Only now is the old server let go, so for the length of a start both can be running.
    server_ = std::move(fresh);
  }
  // The client is shared, so the caller can keep using the object after the lock is released, even
  // if another thread replaces or removes the server meanwhile.
  return Connection{server_->port(), server_->client()};
}

// Sends one prompt and unpacks two layers of JSON: the server's reply, whose `content` is a
// string, and the model's own output inside that string. A missing outer field is an error, while
// odd model output is not, because `extract_completion_text` accepts any content.
Result<LocalCleanupResult> ServerSlot::run_completion(const fs::path& model, std::string_view system_prompt,
                                                      std::string_view user_message) {
  OQ_TRY_ASSIGN(const Connection connection, ensure_server_running(model));
  const std::string body = completion_request_body(role_tag_prompt(system_prompt, user_message));
  OQ_TRY_ASSIGN_CTX(const http::Response reply, connection.client->post_json(connection.port, "/completion", body),
                    "llama-server /completion request");
  if (!reply.success()) return fail(Error(status_error(reply.status)).context("llama-server /completion non-2xx"));

  // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
  // line tests.
  const auto parsed = nlohmann::json::parse(reply.body, nullptr, false);
  if (parsed.is_discarded()) return fail(Error("the reply is not JSON").context("decode /completion JSON"));
  const auto content = parsed.is_object() ? parsed.find("content") : parsed.end();
  if (!parsed.is_object() || content == parsed.end() || !content->is_string())
    return fail(Error("missing string field `content`").context("decode /completion JSON"));
  return LocalCleanupResult{extract_completion_text(content->get_ref<const std::string&>())};
}

void ServerSlot::prewarm_blocking(const fs::path& model) {
  std::lock_guard lock(mutex_);
  // A server for another model, or one whose child has died, also counts as present;
  // `ensure_server_running` sorts that out at the next request.
  if (server_) return;
  auto fresh = LlamaServer::spawn(model, options_);
  // Only logged: the slot stays empty and the next request makes its own attempt to start a
  // server.
  if (!fresh) {
    log::warn(kLogTarget, kPrewarmFailedLine, fresh.error());
    return;
  }
  server_ = std::move(*fresh);
}

// Waits for a start in progress, since that holds the lock. A completion in progress does not hold
// it, so its server can be stopped under it and the request can then fail.
void ServerSlot::invalidate() {
  std::lock_guard lock(mutex_);
  server_.reset();
}

std::optional<pid_t> ServerSlot::server_pid() const {
  std::lock_guard lock(mutex_);
  if (!server_) return std::nullopt;
  // The id is the one recorded for the child, without a check that it is still running.
  return server_->pid();
}

ServerSlot& server_slot() {
  // Leaked on purpose: destroying it at exit would stop the server, which the
  // next start-up's orphan kill is there to do.
  static auto* slot = new ServerSlot();
  return *slot;
}

Result<LocalCleanupResult> run_completion(const fs::path& model, std::string_view system_prompt,
                                          std::string_view user_message) {
  return server_slot().run_completion(model, system_prompt, user_message);
}

void invalidate_cache() { server_slot().invalidate(); }

runtime::Receiver<std::monostate> prewarm(const fs::path& app_data, ServerSlot& slot) {
  fs::path model = model_path(app_data);
  std::error_code ec;
  // Without a model or a program there is nothing to start, so the receiver is filled at once and
  // a caller can wait on it the same way in both cases. An error while looking for the model
  // counts as missing.
  if (!fs::exists(model, ec) || !slot.locator()(app_data)) {
    auto [tx, rx] = runtime::one_slot<std::monostate>();
    tx.send(std::monostate{});
    return std::move(rx);
  }
  // The job keeps a reference to `slot`, which must therefore outlive it; the default,
  // process-wide slot does. The path is moved in, so the job owns it.
  return runtime::spawn_blocking([&slot, model = std::move(model)] { slot.prewarm_blocking(model); });
}

// ---------------------------------------------------------------------------
// Servers left behind by an earlier run

std::vector<pid_t> find_orphans(std::span<const ProcessEntry> table, const fs::path& model, pid_t self, uid_t uid) {
  const std::string wanted = model.string();
  std::vector<pid_t> orphans;
  for (const ProcessEntry& entry : table) {
    // Children of `self` are skipped because they are servers this run started itself.
    if (entry.pid == self || entry.parent == self || entry.uid != uid || entry.argv.empty()) continue;
    if (fs::path(entry.argv.front()).filename() != kProgramName) continue;
    bool ours = false;
    // Starts after the program name and stops one short of the end, so that a value can follow the
    // flag. With {"llama-server", "--model", "/d/m.gguf"} only i = 1 is tried, and it compares
    // "/d/m.gguf". The path must match as text; "--model=/d/m.gguf" in one argument does not.
    for (std::size_t i = 1; i + 1 < entry.argv.size() && !ours; ++i)
      ours = entry.argv[i] == "--model" && entry.argv[i + 1] == wanted;
    if (ours) orphans.push_back(entry.pid);
  }
  return orphans;
}

void kill_orphan_servers(const fs::path& app_data) {
  const auto table = process_table::list();
  for (const pid_t pid : find_orphans(table, model_path(app_data), ::getpid(), ::getuid())) {
    // The signal is sent without waiting for the process to end. One that exited after the table
    // was read makes `kill` fail, which is logged and does not stop the loop.
    if (::kill(pid, SIGTERM) != 0) {
      log::warn(kLogTarget, "could not kill orphan llama-server pid={}: {}", pid, std::strerror(errno));
    } else {
      log::info(kLogTarget, kOrphanKilledLine, pid);
    }
  }
}

// ---------------------------------------------------------------------------
// Clean-up and transforms

Result<LocalCleanupResult> cleanup_blocking(const fs::path& model, std::string_view transcript,
                                            const std::optional<std::string>& screen_context,
                                            const std::vector<std::string>& vocabulary, ServerSlot& slot) {
  // The screen context and vocabulary go into the system prompt, the transcript into the user
  // message. Blank and overlong input is not checked here; `cleanup` does that first.
  return slot.run_completion(model, cleanup_prompts::dictation_system_prompt(screen_context, vocabulary),
                             cleanup_prompts::dictation_user_message(transcript));
}

Result<LocalCleanupResult> cleanup(const fs::path& model, std::string_view transcript,
                                   const std::optional<std::string>& screen_context,
                                   const std::vector<std::string>& vocabulary, ServerSlot& slot) {
  if (unicode::trim(transcript).empty()) return LocalCleanupResult{std::string(transcript)};
  // Counts code points, not bytes, so "é" as one code point counts once though it takes two bytes.
  // 5000 characters are sent, 5001 come back raw as a success, whereas `transform` reports an
  // overlong text as an error.
  const std::size_t chars = unicode::code_point_count(transcript);
  if (chars > kCleanupMaxChars) {
    log::warn(kLogTarget, kInputOverCapLine, chars, kCleanupMaxChars);
    return LocalCleanupResult{std::string(transcript)};
  }
  // The job owns copies of its text inputs and refers only to `slot`, which stays valid because
  // this call waits for the result.
  return on_blocking_pool("local cleanup task panicked",
                          [model, text = std::string(transcript), screen_context, vocabulary, &slot] {
                            return cleanup_blocking(model, text, screen_context, vocabulary, slot);
                          });
}

Result<LocalCleanupResult> transform_blocking(const fs::path& model, std::string_view action, std::string_view text,
                                              const std::optional<std::string>& target_language,
                                              const std::optional<std::string>& instruction, ServerSlot& slot) {
  // An error in building the prompt returns here, before a server is looked up or started.
  OQ_TRY_ASSIGN(const std::string system_prompt,
                cleanup_prompts::transform_system_prompt(action, target_language, instruction));
  return slot.run_completion(model, system_prompt, cleanup_prompts::transform_user_message(text));
}

Result<LocalCleanupResult> transform(const fs::path& model, std::string_view action, std::string_view text,
                                     const std::optional<std::string>& target_language,
                                     const std::optional<std::string>& instruction, ServerSlot& slot) {
  if (unicode::trim(text).empty()) return LocalCleanupResult{std::string(text)};
  if (const std::size_t chars = unicode::code_point_count(text); chars > kTransformMaxChars)
    return failf("transform input too long ({} chars, max {})", chars, kTransformMaxChars);
  if (action == "custom") {
    // Trimming serves the checks only: spaces around the instruction do not count towards the
    // limit, yet the job receives the instruction as it was given. A missing instruction is
    // treated like a blank one.
    const std::string_view trimmed = instruction ? unicode::trim(*instruction) : std::string_view{};
    if (trimmed.empty()) return fail("custom transform requires an instruction");
    if (const std::size_t chars = unicode::code_point_count(trimmed); chars > kInstructionMaxChars)
      return failf("custom instruction too long ({} chars, max {})", chars, kInstructionMaxChars);
  }
  // Checked before the job is queued, so a missing or blank target fails without occupying the
  // pool or starting a server.
  if (action == "translate" && (!target_language || unicode::trim(*target_language).empty()))
    return fail("translate requires a target language");
  return on_blocking_pool(
      "local transform task panicked",
      [model, action = std::string(action), text = std::string(text), target_language, instruction, &slot] {
        return transform_blocking(model, action, text, target_language, instruction, slot);
      });
}

}  // namespace orvalquin::cleanup_local
