#pragma once
// The process's one HTTP client, over libcurl.
//
// A `Client` is a cheap, copyable handle on one I/O thread ("oq-http") that runs
// every exchange in a single libcurl multi handle: all requests share one
// connection cache (idle connections kept 90 s), whichever thread sends them.
// Callers block on their own thread until their exchange ends, and a stop token
// abandons it at once, also in the middle of an upload.
//
// Failures are values: a request that cannot be sent, times out, is cancelled or
// whose reply cannot be read yields an Error (with its `FailureKind` for callers
// that tell a user what happened); any status the server answers with is a
// Response. Header values are checked before sending, and a header marked
// sensitive never appears in a message.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/error.hpp"
#include "support/http_status.hpp"

namespace orvalquin::http {

struct Header {
  std::string name;
  std::string value;
  // A secret such as an access token: its value never appears in a message or a log line.
  bool sensitive = false;
};

// One part of a multipart/form-data body. A part without a file name is a plain
// text field and carries no content type unless one is given.
struct FormPart {
  std::string name;
  std::string data;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
};
using Form = std::vector<FormPart>;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  // No body, raw bytes (the caller names the content type), or a multipart form.
  std::variant<std::monostate, std::string, Form> body;
  // For the whole exchange, from connecting to the last byte of the reply; none: no limit.
  std::optional<std::chrono::milliseconds> timeout;

  static Request post(std::string url);
  Request& header(std::string name, std::string value, bool sensitive = false);
  Request& header(Header h);
  // A JSON body with the JSON content type.
  Request& json(std::string text);
  Request& form(Form parts);
  Request& time_out(std::chrono::milliseconds limit);
};

struct Response {
  int status = 0;
  // The headers of the final reply, in the order received.
  std::vector<Header> headers;
  // The body exactly as received.
  std::string body;

  [[nodiscard]] bool success() const { return status >= 200 && status <= 299; }
  // The first header of that name (compared without regard to case).
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
  // The body as UTF-8 text: see decode_text.
  [[nodiscard]] std::string text() const;
};

// Why an exchange ended without a reply, as far as a user can act on it.
enum class FailureKind : std::uint8_t {
  Unreachable,  // no connection: the name did not resolve, the connection was refused, failed its TLS
                // handshake or was lost before the reply was complete
  TimedOut,     // the request's time limit passed first
  BadReply,     // the server answered with something that is not a readable HTTP reply, or too much of it
  Cancelled,    // the caller gave up on it
  Other,        // the request could not be made at all (an invalid address or header), or the client is gone
};

struct Failure {
  FailureKind kind = FailureKind::Other;
  Error error;  // the whole description, for the log
};

// The outcome of one exchange with the kind of its failure.
using Exchange = std::expected<Response, Failure>;

// Decodes a reply body: a byte-order mark wins, then the `charset` parameter of
// the content type, else UTF-8 (also for a charset nobody knows). Bytes that do
// not decode become U+FFFD.
std::string decode_text(std::string_view bytes, std::string_view content_type);

// Whether every byte is visible ASCII (0x21-0x7E): what a token from outside must
// be before it may stand in a header.
bool is_visible_ascii(std::string_view value) noexcept;

// The parts of an absolute URL that decide where it goes. The scheme comes back in
// lower case; an IPv6 host keeps its brackets ("[::1]").
struct UrlParts {
  std::string scheme;
  std::string host;
};
// Fails for text that is no absolute URL with a host.
Result<UrlParts> parse_url(std::string_view url);

// The sensitive header "Authorization: Bearer <token>". A token that is not
// visible ASCII is refused (without showing it): sent as is, it could end the
// header early or smuggle another one in.
Result<Header> bearer(std::string_view token);

struct ClientOptions {
  // How long an unused connection stays open for reuse.
  std::chrono::seconds idle_timeout{90};
  // libcurl caps its whole connection cache, not each host: with one backend
  // host this is the number of idle connections kept for it.
  long max_idle_connections = 4;
  // A reply body beyond this fails the exchange instead of filling memory.
  std::size_t max_reply_bytes = std::size_t{32} << 20;
};

namespace detail {
class Engine;
struct BatchState;
}  // namespace detail

class Client {
 public:
  static Result<Client> create(ClientOptions options = {});

  // Sends one request and waits for the whole reply. A stop request abandons the
  // exchange and yields an error promptly.
  [[nodiscard]] Result<Response> send(Request request, std::stop_token stop = {}) const;
  // The same, telling why it failed.
  [[nodiscard]] Exchange exchange(Request request, std::stop_token stop = {}) const;

 private:
  friend class Batch;
  explicit Client(std::shared_ptr<detail::Engine> engine) : engine_(std::move(engine)) {}
  std::shared_ptr<detail::Engine> engine_;
};

// Several exchanges run together and awaited on the caller's thread, such as a
// request and its hedge. Use from one thread; destroying it abandons every
// exchange that has not ended.
class Batch {
 public:
  using Id = std::size_t;
  using Deadline = std::chrono::steady_clock::time_point;

  explicit Batch(const Client& client);
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Starts an exchange. A request that cannot even be built has already ended with its error.
  Id start(Request request);
  // Waits until an exchange has ended, `deadline` has passed or `stop` is requested.
  // Returns the ended exchanges not yet taken, in the order started (none on
  // deadline or stop).
  std::vector<Id> wait(std::optional<Deadline> deadline, std::stop_token stop);
  // The outcome of an ended exchange; each may be taken once.
  Exchange take(Id id);
  // Drops an exchange: it is cancelled if still running and its outcome is never read.
  void abandon(Id id);

 private:
  std::vector<Id> ended_locked() const;

  Client client_;
  std::shared_ptr<detail::BatchState> state_;
  std::vector<std::uint64_t> keys_;  // the engine's key of each exchange, 0 when none
  std::vector<std::string> labels_;  // "POST <url>" for messages
};

}  // namespace orvalquin::http
