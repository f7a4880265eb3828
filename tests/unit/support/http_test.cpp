#include "support/http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/fake_backend.hpp"
#include "fakes/file_server.hpp"
#include "support/http_download.hpp"

namespace orvalquin::http {
namespace {

using namespace std::chrono_literals;
using testing::FakeBackend;
using testing::FakeReply;

// Generous bound for waits on the fake: only reached when something is broken.
constexpr auto kPatience = 10s;

Client make_client(ClientOptions options = {}) {
  auto client = Client::create(options);
  EXPECT_TRUE(client.has_value());
  return std::move(*client);
}

TEST(HttpStatus, ReasonPhrasesComeFromTheFixedTable) {
  const std::pair<int, std::string_view> cases[] = {
      {200, "200 OK"},
      {400, "400 Bad Request"},
      {401, "401 Unauthorized"},
      {429, "429 Too Many Requests"},
      {503, "503 Service Unavailable"},
      {599, "599"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(status_text(status), text) << status;
}

TEST(HttpDecode, CharsetByteOrderMarkAndBrokenBytes) {
  struct Case {
    std::string bytes;
    std::string content_type;
    std::string text;
  };
  const Case cases[] = {
      {"caf\xC3\xA9", "application/json", "caf\xC3\xA9"},
      {"caf\xE9", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9"},
      {"caf\xE9", "text/plain; Charset=\"latin1\"", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "text/plain",
       "a\xEF\xBF\xBD"
       "b"},  // not UTF-8: U+FFFD
      {"a\xFF"
       "b",
       "text/plain; charset=no-such-set",
       "a\xEF\xBF\xBD"
       "b"},                                                         // unknown charset: UTF-8
      {"\xEF\xBB\xBFok", "text/plain; charset=ISO-8859-1", "ok"},    // the BOM wins over the charset
      {std::string("\xFF\xFEo\0k\0", 6), "application/json", "ok"},  // UTF-16LE by its BOM
      {std::string("\xFE\xFF\0o\0k", 6), "", "ok"},                  // UTF-16BE by its BOM
  };
  for (const auto& c : cases) EXPECT_EQ(decode_text(c.bytes, c.content_type), c.text) << c.content_type;
}

TEST(HttpHeaders, TokensFromOutsideMustBeVisibleAscii) {
  EXPECT_EQ(bearer("eyJhbGciOi.J9-_x/+=").value().value, "Bearer eyJhbGciOi.J9-_x/+=");
  EXPECT_TRUE(bearer("abc").value().sensitive);
  const std::string bad_tokens[] = {"abc\r\nX-Evil: 1", "ab c", std::string("ab\0c", 4), "t\x7F",
                                    "caf\xC3\xA9",      "tab\t"};
  for (const auto& bad : bad_tokens) {
    const auto header = bearer(bad);
    ASSERT_FALSE(header.has_value()) << bad;
    EXPECT_EQ(header.error().to_string().find(bad), std::string::npos);
  }
}

TEST(HttpHeaders, ControlCharactersInAValueStopTheRequestBeforeItIsSent) {
  FakeBackend backend;
  const Client client = make_client();
  auto request = Request::post(backend.url() + "/functions/v1/preflight");
  request.header("X-Token", "secret\r\nX-Injected: yes", true).json("{}");
  const auto sent = client.send(request);
  ASSERT_FALSE(sent.has_value());
  EXPECT_NE(sent.error().to_string().find("X-Token"), std::string::npos);
  EXPECT_EQ(sent.error().to_string().find("secret"), std::string::npos);
  EXPECT_TRUE(backend.requests().empty());
}

TEST(HttpClient, SendsJsonWithoutExpectContinueAndReadsTheReply) {
  FakeBackend backend;
  FakeReply reply = FakeReply::json(201, R"({"ok":true})");
  reply.headers.emplace_back("X-Request-Id", "r-1");
  backend.enqueue("/functions/v1/cleanup", reply);
  const Client client = make_client();

  // Large enough that libcurl would otherwise ask for "100 Continue" first.
  const std::string body = "{\"pad\":\"" + std::string(2 << 20, 'x') + "\"}";
  auto request = Request::post(backend.url() + "/functions/v1/cleanup?x=1");
  request.header("Authorization", "Bearer t", true).json(body);
  const auto sent = client.send(request);

  ASSERT_TRUE(sent.has_value()) << sent.error().to_string();
  EXPECT_EQ(sent->status, 201);
  EXPECT_TRUE(sent->success());
  EXPECT_EQ(sent->text(), R"({"ok":true})");
  EXPECT_EQ(sent->header("x-request-id"), "r-1");
  const auto seen = backend.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/functions/v1/cleanup");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer t");
  EXPECT_EQ(seen[0].header("Expect"), std::nullopt);
  EXPECT_EQ(seen[0].body, body);
}

TEST(HttpClient, SendsFormPartsInOrderWithBinaryDataIntact) {
  FakeBackend backend;
  backend.set_default("/upload", FakeReply::json(200, "{}"));
  const Client client = make_client();
  // Bytes that look like a part boundary or a line end must travel untouched.
  const std::string binary = std::string("RIFF\0\0\r\n--x\r\n\xFF\x00", 15) + std::string(100000, '\x7F');
  auto request = Request::post(backend.url() + "/upload");
  request.form({{"model", "m", std::nullopt, std::nullopt},
                {"file", binary, "audio.wav", "audio/wav"},
                {"empty", "", std::nullopt, std::nullopt}});
  ASSERT_TRUE(client.send(request).has_value());

  const auto seen = backend.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].part_names(), (std::vector<std::string>{"model", "file", "empty"}));
  EXPECT_EQ(seen[0].part("model")->data, "m");
  EXPECT_EQ(seen[0].part("model")->content_type, std::nullopt);
  EXPECT_EQ(seen[0].part("model")->filename, std::nullopt);
  EXPECT_EQ(seen[0].part("file")->data, binary);
  EXPECT_EQ(seen[0].part("file")->filename, "audio.wav");
  EXPECT_EQ(seen[0].part("file")->content_type, "audio/wav");
  EXPECT_EQ(seen[0].part("empty")->data, "");
  EXPECT_EQ(seen[0].header("Expect"), std::nullopt);
}

TEST(HttpClient, ConnectionsAreReusedAcrossRequestsAndThreads) {
  FakeBackend backend;
  backend.set_default("/ping", FakeReply::json(200, "{}"));
  const Client client = make_client();
  const auto ping = [&] { return client.send(Request::post(backend.url() + "/ping")).has_value(); };
  ASSERT_TRUE(ping());
  ASSERT_TRUE(std::async(std::launch::async, ping).get());
  ASSERT_TRUE(ping());
  EXPECT_EQ(backend.requests().size(), 3u);
  EXPECT_EQ(backend.connections(), 1u);
}

TEST(HttpClient, ConcurrentSendersEachGetTheirOwnReply) {
  FakeBackend backend;
  constexpr int kThreads = 8;
  constexpr int kEach = 5;
  for (int t = 0; t < kThreads; ++t)
    backend.set_default("/t" + std::to_string(t), FakeReply::text(200, std::to_string(t)));
  const Client client = make_client();
  std::atomic<int> right{0};
  {
    std::vector<std::jthread> senders;
    senders.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      senders.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          const auto sent = client.send(Request::post(backend.url() + "/t" + std::to_string(t)));
          if (sent && sent->body == std::to_string(t)) ++right;
        }
      });
    }
  }
  EXPECT_EQ(right.load(), kThreads * kEach);
}

