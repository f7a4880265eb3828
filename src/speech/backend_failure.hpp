#pragma once
// Why a call to the hosted backend failed, in the terms a user can act on: the
// server cannot be reached, it failed (with its status), it did not answer in
// time, the session is over, or its reply could not be read. The user reads one
// short sentence for it; the whole chain of causes goes to the log.

#include <cstdint>
#include <string>

#include "support/error.hpp"
#include "support/http.hpp"

namespace orvalquin {

struct BackendFailure {
  enum class Kind : std::uint8_t {
    Unreachable,   // no connection to the server, or it was lost on the way
    TimedOut,      // no whole answer within the request's time limit
    ServerFailed,  // an error status other than 401, kept in `status`
    SignedOut,     // 401: the access token is no longer accepted
    BadReply,      // an answer that could not be read
    NotSent,       // the request could not be made (an invalid address or token), or the client is gone
    Cancelled,     // the caller gave up on it
  };

  Kind kind = Kind::NotSent;
  int status = 0;  // the HTTP status, for ServerFailed and SignedOut

  // The failure of an exchange that brought no reply.
  static BackendFailure of(http::FailureKind kind);
  // A reply whose status is not a success.
  static BackendFailure of_status(int status);

  // Whether sending the same request again may well succeed: the server or the
  // way to it may be back, where a refused request or an ended session would be
  // refused again.
  [[nodiscard]] bool retryable() const;

  // The one short sentence the overlay or a page shows.
  [[nodiscard]] std::string sentence() const;

  // `detail` behind the sentence: what a command or the overlay shows is the
  // sentence, the log carries both.
  [[nodiscard]] Error explain(Error detail) const { return std::move(detail).context(sentence()); }

  friend bool operator==(const BackendFailure&, const BackendFailure&) = default;
};

}  // namespace orvalquin
