#pragma once
// A streamed GET for large files, over libcurl: the head of the final reply first,
// then the body piece by piece, so that a caller writes it to disk as it arrives
// and memory stays flat whatever the size.
//
// The transfer runs on the caller's thread with a connection of its own (not the
// shared client's cache). Redirects are followed (http and https only), but never
// from https back to plain http, which would hand the rest of the transfer to
// anyone on the path. A body past the caller's ceiling ends the transfer. There is
// no overall time-out: a download may take as long as it needs, but a connection
// that goes silent for `stall_timeout` ends it, and every wait asks the caller's
// `interrupted` predicate a few times a second, so a cancel request is noticed
// even while nothing arrives.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace orvalquin::http {

struct DownloadOptions {
  // Silence for this long, before the head or within the body, ends the transfer.
  std::chrono::milliseconds stall_timeout{60'000};
  // How long one wait lasts before `interrupted` is asked again.
  std::chrono::milliseconds wait_slice{100};
  long max_redirects = 10;
  // Speak HTTPS only, to the first server and after every redirect.
  bool https_only = false;
  // A body that grows past this many bytes ends the transfer, so a server that
  // sends more than it should cannot fill the disk. None: no ceiling.
  std::optional<std::uint64_t> max_body_bytes{};
};

// The scheme of an absolute URL, lower-cased; none for a relative reference.
std::optional<std::string> url_scheme(std::string_view url);

// Whether a redirect from `from` to `location` (absolute or relative, as a
// Location header gives it) would leave https for another scheme.
bool leaves_https(std::string_view from, std::string_view location);

// Asked during every wait; true ends the wait with Interrupted.
using InterruptCheck = std::function<bool()>;

enum class HeadWait : std::uint8_t { Ready, Interrupted };

struct Piece {
  enum class Kind : std::uint8_t { Data, End, Interrupted };
  Kind kind = Kind::End;
  std::string data;  // Data only: never empty
};

class Download {
 public:
  // Prepares the GET for `url`; nothing is sent before `wait_head`.
  // Fails only when the transfer cannot be set up.
  static Result<Download> start(const std::string& url, DownloadOptions options = {});

  Download(Download&&) noexcept;
  Download& operator=(Download&&) noexcept;
  ~Download();

  // Connects, sends the request and waits for the head of the final reply (after
  // any redirects). Fails when no head arrives: a connection, TLS or redirect
  // failure, or silence beyond the stall limit.
  Result<HeadWait> wait_head(const InterruptCheck& interrupted);

  // Of the final reply; valid once wait_head was Ready.
  [[nodiscard]] int status() const;
  // The body length the reply announces; none when it announces none.
  [[nodiscard]] std::optional<std::uint64_t> content_length() const;

  // The next piece of the body, End after the last one. Fails when reading breaks
  // off: the connection closed early, a protocol error, silence beyond the stall
  // limit, or a body past `max_body_bytes` (then over_ceiling() says so).
  Result<Piece> next(const InterruptCheck& interrupted);

  // Whether the body grew past `max_body_bytes`; the pieces handed out before
  // stayed within it.
  [[nodiscard]] bool over_ceiling() const;

  struct Impl;

 private:
  explicit Download(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvalquin::http