TEST(HttpClient, FailuresOfTheExchangeAreErrorsWhateverTheStatus) {
  struct Case {
    const char* name;
    FakeReply reply;
    std::optional<std::chrono::milliseconds> timeout;
    std::string expected;  // part of the error message
    FailureKind kind;
  };
  FakeReply late = FakeReply::json(200, "{}").after(5s);
  FakeReply stalls = FakeReply::json(200, std::string(1000, 'x'));
  stalls.stall_mid_body = 5s;
  FakeReply breaks_off = FakeReply::json(500, std::string(1000, 'x'));
  breaks_off.close_early = true;
  const Case cases[] = {
      {"silent server", late, 100ms, "timed out after 100 ms", FailureKind::TimedOut},
      {"stall mid-body", stalls, 100ms, "timed out after 100 ms", FailureKind::TimedOut},
      {"closed mid-body", breaks_off, std::nullopt, "POST ", FailureKind::BadReply},
  };
  for (const auto& c : cases) {
    FakeBackend backend;
    backend.enqueue("/f", c.reply);
    const Client client = make_client();
    auto request = Request::post(backend.url() + "/f");
    request.timeout = c.timeout;
    const auto sent = client.exchange(request);
    ASSERT_FALSE(sent.has_value()) << c.name;
    EXPECT_EQ(sent.error().kind, c.kind) << c.name;
    EXPECT_NE(sent.error().error.to_string().find(c.expected), std::string::npos)
        << c.name << ": " << sent.error().error.to_string();
    // send() reports the same failure, without its kind.
    backend.enqueue("/f", c.reply);
    const auto plain = client.send(request);
    ASSERT_FALSE(plain.has_value()) << c.name;
    EXPECT_NE(plain.error().to_string().find(c.expected), std::string::npos) << c.name;
  }
}

