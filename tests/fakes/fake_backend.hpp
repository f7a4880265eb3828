#pragma once
// A stand-in for the hosted backend: a small HTTP/1.1 server on 127.0.0.1 that
// records every request it receives, raw, and answers
//   - "/functions/v1/<name>" from a script ("delete-account" and "help-contact"
//     also work without one),
//   - "/auth/v1/…" as the client library's auth client expects (hosted/accounts.hpp),
//   - "/rest/v1/profiles" as its data client expects (hosted/profiles.hpp),
//   - "/auth/confirmed", the page the e-mail and Google sign-in links lead to,
//     which hands its parameters on to the application's deep link,
//   - "/__fake/…", the control interface for tests that cannot call this class
//     (hosted/control.hpp; never recorded).
// Pages of the application's origin and of http://127.0.0.1 / localhost may read
// every reply (CORS, preflights answered).
//
// Scripted replies can be late, stall in the middle of the body or break off, so
// time-outs, hedging and cancellation run over real sockets; FakeReply::usual()
// delays the fake's own answer instead. Unscripted function paths answer 404 with
// a JSON error object.
//
// Scripts are kept per route: a path ("/functions/v1/transcribe"), optionally led
// by a method ("PATCH /rest/v1/profiles") and optionally followed by one query
// parameter ("/auth/v1/token?grant_type=refresh_token", "/auth/v1/logout?scope=global").
// A request takes the next queued reply of the most specific of its routes that has
// one, else the default of the most specific route that has one, else the fake's
// own answer.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/hosted/accounts.hpp"
#include "fakes/hosted/cors.hpp"
#include "fakes/hosted/exchange.hpp"
#include "fakes/hosted/functions.hpp"
#include "fakes/hosted/profiles.hpp"
#include "fakes/loopback_listener.hpp"

namespace orvalquin::testing {

namespace hosted {
class ControlRoutes;
}

struct FakeBackendOptions {
  // Signs and checks every token and API key; empty: a random one.
  std::string jwt_secret;
  // 0: a free port the kernel picks.
  unsigned short port = 0;
  // Page origins allowed beyond the application's own and the loopback http ones.
  std::vector<std::string> allowed_origins;
  // Where the confirmation page sends the browser, with the sign-in's parameters.
  std::string deep_link = "orvalquin://auth";
  // Where e-mail links lead when the client names no address; empty: <url>/auth/confirmed.
  std::string site_url;
  // Every function route refuses requests without a valid access token (see require_token).
  bool require_function_tokens = false;
  // Called (on a server thread) once the control interface has been asked to shut down.
  std::function<void()> on_shutdown_request;
};

class FakeBackend {
 public:
  FakeBackend();  // throws std::runtime_error when it cannot listen
  explicit FakeBackend(FakeBackendOptions options);
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  // "http://127.0.0.1:<port>": the base address, without a trailing slash.
  [[nodiscard]] std::string url() const;
  // The base address of a fake that has shut down: nothing listens there, so connecting is refused.
  [[nodiscard]] static std::string gone_url();
  [[nodiscard]] const FakeBackendOptions& options() const { return options_; }
  // Where e-mail links lead when the client names no address.
  [[nodiscard]] std::string site_url() const;

  // Replies to requests for `route`, one each, in the order queued.
  void enqueue(const std::string& route, FakeReply reply);
  // The reply for `route` once its queue is empty (none: the fake's own answer again).
  void set_default(const std::string& route, std::optional<FakeReply> reply);
  // Forgets the queue and default of `route`, or of every route when it is empty.
  void clear_script(const std::string& route = {});
  // Whether the function at `path` ("/functions/v1/…") refuses requests without a
  // valid access token with 401 before any script is consulted.
  void require_token(const std::string& path, bool required = true);

  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  [[nodiscard]] std::vector<RecordedRequest> requests(std::string_view path) const;
  // Hands over the requests recorded so far and forgets them (long runs keep memory flat).
  std::vector<RecordedRequest> take_requests();
  [[nodiscard]] std::size_t connections() const;

  // Waits until at least `count` requests have arrived; false after `limit`.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;
  // Waits until at least `count` requests for `path` (any path when empty) have arrived,
  // or with `answered` have been answered or abandoned; false after `limit`.
  bool wait_for_requests(std::string_view path, std::size_t count, std::chrono::milliseconds limit,
                         bool answered = false) const;
  // Waits until the `index`th request (from 0) has been abandoned by the client; false after `limit`.
  bool wait_for_abandoned(std::size_t index, std::chrono::milliseconds limit) const;

  // Users, sessions, tokens, e-mails and the settings of the auth side.
  hosted::Accounts& accounts() { return *accounts_; }
  // The rows of the `profiles` table.
  hosted::ProfilesTable& profiles() { return *profiles_; }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  struct Script {
    std::deque<FakeReply> queued;
    std::optional<FakeReply> fallback;
  };

  void accept_loop();
  void serve(int fd, std::size_t connection);
  FakeReply choose_reply(const RecordedRequest& request);
  FakeReply built_in_reply(const RecordedRequest& request);
  void decorate(const RecordedRequest& request, FakeReply& reply) const;
  std::uint64_t record(RecordedRequest request);
  void update(std::uint64_t sequence, const std::function<void(RecordedRequest&)>& change);
  void request_shutdown();

  FakeBackendOptions options_;
  LoopbackListener listener_;
  hosted::CorsPolicy cors_;
  std::unique_ptr<hosted::Accounts> accounts_;
  std::unique_ptr<hosted::ProfilesTable> profiles_;
  std::unique_ptr<hosted::FunctionRoutes> functions_;
  std::unique_ptr<hosted::ControlRoutes> control_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, Script> scripts_;
  std::set<std::string> token_routes_;
  std::vector<RecordedRequest> requests_;
  std::size_t connections_ = 0;
  std::uint64_t sequence_ = 0;
  bool stopping_ = false;

  std::thread acceptor_;
  std::vector<Worker> workers_;  // guarded by mutex_
};

}  // namespace orvalquin::testing
