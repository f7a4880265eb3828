#include "support/http_download.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <utility>

#include <curl/curl.h>

namespace orvalquin::http {
namespace {

using SteadyClock = std::chrono::steady_clock;

void ensure_curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::uint64_t> parse_length(std::string_view text) {
  std::uint64_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

// The codes libcurl follows when the reply names a Location.
bool followed_redirect(long code) {
  return code == 300 || code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<std::string> url_scheme(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto scheme_char = [&](char c) {
    return alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  };
  const std::string_view scheme = url.substr(0, colon);
  if (!alpha(scheme.front()) || !std::all_of(scheme.begin(), scheme.end(), scheme_char)) return std::nullopt;
  std::string lowered(scheme);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower_ascii);
  return lowered;
}

bool leaves_https(std::string_view from, std::string_view location) {
  if (url_scheme(from) != "https") return false;
  const auto to = url_scheme(location);
  return to.has_value() && *to != "https";  // a relative reference keeps the scheme
}

namespace {

std::string describe(std::chrono::milliseconds span) {
  if (span.count() % 1000 == 0) return fmt::format("{} s", span.count() / 1000);
  return fmt::format("{} ms", span.count());
}

}  // namespace

struct Download::Impl {
  DownloadOptions options;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};

  bool head_ready = false;
  int status = 0;
  std::optional<std::uint64_t> length;

  std::string buffer;  // body bytes not yet handed out
  std::uint64_t received = 0;
  bool over_ceiling = false;
  // Why this side ended the transfer; preferred over libcurl's own account of it.
  std::string refusal;
  bool added = false;
  bool done = false;
  bool failure_reported = false;
  CURLcode result = CURLE_OK;
  SteadyClock::time_point last_activity = SteadyClock::now();

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (multi != nullptr && easy != nullptr && added) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  // False ends the transfer.
  bool on_header_line(std::string_view line) {
    last_activity = SteadyClock::now();
    if (head_ready || (line != "\r\n" && line != "\n")) return true;  // trailers, or a head still arriving
    return end_of_head();
  }

  // A header of the reply whose head has just ended (libcurl keeps them per hop).
  const curl_header* reply_header(const char* name) const {
    curl_header* header = nullptr;
    if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK) return nullptr;
    return header;
  }

  bool end_of_head() {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200) return true;  // an interim reply
    if (const curl_header* location = reply_header("Location"); followed_redirect(code) && location != nullptr) {
      const char* current = nullptr;
      curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current);
      if (current != nullptr && leaves_https(current, location->value)) {
        refusal = fmt::format("refused a redirect from https to {}", location->value);
        return false;
      }
      return true;  // libcurl goes on to the next hop
    }
    head_ready = true;
    status = static_cast<int>(code);
    const curl_header* encoding = reply_header("Transfer-Encoding");
    if (encoding != nullptr && std::string_view(encoding->value).find("chunked") != std::string_view::npos) return true;
    if (const curl_header* announced = reply_header("Content-Length")) length = parse_length(announced->value);
    return true;
  }

  // False ends the transfer: the body grew past the ceiling.
  bool on_body(std::string_view data) {
    last_activity = SteadyClock::now();
    if (!head_ready) take_head_from_curl();
    if (options.max_body_bytes && data.size() > *options.max_body_bytes - received) {
      over_ceiling = true;
      refusal = fmt::format("the body grew past {} bytes", *options.max_body_bytes);
      return false;
    }
    received += data.size();
    buffer.append(data);
    return true;
  }

  // For a reply whose head went past the header callback unrecognised.
  void take_head_from_curl() {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    curl_off_t announced = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    head_ready = true;
    status = static_cast<int>(code);
    if (announced >= 0) length = static_cast<std::uint64_t>(announced);
  }

  void pump() {
    if (!added) {
      if (const CURLMcode rc = curl_multi_add_handle(multi, easy); rc != CURLM_OK) {
        finish(CURLE_FAILED_INIT, curl_multi_strerror(rc));
        return;
      }
      added = true;
      last_activity = SteadyClock::now();
    }
    int running = 0;
    if (const CURLMcode rc = curl_multi_perform(multi, &running); rc != CURLM_OK) {
      finish(CURLE_FAILED_INIT, curl_multi_strerror(rc));
      return;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE) finish(message->data.result, nullptr);
    }
  }

  void finish(CURLcode code, const char* detail) {
    if (done) return;
    done = true;
    result = code;
    if (detail != nullptr && error_buffer[0] == '\0') {
      std::snprintf(error_buffer, sizeof error_buffer, "%s", detail);
    }
  }

  Error failure() const {
    if (!refusal.empty()) return Error(refusal);
    return Error(error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(result)));
  }

  bool stalled() const { return SteadyClock::now() - last_activity > options.stall_timeout; }

  void wait() {
    const auto slice = std::max<std::int64_t>(1, options.wait_slice.count());
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<std::int64_t>(slice, 1000)), nullptr);
  }
};

