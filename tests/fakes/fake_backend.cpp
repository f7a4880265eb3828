/*
 * Runs the fake's HTTP/1.1 server with blocking sockets: one thread accepts connections, and each
 * connection gets a worker thread that loops over its requests in serve(). A request is read and
 * parsed, given a reply from the scripts, recorded, delayed or held if the reply says so, then
 * answered by the script or by the built-in handlers. Scripts, recorded requests and the worker
 * list are shared between threads under mutex_, and changed_ tells waiting tests about new or
 * altered records. Blocking waits on sockets also poll the listener's wake descriptor, which is
 * how the destructor gets every thread to return before it joins them.
 */
#include "fakes/fake_backend.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "fakes/hosted/confirmation_page.hpp"
#include "fakes/hosted/control.hpp"
#include "fakes/hosted/crypto.hpp"
#include "support/http_status.hpp"

namespace orvalquin::testing {
namespace {

using Clock = std::chrono::steady_clock;
using http_text::iequals;

constexpr std::string_view kApiVersionHeader = "X-Supabase-Api-Version";

// A size written in `base` digits, the whole text; nothing for anything else.
std::optional<std::size_t> parse_size(std::string_view text, int base) {
  // Anything after a semicolon is dropped, so the chunk size line "1a;name=x" read in base 16
  // gives 26. The end check refuses trailing characters such as those in "12abc" in base 10, and a
  // number too large for size_t is refused through the error code.
  text = http_text::trim(text);
  if (const auto semicolon = text.find(';'); semicolon != std::string_view::npos) text = text.substr(0, semicolon);
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Elapsed means go on with the reply; after a hold it also stands for the hold having been
// released. The other two mean that the connection is to be given up.
enum class Wait { Elapsed, PeerClosed, Shutdown };

// Lets `span` pass on a connection, then with a hold (its descriptor, or -1)
// waits until it is released, all the while watching for the client hanging up
// and for shutdown.
Wait linger(int fd, int wake, std::chrono::milliseconds span, int hold = -1) {
  // A fixed end time lets the loop start over after a signal or an early wake-up without
  // lengthening the span.
  const auto until = Clock::now() + span;
  // Turned off once the client has sent more data. That data stays unread, so poll would otherwise
  // report the socket at once on every turn and the loop would spin.
  bool watch_peer = true;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    const bool elapsed = left.count() <= 0;
    if (elapsed && hold < 0) return Wait::Elapsed;
    // poll skips negative descriptors, so the hold is not looked at until the span has passed. A
    // hold released early therefore never shortens the delay.
    pollfd fds[3] = {{wake, POLLIN, 0}, {elapsed ? hold : -1, POLLIN, 0}, {fd, POLLIN, 0}};
    // The cast above cuts off fractions: with 5.7 ms left it gives 5, and waiting 6 makes sure the
    // span is really over. Once only the hold is left there is no time limit.
    const int n = ::poll(fds, watch_peer ? 3 : 2, elapsed ? -1 : static_cast<int>(left.count()) + 1);
    if (n < 0 && errno != EINTR) return Wait::Shutdown;
    if (n <= 0) continue;
    if (fds[0].revents != 0) return Wait::Shutdown;
    if (fds[1].revents != 0) return Wait::Elapsed;
    if (watch_peer && fds[2].revents != 0) {
      char probe = 0;
      // Peeking leaves the byte in the socket for Reader. A result of 0 means the client has
      // closed its end, while EAGAIN or EINTR says nothing about it, so the wait goes on.
      const auto got = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return Wait::PeerClosed;
      watch_peer = false;  // data from a client that pipelines: nothing to learn until we read it
    }
  }
}

// Buffered reading from one connection that gives up on shutdown or end of stream.
class Reader {
 public:
  Reader(int fd, int wake) : fd_(fd), wake_(wake) {}

