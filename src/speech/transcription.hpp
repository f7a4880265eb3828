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

  static TranscribeError unauthorized() { return TranscribeError(Kind::Unauthorized, std::nullopt); }
  static TranscribeError other(Error cause) { return TranscribeError(Kind::Other, std::move(cause)); }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] bool is_unauthorized() const { return kind_ == Kind::Unauthorized; }
  // What the user sees: "Auth token expired (401)", or the outermost message of the cause.
  [[nodiscard]] std::string display() const;
  // The whole chain, for the log.
  [[nodiscard]] std::string to_string() const;
  [[nodiscard]] const std::optional<Error>& cause() const { return cause_; }

 private:
  TranscribeError(Kind kind, std::optional<Error> cause) : kind_(kind), cause_(std::move(cause)) {}
  Kind kind_;
  std::optional<Error> cause_;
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
