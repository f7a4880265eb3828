#include "speech/transcription.hpp"

#include <algorithm>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "speech/hosted_backend.hpp"
#include "support/http_status.hpp"
#include "support/log.hpp"
#include "support/unicode.hpp"

namespace orvalquin {

std::string TranscribeError::display() const { return failure_ ? failure_->sentence() : cause_.message(); }

Error TranscribeError::to_error() const { return failure_ ? failure_->explain(cause_) : cause_; }

namespace transcription {
namespace {

constexpr std::string_view kTarget = "orvalquin_lib::transcription";

std::unexpected<TranscribeError> other(Error e) { return std::unexpected(TranscribeError::other(std::move(e))); }

std::unexpected<TranscribeError> backend(BackendFailure failure, Error e) {
  return std::unexpected(TranscribeError::backend(failure, std::move(e)));
}

// A request that could not even be built (an address or a token unfit to send) never left this machine.
std::unexpected<TranscribeError> not_sent(Error e) { return backend({BackendFailure::Kind::NotSent}, std::move(e)); }

struct Inputs {
  std::string_view backend_url;
  std::string_view auth_token;
  const std::vector<std::string>& vocabulary;
  const std::optional<std::string>& language;
  const std::optional<std::string>& preflight_token;
};

Result<http::Request> build_request(std::string wav, const Inputs& in, const Timings& timings) {
  OQ_TRY_ASSIGN(auto request,
                hosted_backend::function_request(in.backend_url, "transcribe", in.auth_token, timings.request_timeout));
  // The token came from a reply over the network; one that could break the header
  // is worth no more than none, and the service then authenticates in full.
  if (in.preflight_token && http::is_visible_ascii(*in.preflight_token))
    request.header("x-preflight-token", *in.preflight_token);

  http::Form form;
  form.push_back({"model", "whisper-large-v3-turbo", std::nullopt, std::nullopt});
  form.push_back({"response_format", "verbose_json", std::nullopt, std::nullopt});
  form.push_back({"temperature", "0", std::nullopt, std::nullopt});
  form.push_back({"file", std::move(wav), "audio.wav", "audio/wav"});
  if (in.language && *in.language != "auto") form.push_back({"language", *in.language, std::nullopt, std::nullopt});
  if (!in.vocabulary.empty())
    form.push_back({"prompt", fmt::format("{}", fmt::join(in.vocabulary, ", ")), std::nullopt, std::nullopt});
  request.form(std::move(form));
  return request;
}

Result<TranscribeResult> parse_success(std::string_view body) {
  OQ_TRY_ASSIGN(const auto reply, hosted_backend::parse_object(body));
  OQ_TRY_ASSIGN(const auto text, hosted_backend::required_string(reply, "text"));
  OQ_TRY_ASSIGN(auto language, hosted_backend::optional_string(reply, "language"));
  return TranscribeResult{std::string(unicode::trim(text)), std::move(language)};
}

// The `message` of an `{"error": {...}}` body, "unknown" when it has none; an error
// when the body is not of that shape.
Result<std::string> parse_error_message(std::string_view body) {
  OQ_TRY_ASSIGN(const auto reply, hosted_backend::parse_object(body));
  const auto error = reply.find("error");
  if (error == reply.end() || !error->is_object()) return fail("no `error` object");
  OQ_TRY(hosted_backend::optional_string(*error, "code"));
  OQ_TRY_ASSIGN(auto message, hosted_backend::optional_string(*error, "message"));
  return message.value_or("unknown");
}

Transcription interpret(http::Exchange sent) {
  if (!sent) return backend(BackendFailure::of(sent.error().kind), std::move(sent.error().error));
  const http::Response& response = *sent;
  if (response.status == 401) return std::unexpected(TranscribeError::unauthorized());
  const std::string body = response.text();
  if (response.success()) {
    auto parsed = parse_success(body);
    if (!parsed) {
      return backend({BackendFailure::Kind::BadReply},
                     Error::format("could not parse transcription response: {}", parsed.error().to_string()));
    }
    return std::move(*parsed);
  }
  const auto failure = BackendFailure::of_status(response.status);
  if (auto message = parse_error_message(body))
    return backend(failure, Error::format("Transcription error: {}", *message));
  return backend(failure, Error::format("Transcription error {}: {}", http::status_text(response.status), body));
}

Inputs inputs_of(const TranscribeJob& job) {
  return {job.backend_url, job.auth_token, job.vocabulary, job.language, job.preflight_token};
}

std::unexpected<TranscribeError> cancelled() { return other(Error("transcription cancelled")); }

}  // namespace

Transcription transcribe(const http::Client& client, std::string wav, std::string_view backend_url,
                         std::string_view auth_token, const std::vector<std::string>& vocabulary,
                         const std::optional<std::string>& language, const std::optional<std::string>& preflight_token,
                         std::stop_token stop, const Timings& timings) {
  auto request =
      build_request(std::move(wav), {backend_url, auth_token, vocabulary, language, preflight_token}, timings);
  if (!request) return not_sent(std::move(request).error());
  return interpret(client.exchange(std::move(*request), std::move(stop)));
}

Transcription transcribe_job(const http::Client& client, const TranscribeJob& job, std::stop_token stop,
                             const Timings& timings) {
  const Inputs in = inputs_of(job);
  auto primary_request = build_request(job.wav, in, timings);
  if (!primary_request) return not_sent(std::move(primary_request).error());

  http::Batch batch(client);  // its end abandons whatever is still running: the loser, or both on a stop
  const auto primary = batch.start(std::move(*primary_request));
  if (!batch.wait(std::chrono::steady_clock::now() + timings.hedge_after, stop).empty())
    return interpret(batch.take(primary));
  if (stop.stop_requested()) return cancelled();

  log::info(kTarget, "transcribe slow (>{} ms) — firing hedge request", timings.hedge_after.count());
  auto hedge_request = build_request(job.wav, in, timings);
  if (!hedge_request) return not_sent(std::move(hedge_request).error());
  const auto hedge = batch.start(std::move(*hedge_request));

  // Neither request has priority: when both have ended by the same wake-up, either may be taken.
  thread_local std::minstd_rand order{std::random_device{}()};
  const auto next = [&]() -> std::optional<std::pair<http::Batch::Id, Transcription>> {
    auto ended = batch.wait(std::nullopt, stop);
    if (ended.empty()) return std::nullopt;
    const auto id = ended[std::uniform_int_distribution<std::size_t>(0, ended.size() - 1)(order)];
    return std::pair{id, interpret(batch.take(id))};
  };

  auto first = next();
  if (!first) return cancelled();
  if (first->second) return std::move(first->second);
  if (first->first == hedge) {
    log::warn(kTarget, "hedge transcribe failed: {}", first->second.error().cause().to_string());
  } else {
    log::warn(kTarget, "primary transcribe failed after hedge fired: {}", first->second.error().cause().to_string());
  }
  auto second = next();
  if (!second) return cancelled();
  return std::move(second->second);
}

}  // namespace transcription
}  // namespace orvalquin