TEST(HttpClient, UnreachableOrInvalidAddressesFail) {
  const Client client = make_client();
  const struct {
    std::string url;
    FailureKind kind;
  } cases[] = {
      {FakeBackend::gone_url() + "/x", FailureKind::Unreachable},
      {"not a url", FailureKind::Other},
      {"ftp://127.0.0.1/x", FailureKind::Other},
  };
  for (const auto& [url, kind] : cases) {
    const auto sent = client.exchange(Request::post(url));
    ASSERT_FALSE(sent.has_value()) << url;
    EXPECT_EQ(sent.error().kind, kind) << url << ": " << sent.error().error.to_string();
    EXPECT_FALSE(sent.error().error.to_string().empty());
  }
}

TEST(HttpClient, AnOversizedReplyIsRefused) {
  FakeBackend backend;
  backend.enqueue("/big", FakeReply::text(200, std::string(4096, 'x')));
  ClientOptions options;
  options.max_reply_bytes = 1024;
  const auto sent = make_client(options).exchange(Request::post(backend.url() + "/big"));
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().kind, FailureKind::BadReply);
  EXPECT_NE(sent.error().error.to_string().find("larger than 1024 bytes"), std::string::npos);
}

// A redirect may never take a download from https back to plain http, where
// anyone on the path could answer in the server's name.
TEST(HttpDownload, ARedirectMayNotLeaveHttps) {
  const struct {
    std::string_view from;
    std::string_view location;
    bool leaves;
  } cases[] = {
      {"https://a.example/f", "http://b.example/f", true},
      {"HTTPS://a.example/f", "HTTP://a.example/f", true},
      {"https://a.example/f", "ftp://a.example/f", true},
      {"https://a.example/f", "https://b.example/f", false},
      {"https://a.example/f", "/elsewhere/f", false},   // relative: same scheme
      {"https://a.example/f", "//b.example/f", false},  // scheme-relative
      {"https://a.example/f", "g:h/with:colon", true},  // a scheme of its own
      {"https://a.example/f", "./x:y", false},          // a path, not a scheme
      {"http://127.0.0.1:8/f", "http://127.0.0.1:9/f", false},
      {"http://127.0.0.1:8/f", "https://a.example/f", false},
  };
  for (const auto& [from, location, leaves] : cases)
    EXPECT_EQ(http::leaves_https(from, location), leaves) << from << " -> " << location;
}

