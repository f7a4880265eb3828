#include "speech/cleanup_local_http.hpp"

#include <curl/curl.h>

#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "support/http_status.hpp"

namespace orvalquin::cleanup_local {

namespace {

// A reply beyond this fails the exchange instead of filling memory; a completion
// of a few thousand tokens is far below it.
constexpr std::size_t kMaxReplyBytes = std::size_t{32} << 20;

struct Sink {
  std::string body;
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (sink->body.size() + n > kMaxReplyBytes) {
    sink->too_large = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  sink->body.append(data, n);
  return n;
}

}  // namespace

std::string status_error(int status) { return fmt::format("HTTP status {}", http::status_text(status)); }

struct LoopbackClient::Handle {
  CURL* easy = nullptr;
  curl_slist* get_headers = nullptr;
  curl_slist* post_headers = nullptr;
  std::array<char, CURL_ERROR_SIZE> error{};

  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (get_headers != nullptr) curl_slist_free_all(get_headers);
    if (post_headers != nullptr) curl_slist_free_all(post_headers);
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
};

Result<std::shared_ptr<LoopbackClient>> LoopbackClient::create(std::chrono::milliseconds timeout, std::string api_key) {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("libcurl could not be initialised");
  return std::shared_ptr<LoopbackClient>(new LoopbackClient(timeout, std::move(api_key)));
}

LoopbackClient::LoopbackClient(std::chrono::milliseconds timeout, std::string api_key)
    : timeout_(timeout), api_key_(std::move(api_key)) {}

LoopbackClient::~LoopbackClient() = default;

Result<http::Response> LoopbackClient::get(std::uint16_t port, std::string_view path,
                                           std::optional<std::chrono::milliseconds> timeout) const {
  return perform(port, path, nullptr, timeout);
}

Result<http::Response> LoopbackClient::post_json(std::uint16_t port, std::string_view path, std::string_view body,
                                                 std::optional<std::chrono::milliseconds> timeout) const {
  const std::string owned(body);
  return perform(port, path, &owned, timeout);
}

Result<http::Response> LoopbackClient::perform(std::uint16_t port, std::string_view path, const std::string* body,
                                               std::optional<std::chrono::milliseconds> timeout) const {
  std::unique_ptr<Handle> handle;
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      handle = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!handle) {
    handle = std::make_unique<Handle>();
    handle->easy = curl_easy_init();
    if (handle->easy == nullptr) return fail("cannot create an HTTP transfer");
    // "Expect:" keeps libcurl from waiting for a 100-continue on large bodies.
    const std::string authorization = api_key_.empty() ? std::string() : "Authorization: Bearer " + api_key_;
    bool built = true;
    const auto append = [&](curl_slist*& list, const std::string& header) {
      if (!built || header.empty()) return;
      curl_slist* grown = curl_slist_append(list, header.c_str());
      if (grown == nullptr) built = false;
      list = grown != nullptr ? grown : list;
    };
    append(handle->get_headers, authorization);
    append(handle->post_headers, "Content-Type: application/json");
    append(handle->post_headers, "Expect:");
    append(handle->post_headers, authorization);
    if (!built) return fail("cannot build the request headers");
  }

  const std::string method = body != nullptr ? "POST" : "GET";
  const std::string url = fmt::format("http://127.0.0.1:{}{}", port, path);
  CURL* e = handle->easy;
  Sink sink;
  handle->error[0] = '\0';

  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, handle->error.data());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.value_or(timeout_).count()));
  if (body != nullptr) {
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, handle->post_headers);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body->data());
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, handle->get_headers);
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode code = curl_easy_perform(e);
  // The body pointer must not outlive this call in a handle that goes back to the pool.
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);

  if (code != CURLE_OK) {
    std::string cause = sink.too_large             ? fmt::format("reply larger than {} bytes", kMaxReplyBytes)
                        : handle->error[0] != '\0' ? std::string(handle->error.data())
                                                   : std::string(curl_easy_strerror(code));
    // A failed transfer may leave its connection in any state; its handle goes.
    return fail(Error(std::move(cause)).context(fmt::format("error sending request {} {}", method, url)));
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);

  {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(handle));
  }
  http::Response response;
  response.status = static_cast<int>(status);
  response.body = std::move(sink.body);
  return response;
}

}  // namespace orvalquin::cleanup_local