namespace {

// A count other than the one given makes libcurl abort the transfer.
std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* user) {
  return static_cast<Download::Impl*>(user)->on_header_line(std::string_view(data, size * count)) ? size * count : 0;
}

std::size_t body_callback(char* data, std::size_t size, std::size_t count, void* user) {
  return static_cast<Download::Impl*>(user)->on_body(std::string_view(data, size * count)) ? size * count : 0;
}

}  // namespace

Result<Download> Download::start(const std::string& url, DownloadOptions options) {
  ensure_curl_global();
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->multi = curl_multi_init();
  impl->easy = curl_easy_init();
  if (impl->multi == nullptr || impl->easy == nullptr) return fail("cannot create an HTTP transfer");
  CURL* e = impl->easy;
  bool set = curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK;
  const char* protocols = options.https_only ? "https" : "http,https";
  set = set && curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols) == CURLE_OK;
  set = set && curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols) == CURLE_OK;
  set = set && curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
  set = set && curl_easy_setopt(e, CURLOPT_MAXREDIRS, options.max_redirects) == CURLE_OK;
  set = set && curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  set = set && curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L) == CURLE_OK;
  set = set && curl_easy_setopt(e, CURLOPT_ERRORBUFFER, impl->error_buffer) == CURLE_OK;
  set = set && curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, header_callback) == CURLE_OK;
  set = set && curl_easy_setopt(e, CURLOPT_HEADERDATA, impl.get()) == CURLE_OK;
  set = set && curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, body_callback) == CURLE_OK;
  set = set && curl_easy_setopt(e, CURLOPT_WRITEDATA, impl.get()) == CURLE_OK;
  if (!set) {
    const std::string detail = impl->error_buffer[0] != '\0' ? impl->error_buffer : "unsupported option";
    return failf("cannot set up the HTTP transfer: {}", detail);
  }
  return Download(std::move(impl));
}

Download::Download(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Download::Download(Download&&) noexcept = default;
Download& Download::operator=(Download&&) noexcept = default;
Download::~Download() = default;

Result<HeadWait> Download::wait_head(const InterruptCheck& interrupted) {
  Impl& d = *impl_;
  for (;;) {
    d.pump();
    if (d.head_ready) return HeadWait::Ready;
    if (d.done) {
      if (d.result != CURLE_OK) {
        d.failure_reported = true;
        return fail(d.failure());
      }
      d.take_head_from_curl();  // an empty reply whose head we did not see end
      return HeadWait::Ready;
    }
    if (interrupted && interrupted()) return HeadWait::Interrupted;
    if (d.stalled()) return failf("no reply within {}", describe(d.options.stall_timeout));
    d.wait();
  }
}

int Download::status() const { return impl_->status; }

bool Download::over_ceiling() const { return impl_->over_ceiling; }

std::optional<std::uint64_t> Download::content_length() const { return impl_->length; }

Result<Piece> Download::next(const InterruptCheck& interrupted) {
  Impl& d = *impl_;
  for (;;) {
    if (!d.buffer.empty()) return Piece{Piece::Kind::Data, std::exchange(d.buffer, {})};
    if (d.done) {
      if (d.result != CURLE_OK && !d.failure_reported) {
        d.failure_reported = true;
        return fail(d.failure());
      }
      return Piece{Piece::Kind::End, {}};
    }
    if (interrupted && interrupted()) return Piece{Piece::Kind::Interrupted, {}};
    if (d.stalled()) {
      d.done = true;
      d.failure_reported = true;
      return failf("no data received for {}", describe(d.options.stall_timeout));
    }
    d.wait();
    d.pump();
  }
}

}  // namespace orvalquin::http