  // Adds whatever one recv delivers to buffer_, waiting without a time limit. False covers
  // shutdown, end of stream and socket errors alike; callers treat them all as the end of the
  // connection.
  bool fill() {
    for (;;) {
      pollfd fds[2] = {{wake_, POLLIN, 0}, {fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      // Checked before the socket, so a client that keeps sending cannot hold up shutdown.
      if (fds[0].revents != 0) return false;
      char chunk[64 * 1024];
      const auto got = ::recv(fd_, chunk, sizeof chunk, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(got));
      return true;
    }
  }

  // Everything up to `delimiter`, which is consumed.
  std::optional<std::string> until(std::string_view delimiter) {
    // The whole buffer is searched again after every fill, so a delimiter split between two reads
    // is still found.
    for (;;) {
      if (const auto at = buffer_.find(delimiter); at != std::string::npos) {
        std::string out = buffer_.substr(0, at);
        buffer_.erase(0, at + delimiter.size());
        return out;
      }
      if (!fill()) return std::nullopt;
    }
  }

  // Takes bytes left over from an earlier read first and touches the socket only if they are too
  // few. If the stream ends early nothing is consumed, and a count of 0 returns an empty string
  // without waiting.
  std::optional<std::string> exactly(std::size_t count) {
    while (buffer_.size() < count)
      if (!fill()) return std::nullopt;
    std::string out = buffer_.substr(0, count);
    buffer_.erase(0, count);
    return out;
  }

 private:
  int fd_;
  int wake_;
  // Holds bytes received beyond what was asked for, such as the start of the body after the head,
  // or the next request of a client that pipelines.
  std::string buffer_;
};

// Joins the chunks into one body: "5\r\nhello\r\n0\r\n\r\n" gives "hello". Trailer lines are read
// and dropped, so that the next request starts at the right byte.
std::optional<std::string> read_chunked(Reader& in) {
  std::string body;
  for (;;) {
    const auto size_line = in.until("\r\n");
    if (!size_line) return std::nullopt;
    const auto size = parse_size(*size_line, 16);
    if (!size) return std::nullopt;
    if (*size == 0) {
      while (true) {  // trailers end with an empty line
        const auto trailer = in.until("\r\n");
        if (!trailer) return std::nullopt;
        if (trailer->empty()) return body;
      }
    }
    // The two extra bytes are the line break that ends a chunk's data; they are consumed here but
    // not appended to the body.
    const auto chunk = in.exactly(*size + 2);
    if (!chunk) return std::nullopt;
    body.append(*chunk, 0, *size);
  }
}

// The routes a request may be scripted under, most specific first.
std::vector<std::string> routes_of(const RecordedRequest& request) {
  // For "GET /p?a=1" the order is "GET /p?a=1", "GET /p", "/p?a=1", "/p": naming the method counts
  // for more than naming a parameter. With several parameters, each gives a route of its own; they
  // are never combined.
  std::vector<std::string> routes;
  const auto params = request.query_params();
  for (const std::string& prefix : {request.method + " ", std::string()}) {
    for (const auto& [key, value] : params)
      routes.push_back(fmt::format("{}{}?{}={}", prefix, request.path, key, value));
    routes.push_back(prefix + request.path);
  }
  return routes;
}

// Expects the head without its closing empty line, which Reader::until has consumed. "GET /a?x=1
// HTTP/1.1" gives the path "/a" and the query "x=1"; false means the request line lacks its two
// spaces.
bool parse_request_head(const std::string& head, RecordedRequest& request) {
  // Without header lines find returns npos, and the minimum turns that into the end of the head.
  const auto line_end = std::min(head.find("\r\n"), head.size());
  const std::string_view request_line(head.data(), line_end);
  const auto space1 = request_line.find(' ');
  const auto space2 = request_line.find(' ', space1 == std::string_view::npos ? space1 : space1 + 1);
  if (space1 == std::string_view::npos || space2 == std::string_view::npos) return false;
  request.method = std::string(request_line.substr(0, space1));
  const auto target = request_line.substr(space1 + 1, space2 - space1 - 1);
  const auto question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
  // The minimum keeps substr from throwing when the head is a request line alone, where line_end +
  // 2 lies past the end.
  request.headers = http_text::parse_header_lines(std::string_view(head).substr(std::min(line_end + 2, head.size())));
  return true;
}

std::string reply_head(const FakeReply& reply) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, http::reason_phrase(reply.status));
  // A reply without content says nothing about a body it cannot have.
  const bool bodiless = reply.status == 204 || reply.status == 304;
  if (!reply.content_type.empty() && !bodiless) out += fmt::format("Content-Type: {}\r\n", reply.content_type);
  // Always the size of the full body, even when serve() sends half of it or, for HEAD, none. This
  // is how a client can tell that a stalled or broken-off reply is incomplete.
  if (!bodiless) out += fmt::format("Content-Length: {}\r\n", reply.body.size());
  for (const auto& [key, value] : reply.headers) out += fmt::format("{}: {}\r\n", key, value);
  out += "\r\n";
  return out;
}

}  // namespace

FakeBackend::FakeBackend() : FakeBackend(FakeBackendOptions{}) {}

FakeBackend::FakeBackend(FakeBackendOptions options)
    : options_(std::move(options)), listener_("fake backend", options_.port), cors_(options_.allowed_origins) {
  // Stored back into options_, so options() shows the secret in use even when it was generated. It
  // has to be set before Accounts is built from it.
  if (options_.jwt_secret.empty()) options_.jwt_secret = hosted::random_token(40);
  const std::string base = url();
  accounts_ = std::make_unique<hosted::Accounts>(options_.jwt_secret, base, site_url());
  profiles_ = std::make_unique<hosted::ProfilesTable>(*accounts_);
  functions_ = std::make_unique<hosted::FunctionRoutes>(*accounts_, *profiles_);
  control_ = std::make_unique<hosted::ControlRoutes>(*this);
  // Started last, because a connection may arrive at once and its worker uses all the objects
  // created above.
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeBackend::~FakeBackend() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a waiter cannot check the flag, miss the change and then sleep
    // through the notification.
    stopping_ = true;  // ends the control interface's waits
  }
  changed_.notify_all();
  listener_.wake();  // stays readable: wakes every wait on a socket
  // Joined before the workers are collected: after this no new worker can be added to the list.
  acceptor_.join();
  // The list is moved out so that the joins happen without the mutex. Workers may still need it in
  // record() or update(), and holding it here would deadlock.
  std::vector<Worker> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.thread.join();
}

