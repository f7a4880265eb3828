/*
 * Sorts the ways a backend exchange can fail into one kind and status, then derives from that pair
 * the retry decision and the sentence shown to the user. An exchange that brought no reply enters
 * through `of`, a reply with an error status through `of_status`. `retryable` and `sentence` read
 * only the stored kind and status.
 */
#include "speech/backend_failure.hpp"

#include <fmt/format.h>

#include "support/http_status.hpp"

namespace orvalquin {
namespace {

constexpr int kUnauthorized = 401;
constexpr int kRequestTimeout = 408;
constexpr int kTooManyRequests = 429;

// Both ends count: 500 and 599 are server-side, 499 and 600 are not.
bool server_side(int status) { return status >= 500 && status <= 599; }

}  // namespace

BackendFailure BackendFailure::of(http::FailureKind kind) {
  switch (kind) {
    case http::FailureKind::Unreachable:
      return {Kind::Unreachable};
    case http::FailureKind::TimedOut:
      return {Kind::TimedOut};
    case http::FailureKind::BadReply:
      return {Kind::BadReply};
    case http::FailureKind::Cancelled:
      return {Kind::Cancelled};
    case http::FailureKind::Other:
      break;
  }
  // Reached for Other and for a value outside the enumeration; `status` stays 0.
  return {Kind::NotSent};
}

// The status is not checked for being an error, so a 200 would become ServerFailed: test for
// success first. 401 gives SignedOut, 403 gives ServerFailed.
BackendFailure BackendFailure::of_status(int status) {
  return {status == kUnauthorized ? Kind::SignedOut : Kind::ServerFailed, status};
}

bool BackendFailure::retryable() const {
  switch (kind) {
    case Kind::Unreachable:
    case Kind::TimedOut:
    case Kind::BadReply:
      return true;
    case Kind::ServerFailed:
      // 503, 429 and 408 give true, 404 gives false.
      return server_side(status) || status == kTooManyRequests || status == kRequestTimeout;
    case Kind::SignedOut:
    case Kind::NotSent:
    case Kind::Cancelled:
      break;
  }
  return false;
}

std::string BackendFailure::sentence() const {
  switch (kind) {
    case Kind::Unreachable:
      return "Can't reach the server. Check your internet connection.";
    case Kind::TimedOut:
      return "The server took too long to answer. Try again.";
    case Kind::ServerFailed:
      if (status == kTooManyRequests)
        return fmt::format("The server is busy ({}). Try again in a moment.", http::status_text(status));
      if (server_side(status))
        return fmt::format("The server failed ({}). Try again in a moment.", http::status_text(status));
      return fmt::format("The server refused the request ({}).", http::status_text(status));
    case Kind::SignedOut:
      return "Your session has expired. Sign in again.";
    case Kind::BadReply:
      return "The server's reply could not be read. Try again.";
    case Kind::NotSent:
      return "The request could not be sent to the server.";
    case Kind::Cancelled:
      break;
  }
  return "Cancelled.";
}

}  // namespace orvalquin
