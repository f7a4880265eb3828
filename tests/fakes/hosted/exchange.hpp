#pragma once
// One HTTP exchange as the fake servers see it: the request as received and
// recorded, the reply as scripted or built, and the text helpers both need.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvalquin::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;
// Decoded name=value pairs of a query string or a URL fragment, in order.
using ParamList = std::vector<std::pair<std::string, std::string>>;

// Keeps the replies that wait for it back until the test lets them go: a reply
// that must still be on its way when the test acts, whatever the scheduler did
// meanwhile, waits for this instead of a delay that is only probably long enough.
class ReplyHold {
 public:
  ReplyHold();  // throws std::system_error when it cannot make its descriptor
  ~ReplyHold();
  ReplyHold(const ReplyHold&) = delete;
  ReplyHold& operator=(const ReplyHold&) = delete;

  // Lets every held reply go, those waiting now and any that comes later.
  void release();
  // Readable once released.
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  HeaderList headers;  // more headers, after Content-Type and Content-Length
  // Silence before the status line.
  std::chrono::milliseconds delay{0};
  // Sends the first half of the body, then waits this long before the rest.
  std::optional<std::chrono::milliseconds> stall_mid_body;
  // Announces the whole body, sends its first half and closes the connection.
  bool close_early = false;
  // Once `delay` has passed, the reply also waits until this is released.
  std::shared_ptr<ReplyHold> hold;
  // Not a reply of its own: after `delay`, the fake answers as it would have
  // without a script (a slow sign-out that still signs out).
  bool built_in = false;

  static FakeReply json(int status, std::string body);
  static FakeReply json_value(int status, const nlohmann::json& body);
  static FakeReply text(int status, std::string body);
  // The fake's own answer, late: use with after().
  static FakeReply usual();
  FakeReply& after(std::chrono::milliseconds wait) {
    delay = wait;
    return *this;
  }
  FakeReply& held(std::shared_ptr<ReplyHold> until_released) {
    hold = std::move(until_released);
    return *this;
  }
  FakeReply& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

struct RecordedPart {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::string data;
};

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string query;   // after the "?", still encoded; empty when there is none
  HeaderList headers;  // in the order received
  std::string body;
  std::vector<RecordedPart> parts;                 // of a multipart/form-data body, in order
  std::uint64_t sequence = 0;                      // the order of arrival, from 1
  std::size_t connection = 0;                      // the accepted connection that carried it, from 1
  std::chrono::steady_clock::time_point received;  // when the whole request had arrived
  // The reply is made (and any change it makes done) and on its way.
  bool answered = false;
  // The client hung up before the whole reply was written.
  bool abandoned = false;
  // From the whole request read to the reply written: the server's own share of an exchange.
  std::chrono::nanoseconds handling{0};

  // The first header of that name, compared without regard to case.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  [[nodiscard]] std::vector<std::string> part_names() const;
  [[nodiscard]] const RecordedPart* part(std::string_view name) const;
  [[nodiscard]] ParamList query_params() const;
  // The first query parameter of that name, decoded.
  [[nodiscard]] std::optional<std::string> query_param(std::string_view name) const;
  // The token of an "Authorization: Bearer <token>" header.
  [[nodiscard]] std::optional<std::string> bearer_token() const;
};

namespace http_text {

bool iequals(std::string_view a, std::string_view b);
// The pieces of `text` between the separators (one empty piece for empty text).
std::vector<std::string_view> split(std::string_view text, std::string_view separator);
std::string lower(std::string_view s);
std::string_view trim(std::string_view s);
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name);
// The value of `key` among the "; key=value" parameters of a header value, unquoted.
std::optional<std::string> header_param(std::string_view value, std::string_view key);
HeaderList parse_header_lines(std::string_view block);
std::vector<RecordedPart> parse_multipart(std::string_view body, std::string_view boundary);

// application/x-www-form-urlencoded: "+" is a blank, %XX a byte; a broken escape stays as written.
ParamList parse_params(std::string_view text);
std::optional<std::string> find_param(const ParamList& params, std::string_view name);
// Percent-encodes everything but the unreserved characters (RFC 3986).
std::string url_encode(std::string_view text);
std::string encode_params(const ParamList& params);
// `url` with `params` added to its query (before any fragment).
std::string with_query(std::string_view url, const ParamList& params);
// `url` with `params` as its fragment, replacing any it had.
std::string with_fragment(std::string_view url, const ParamList& params);

}  // namespace http_text

}  // namespace orvalquin::testing