std::string FakeBackend::url() const { return fmt::format("http://127.0.0.1:{}", listener_.port()); }

std::string FakeBackend::gone_url() {
  const FakeBackend gone;
  return gone.url();
}

std::string FakeBackend::site_url() const {
  return options_.site_url.empty() ? url() + std::string(hosted::kConfirmationPath) : options_.site_url;
}

void FakeBackend::enqueue(const std::string& route, FakeReply reply) {
  std::lock_guard lock(mutex_);
  scripts_[route].queued.push_back(std::move(reply));
}

void FakeBackend::set_default(const std::string& route, std::optional<FakeReply> reply) {
  std::lock_guard lock(mutex_);
  scripts_[route].fallback = std::move(reply);
}

void FakeBackend::clear_script(const std::string& route) {
  std::lock_guard lock(mutex_);
  if (route.empty())
    scripts_.clear();
  else
    scripts_.erase(route);
}

void FakeBackend::require_token(const std::string& path, bool required) {
  std::lock_guard lock(mutex_);
  if (required)
    token_routes_.insert(path);
  else
    token_routes_.erase(path);
}

std::vector<RecordedRequest> FakeBackend::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> FakeBackend::requests(std::string_view path) const {
  // requests() returns a copy, so moving elements out of it leaves the recorded list as it was.
  std::vector<RecordedRequest> out;
  for (auto& r : requests())
    if (r.path == path) out.push_back(std::move(r));
  return out;
}

std::vector<RecordedRequest> FakeBackend::take_requests() {
  std::lock_guard lock(mutex_);
  // sequence_ keeps counting, so a later update() for a request handed over here finds nothing
  // instead of changing a newer one.
  return std::exchange(requests_, {});
}

std::size_t FakeBackend::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool FakeBackend::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Shutdown ends the wait early, and the count is then checked again so that this case reports
  // false unless enough requests had arrived. Requests already handed over by take_requests() no
  // longer count.
  return changed_.wait_for(lock, limit, [&] { return stopping_ || requests_.size() >= count; }) &&
         requests_.size() >= count;
}

bool FakeBackend::wait_for_requests(std::string_view path, std::size_t count, std::chrono::milliseconds limit,
                                    bool answered) const {
  // With `answered`, an abandoned request counts too, so a test is not left waiting for a reply
  // that the client gave up on.
  const auto enough = [&] {
    return static_cast<std::size_t>(std::count_if(requests_.begin(), requests_.end(), [&](const RecordedRequest& r) {
             return (path.empty() || r.path == path) && (!answered || r.answered || r.abandoned);
           })) >= count;
  };
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return stopping_ || enough(); }) && enough();
}

bool FakeBackend::wait_for_abandoned(std::size_t index, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The index refers to the list as it stands, so take_requests() makes counting start from 0
  // again.
  return changed_.wait_for(lock, limit, [&] { return index < requests_.size() && requests_[index].abandoned; });
}

