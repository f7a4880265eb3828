#pragma once
// Cloud transcription through the hosted backend's `transcribe` function, with a
// hedge: when the first request has not settled after a while, an identical second
// one is raced against it and the first success wins.
//
// No state is kept between calls. Refreshing an expired session after
// `Unauthorized` is the caller's business.

#include <chrono>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "speech/backend_failure.hpp"
#include "support/error.hpp"
#include "support/http.hpp"

namespace orvalquin {

// One cloud transcription request, as the pipeline builds it.
struct TranscribeJob {
  std::string wav;  // a whole WAV file, sent as it is
  std::string backend_url;
  std::string auth_token;
  std::vector<std::string> vocabulary;
  std::optional<std::string> language;         // a language code or "auto"
  std::optional<std::string> preflight_token;  // from the preflight call, when it came in time
};

// A transcript, cloud or local.
struct TranscribeResult {
  std::string text;  // trimmed of Unicode white space; may be empty
  std::optional<std::string> detected_language;

  friend bool operator==(const TranscribeResult&, const TranscribeResult&) = default;
};

// Why a transcription failed. Callers tell `Unauthorized` by its kind, never by its text.
class TranscribeError {
 public:
  enum class Kind { Unauthorized, Other };

  static TranscribeError unauthorized() {
    return TranscribeError(Kind::Unauthorized, BackendFailure::of_status(401),
                           Error("the server refused the access token (401 Unauthorized)"));
  }
  // A failure on this machine (local transcription, a cancel): its own words are shown.
  static TranscribeError other(Error cause) { return TranscribeError(Kind::Other, std::nullopt, std::move(cause)); }
  // A failed call to the hosted backend: the user reads the failure's sentence, the log the cause.
  static TranscribeError backend(BackendFailure failure, Error cause) {
    return TranscribeError(Kind::Other, failure, std::move(cause));
  }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] bool is_unauthorized() const { return kind_ == Kind::Unauthorized; }
  // How the hosted backend failed; none for a failure on this machine.
  [[nodiscard]] const std::optional<BackendFailure>& backend_failure() const { return failure_; }
  // What the user sees: the sentence of a backend failure, else the outermost message of the cause.
  [[nodiscard]] std::string display() const;
  // The whole chain, for the log.
  [[nodiscard]] std::string to_string() const { return to_error().to_string(); }
  // As an error: the display text, followed by the cause's chain when that says more.
  [[nodiscard]] Error to_error() const;
  [[nodiscard]] const Error& cause() const { return cause_; }

 private:
  TranscribeError(Kind kind, std::optional<BackendFailure> failure, Error cause)
      : kind_(kind), failure_(failure), cause_(std::move(cause)) {}
  Kind kind_;
  std::optional<BackendFailure> failure_;
  Error cause_;
};

using Transcription = std::expected<TranscribeResult, TranscribeError>;

namespace transcription {

struct Timings {
  // A request without an answer by then gets a duplicate raced against it.
  std::chrono::milliseconds hedge_after{2500};
  // For one whole exchange, from connecting to the end of the reply body.
  std::chrono::milliseconds request_timeout{60000};
};

// Sends one request and reads its reply. The WAV is taken by value: each request owns its copy.
Transcription transcribe(const http::Client& client, std::string wav, std::string_view backend_url,
                         std::string_view auth_token, const std::vector<std::string>& vocabulary,
                         const std::optional<std::string>& language, const std::optional<std::string>& preflight_token,
                         std::stop_token stop = {}, const Timings& timings = {});

// `transcribe` with the hedge. At most two requests are ever in flight; a stop
// request cancels both.
Transcription transcribe_job(const http::Client& client, const TranscribeJob& job, std::stop_token stop = {},
                             const Timings& timings = {});

}  // namespace transcription
}  // namespace orvalquin