TEST(HttpDownload, ABodyPastTheCeilingEndsTheTransfer) {
  testing::FileServer server;
  testing::FileReply reply = testing::FileReply::file(std::string(10'000, 'x'));
  reply.announce_length = false;
  reply.piece_size = 1000;
  server.serve("/big", reply);
  auto download = http::Download::start(server.url("/big"), {.max_body_bytes = 2500});
  ASSERT_TRUE(download.has_value());
  ASSERT_EQ(download->wait_head({}), http::HeadWait::Ready);
  std::size_t received = 0;
  Result<http::Piece> piece;
  while ((piece = download->next({})) && piece->kind == http::Piece::Kind::Data) received += piece->data.size();
  ASSERT_FALSE(piece.has_value());
  EXPECT_EQ(piece.error().message(), "the body grew past 2500 bytes");
  EXPECT_TRUE(download->over_ceiling());
  EXPECT_LE(received, 2500u);
}

TEST(HttpCancel, AStopRequestAbandonsAWaitingExchange) {
  FakeBackend backend;
  backend.enqueue("/slow", FakeReply::json(200, "{}").after(60s));
  const Client client = make_client();
  std::stop_source stop;
  auto pending = std::async(std::launch::async,
                            [&] { return client.exchange(Request::post(backend.url() + "/slow"), stop.get_token()); });
  ASSERT_TRUE(backend.wait_for_requests(1, kPatience));
  stop.request_stop();
  const auto sent = pending.get();
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().kind, FailureKind::Cancelled);
  EXPECT_NE(sent.error().error.to_string().find("cancelled"), std::string::npos);
  EXPECT_TRUE(backend.wait_for_abandoned(0, kPatience));  // the connection was dropped, not left waiting
}

// A peer that accepts and never reads: an upload to it blocks once the socket buffers are full.
class BlackHole {
 public:
  BlackHole() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ::listen(fd_, 4);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~BlackHole() {
    if (peer_ >= 0) ::close(peer_);
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/upload"; }
  bool accept_peer() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return false;
    peer_ = ::accept(fd_, nullptr, nullptr);
    return peer_ >= 0;
  }
  // Drains what was sent; true once the client has closed the connection.
  bool drained_to_close() {
    char buffer[1 << 16];
    for (;;) {
      pollfd p{peer_, POLLIN, 0};
      if (::poll(&p, 1, 10000) != 1) return false;
      const auto got = ::recv(peer_, buffer, sizeof buffer, 0);
      if (got <= 0) return true;
    }
  }

 private:
  int fd_ = -1;
  int peer_ = -1;
  unsigned short port_ = 0;
};

TEST(HttpCancel, AStopRequestEndsAnUploadMidway) {
  BlackHole hole;
  const Client client = make_client();
  std::stop_source stop;
  auto request = Request::post(hole.url());
  request.form({{"file", std::string(64 << 20, 'a'), "audio.wav", "audio/wav"}});
  auto pending = std::async(std::launch::async, [&] { return client.send(request, stop.get_token()); });
  ASSERT_TRUE(hole.accept_peer());
  stop.request_stop();
  const auto sent = pending.get();
  ASSERT_FALSE(sent.has_value());
  EXPECT_NE(sent.error().to_string().find("cancelled"), std::string::npos);
  EXPECT_TRUE(hole.drained_to_close());  // far less than 64 MiB went out before the connection closed
}

TEST(HttpBatch, WaitsForTheFirstToEndAndAbandonsTheRestWhenDropped) {
  FakeBackend backend;
  backend.enqueue("/slow", FakeReply::json(200, "{}").after(60s));
  backend.enqueue("/fast", FakeReply::json(200, R"({"fast":1})").after(50ms));
  const Client client = make_client();
  {
    Batch batch(client);
    const auto slow = batch.start(Request::post(backend.url() + "/slow"));
    ASSERT_TRUE(backend.wait_for_requests(1, kPatience));
    EXPECT_TRUE(batch.wait(std::chrono::steady_clock::now() + 1ms, {}).empty());  // the deadline passes first
    const auto fast = batch.start(Request::post(backend.url() + "/fast"));
    EXPECT_EQ(batch.wait(std::nullopt, {}), std::vector<Batch::Id>{fast});
    EXPECT_EQ(batch.take(fast)->body, R"({"fast":1})");
    EXPECT_FALSE(batch.take(fast).has_value());  // taken once only
    EXPECT_NE(slow, fast);
  }
  EXPECT_TRUE(backend.wait_for_abandoned(0, kPatience));
}

TEST(HttpBatch, ARequestThatCannotBeBuiltEndsAtOnce) {
  const Client client = make_client();
  Batch batch(client);
  auto request = Request::post("http://127.0.0.1:1/x");
  request.header("Bad Name", "v");
  const auto id = batch.start(request);
  EXPECT_EQ(batch.wait(std::nullopt, {}), std::vector<Batch::Id>{id});
  const auto sent = batch.take(id);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().kind, FailureKind::Other);
  EXPECT_NE(sent.error().error.to_string().find("was not sent"), std::string::npos);
}

}  // namespace
}  // namespace orvalquin::http