void FakeBackend::accept_loop() {
  while (const auto accepted = listener_.accept_next()) {
    const int fd = *accepted;
    std::lock_guard lock(mutex_);
    // Threads of connections that have ended are joined here, so a long run does not pile them up.
    std::erase_if(workers_, [](Worker& w) {
      // Only workers that have finished serving may be joined here. One still running could be
      // waiting for the mutex this loop holds, and joining it would deadlock.
      if (!w.done->load()) return false;
      w.thread.join();
      return true;
    });
    const std::size_t connection = ++connections_;
    // Shared by the thread and its Worker entry, since entries move when the vector grows or is
    // pruned and the thread needs a flag that stays in place.
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([this, fd, connection, done] {
                          serve(fd, connection);
                          ::close(fd);
                          done->store(true);
                        }),
                        done});
  }
}

FakeReply FakeBackend::choose_reply(const RecordedRequest& request) {
  // Preflights are answered before any script is looked at, so they never use up a queued reply,
  // though serve() still records them.
  if (hosted::CorsPolicy::is_preflight(request)) return cors_.preflight(request);
  bool needs_token = false;
  {
    std::lock_guard lock(mutex_);
    needs_token = request.path.starts_with(hosted::kFunctionsPrefix) &&
                  (options_.require_function_tokens || token_routes_.contains(request.path));
  }
  // A refusal comes before the scripts, so the queued replies stay in place for the next request
  // with a valid token.
  if (needs_token)
    if (auto refused = functions_->refuse_without_token(request)) return *refused;

  const auto routes = routes_of(request);
  std::lock_guard lock(mutex_);
  // Queues are searched over all routes before any default is considered: a reply queued for "/p"
  // wins over a default set for "GET /p".
  for (const auto& route : routes) {
    if (auto s = scripts_.find(route); s != scripts_.end() && !s->second.queued.empty()) {
      FakeReply reply = std::move(s->second.queued.front());
      s->second.queued.pop_front();
      return reply;
    }
  }
  for (const auto& route : routes)
    if (auto s = scripts_.find(route); s != scripts_.end() && s->second.fallback) return *s->second.fallback;
  return FakeReply::usual();
}

FakeReply FakeBackend::built_in_reply(const RecordedRequest& request) {
  const std::string& path = request.path;
  if (path.starts_with("/auth/v1/")) {
    if (!hosted::Accounts::is_open_route(path))
      if (auto refused = accounts_->refuse_without_api_key(request)) return *refused;
    return accounts_->handle(request);
  }
  if (path.starts_with("/rest/v1/")) {
    if (auto refused = accounts_->refuse_without_api_key(request)) return *refused;
    return profiles_->handle(request);
  }
  // The function routes may have no answer for a path; it then falls through to the 404 at the
  // end.
  if (path.starts_with(hosted::kFunctionsPrefix))
    if (auto reply = functions_->handle(request)) return *reply;
  if (path == hosted::kConfirmationPath) return hosted::confirmation_page(request, options_.deep_link);
  return FakeReply::json(404, R"({"error":{"code":"not_found","message":"no such function"}})");
}

void FakeBackend::decorate(const RecordedRequest& request, FakeReply& reply) const {
  // Applied to scripted and built-in replies alike, so a script need not spell out the CORS
  // headers.
  cors_.decorate(request, reply);
  // The auth client reads an error's code from the body only when the reply names the API version it asked for.
  if (request.path.starts_with("/auth/v1/") && reply.status >= 400 && request.header(kApiVersionHeader) &&
      !http_text::find_header(reply.headers, kApiVersionHeader)) {
    reply.header(std::string(kApiVersionHeader), "2024-01-01");
  }
}

// Stores a copy and returns its number. serve() keeps that number, not a pointer or index, because
// the vector can grow or be emptied while the reply is still pending.
std::uint64_t FakeBackend::record(RecordedRequest request) {
  std::lock_guard lock(mutex_);
  request.sequence = ++sequence_;
  requests_.push_back(std::move(request));
  changed_.notify_all();
  return sequence_;
}

void FakeBackend::update(std::uint64_t sequence, const std::function<void(RecordedRequest&)>& change) {
  std::lock_guard lock(mutex_);
  // Searched from the back, as the request being answered is usually among the latest.
  const auto it = std::find_if(requests_.rbegin(), requests_.rend(),
                               [&](const RecordedRequest& r) { return r.sequence == sequence; });
  if (it == requests_.rend()) return;  // handed over by take_requests meanwhile
  // Runs with the mutex held, so `change` must not call back into methods that lock it.
  change(*it);
  changed_.notify_all();
}

void FakeBackend::request_shutdown() {
  // Runs on the worker's own thread. The callback must not destroy this object there, because the
  // destructor joins that same thread; it should signal another thread instead.
  if (options_.on_shutdown_request) options_.on_shutdown_request();
}

void FakeBackend::serve(int fd, std::size_t connection) {
  // Lives as long as the connection, so bytes read past one request are still there for the next.
  Reader in(fd, listener_.wake_fd());
  for (;;) {
    const auto head = in.until("\r\n\r\n");
    if (!head) return;
    RecordedRequest request;
    request.connection = connection;
    if (!parse_request_head(*head, request)) return;

    // Such a client holds back its body until it gets this interim reply, so it has to go out
    // before the body is read.
    if (iequals(request.header("Expect").value_or(""), "100-continue") &&
        !send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
      return;
    // Starts as an empty string because a request with neither header simply has no body; nullopt
    // is kept for a body that could not be read.
    std::optional<std::string> body = std::string();
    if (iequals(request.header("Transfer-Encoding").value_or(""), "chunked")) {
      body = read_chunked(in);
    } else if (const auto length = request.header("Content-Length")) {
      const auto size = parse_size(*length, 10);
      if (!size) return;
      body = in.exactly(*size);
    }
    if (!body) return;
    request.body = std::move(*body);
    const auto started = Clock::now();  // from here on the time is the server's own
    request.received = started;
    const auto content_type = request.header("Content-Type").value_or("");
    if (content_type.starts_with("multipart/form-data"))
      request.parts =
          http_text::parse_multipart(request.body, http_text::header_param(content_type, "boundary").value_or(""));
    const bool close_after = iequals(request.header("Connection").value_or(""), "close");

    if (request.path.starts_with(hosted::kControlPrefix)) {
      // The control interface is the tests' own: answered at once and never recorded.
      const auto outcome = control_->handle(request);
      FakeReply reply = outcome.reply;
      // Sent before the shutdown is requested, so that the caller gets its answer first.
      if (!send_all(fd, reply_head(reply) + reply.body)) return;
      if (outcome.shut_down) request_shutdown();
      if (close_after) return;
      continue;
    }

    FakeReply reply = choose_reply(request);
    // Recorded after the reply is chosen but before any delay or hold. A test can thus wait for
    // the request to arrive and then release the hold, while a reply it queues at that point goes
    // to a later request.
    const std::uint64_t sequence = record(request);
    const auto hung_up = [&] { update(sequence, [](RecordedRequest& r) { r.abandoned = true; }); };

    if (reply.delay.count() > 0 || reply.hold) {
      const Wait w = linger(fd, listener_.wake_fd(), reply.delay, reply.hold ? reply.hold->fd() : -1);
      if (w == Wait::PeerClosed) hung_up();
      // After a hang-up or shutdown the request stays unanswered, and the built-in handlers below
      // never see it.
      if (w != Wait::Elapsed) return;
    }
    if (reply.built_in) {
      // Made only after the delay, so changes to accounts or profiles also happen late. The stall
      // and early close asked for by the script are carried over to the new reply.
      FakeReply own = built_in_reply(request);
      own.stall_mid_body = reply.stall_mid_body;
      own.close_early = reply.close_early;
      reply = std::move(own);
    }
    decorate(request, reply);
    std::string out = reply_head(reply);
    // A view into reply.body, which must stay unchanged until the second half has been sent below.
    const std::string_view body_out = request.method == "HEAD" ? std::string_view() : std::string_view(reply.body);
    const bool split = reply.close_early || reply.stall_mid_body;
    // A body of 11 bytes is split into 5 now and 6 after the stall.
    const auto half = split ? body_out.size() / 2 : body_out.size();
    out.append(body_out.substr(0, half));
    // Noted before the reply leaves: the client may read it before this thread runs again.
    const auto handling = Clock::now() - started;
    update(sequence, [&](RecordedRequest& r) {
      r.handling = handling;
      r.answered = true;
    });
    // The request was marked answered just above, so after a failed send it carries both marks.
    if (!send_all(fd, out)) return hung_up();
    if (!split) {
      if (close_after) return;
      continue;
    }
    // Ends the connection after the first half; when a stall is set as well, the early close wins.
    if (reply.close_early) return;
    const Wait w = linger(fd, listener_.wake_fd(), *reply.stall_mid_body);
    if (w == Wait::PeerClosed) hung_up();
    if (w != Wait::Elapsed) return;
    if (!send_all(fd, body_out.substr(half))) return hung_up();
    if (close_after) return;
  }
}

}  // namespace orvalquin::testing
