#include "support/http.hpp"
#include "support/unicode.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include <pthread.h>

#include <curl/curl.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace orvalquin::http {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// A header name is an RFC 9110 token.
bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F && std::strchr("\"(),/:;<=>?@[\\]{}", c) == nullptr;
  });
}

// Control characters (other than a tab) would end the header or start another one.
bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7F;
  });
}

// The address as messages show it: without query or fragment, which may carry secrets.
std::string label_of(const Request& r) {
  const auto cut = r.url.find_first_of("?#");
  return r.method + " " + r.url.substr(0, cut);
}

void ensure_curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string charset_of(std::string_view content_type) {
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    auto rest = content_type.substr(pos + 1);
    const auto next = rest.find(';');
    auto param = trim_ows(rest.substr(0, next));
    const auto eq = param.find('=');
    if (eq != std::string_view::npos && iequals(trim_ows(param.substr(0, eq)), "charset")) {
      auto value = trim_ows(param.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
    pos = next == std::string_view::npos ? next : pos + 1 + next;
  }
  return {};
}

void write_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                       UConverterCallbackReason reason, UErrorCode* error) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to substitute
  static const UChar kReplacement = 0xFFFD;
  *error = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, error);
}

std::string convert_to_utf8(std::string_view bytes, const std::string& charset) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(charset.c_str(), &status);
  if (U_FAILURE(status) || converter == nullptr) {
    status = U_ZERO_ERROR;
    converter = ucnv_open("UTF-8", &status);
    if (U_FAILURE(status) || converter == nullptr) return std::string(bytes);
  }
  ucnv_setToUCallBack(converter, write_replacement, nullptr, nullptr, nullptr, &status);
  const icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), converter, status);
  ucnv_close(converter);
  std::string out;
  text.toUTF8String(out);
  return out;
}

// ---------------------------------------------------------------------------------
// One exchange as the I/O thread runs it. Everything libcurl reads or writes during
// the transfer lives here, so an abandoned exchange is simply destroyed.

struct PartCursor {
  const std::string* data = nullptr;
  std::size_t offset = 0;
};

}  // namespace

namespace detail {

struct BatchState {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::vector<std::optional<Exchange>> outcomes;
  std::vector<bool> done_with;  // taken or abandoned: a late outcome is dropped
};

struct Transfer {
  std::uint64_t key = 0;
  Request request;
  std::string label;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_mime* mime = nullptr;
  std::vector<PartCursor> cursors;
  Response response;
  std::size_t max_reply_bytes = 0;
  bool reply_too_large = false;
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::shared_ptr<BatchState> batch;
  Batch::Id id = 0;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (mime != nullptr) curl_mime_free(mime);
    if (header_list != nullptr) curl_slist_free_all(header_list);
  }

  void finish(Exchange outcome) const {
    {
      std::lock_guard lock(batch->mutex);
      if (!batch->done_with[id]) batch->outcomes[id] = std::move(outcome);
    }
    batch->changed.notify_all();
  }
};

}  // namespace detail

namespace {

using detail::Transfer;

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->response.body.size() + n > t->max_reply_bytes) {
    t->reply_too_large = true;
    return 0;  // makes libcurl fail the transfer with a write error
  }
  t->response.body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();  // an interim reply (100 Continue) is followed by the real one
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    t->response.headers.push_back(
        {std::string(trim_ows(line.substr(0, colon))), std::string(trim_ows(line.substr(colon + 1))), false});
  }
  return n;
}

std::size_t on_part_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* cursor = static_cast<PartCursor*>(user);
  const std::size_t n = std::min(size * count, cursor->data->size() - cursor->offset);
  // curl reads `n` bytes of body from its buffer: no terminator is wanted.
  std::memcpy(buffer, cursor->data->data() + cursor->offset, n);  // NOLINT(bugprone-not-null-terminated-result)
  cursor->offset += n;
  return n;
}

int on_part_seek(void* user, curl_off_t offset, int origin) {
  auto* cursor = static_cast<PartCursor*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > cursor->data->size())
    return CURL_SEEKFUNC_CANTSEEK;
  cursor->offset = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

Status check_headers(const Request& request) {
  for (const auto& h : request.headers) {
    if (!valid_header_name(h.name)) return failf("invalid header name \"{}\"", h.name);
    if (!valid_header_value(h.value)) return failf("the value of header \"{}\" contains control characters", h.name);
  }
  return ok();
}

Status add_form(Transfer& t, const Form& parts) {
  t.mime = curl_mime_init(t.easy);
  if (t.mime == nullptr) return fail("cannot build the form");
  t.cursors.resize(parts.size());  // sized once: libcurl keeps pointers to the cursors
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& p = parts[i];
    t.cursors[i].data = &p.data;
    curl_mimepart* part = curl_mime_addpart(t.mime);
    if (part == nullptr || curl_mime_name(part, p.name.c_str()) != CURLE_OK ||
        curl_mime_data_cb(part, static_cast<curl_off_t>(p.data.size()), on_part_read, on_part_seek, nullptr,
                          &t.cursors[i]) != CURLE_OK ||
        (p.filename && curl_mime_filename(part, p.filename->c_str()) != CURLE_OK) ||
        (p.content_type && curl_mime_type(part, p.content_type->c_str()) != CURLE_OK))
      return failf("cannot build the form part \"{}\"", p.name);
  }
  if (curl_easy_setopt(t.easy, CURLOPT_MIMEPOST, t.mime) != CURLE_OK) return fail("cannot attach the form");
  return ok();
}

Result<std::unique_ptr<Transfer>> build_transfer(Request request, const ClientOptions& options) {
  auto t = std::make_unique<Transfer>();
  t->label = label_of(request);
  t->request = std::move(request);
  t->max_reply_bytes = options.max_reply_bytes;
  const Request& r = t->request;
  OQ_TRY(check_headers(r));

  t->easy = curl_easy_init();
  if (t->easy == nullptr) return fail("cannot create a transfer");
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_buffer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(options.idle_timeout.count()));
  if (r.timeout) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout->count()));

  for (const auto& h : r.headers) {
    const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;  // "Name;" sends an empty value
    curl_slist* next = curl_slist_append(t->header_list, line.c_str());
    if (next == nullptr) return fail("cannot build the headers");
    t->header_list = next;
  }
  // Waiting for "100 Continue" costs a round trip (or a second when the server stays silent).
  if (curl_slist* next = curl_slist_append(t->header_list, "Expect:"); next != nullptr) t->header_list = next;
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);

  if (const auto* raw = std::get_if<std::string>(&r.body)) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(raw->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, raw->data());
  } else if (const auto* form = std::get_if<Form>(&r.body)) {
    OQ_TRY(add_form(*t, *form));
  }
  if (r.method == "POST") {
    if (std::holds_alternative<std::monostate>(r.body)) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    }
  } else if (r.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (r.method != "GET" || !std::holds_alternative<std::monostate>(r.body)) {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  return t;
}

std::unexpected<Failure> failure(FailureKind kind, Error error) {
  return std::unexpected(Failure{kind, std::move(error)});
}

FailureKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return FailureKind::Unreachable;
    case CURLE_OPERATION_TIMEDOUT:
      return FailureKind::TimedOut;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_PARTIAL_FILE:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
      return FailureKind::BadReply;
    default:
      return FailureKind::Other;
  }
}

std::unexpected<Failure> transfer_error(const Transfer& t, CURLcode code) {
  if (t.reply_too_large) {
    return failure(FailureKind::BadReply,
                   Error::format("{}: reply body larger than {} bytes", t.label, t.max_reply_bytes));
  }
  if (code == CURLE_OPERATION_TIMEDOUT && t.request.timeout) {
    return failure(FailureKind::TimedOut,
                   Error::format("{}: timed out after {} ms", t.label, t.request.timeout->count()));
  }
  const char* detail = t.error_buffer[0] != '\0' ? t.error_buffer : curl_easy_strerror(code);
  return failure(kind_of(code), Error::format("{}: {}", t.label, detail));
}

}  // namespace

// ---------------------------------------------------------------------------------

namespace detail {

class Engine {
 public:
  explicit Engine(ClientOptions options) : options_(options) {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  ~Engine() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    if (multi_ != nullptr) curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
    for (auto& [key, t] : active_) curl_multi_remove_handle(multi_, t->easy);
    const auto shut_down = [](const Transfer& t) {
      return failure(FailureKind::Other, Error::format("{}: the HTTP client has shut down", t.label));
    };
    for (auto& [key, t] : active_) t->finish(shut_down(*t));
    for (auto& t : pending_) t->finish(shut_down(*t));
    active_.clear();
    pending_.clear();
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }

  Status start() {
    ensure_curl_global();
    multi_ = curl_multi_init();
    if (multi_ == nullptr) return fail("cannot create the HTTP client");
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, options_.max_idle_connections);
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      return fail(Error(e.what()).context("cannot start the HTTP client's thread"));
    }
    return ok();
  }

  const ClientOptions& options() const { return options_; }

  std::uint64_t submit(std::unique_ptr<Transfer> t) {
    std::uint64_t key = 0;
    {
      std::lock_guard lock(mutex_);
      key = t->key = ++last_key_;
      pending_.push_back(std::move(t));
    }
    curl_multi_wakeup(multi_);
    return key;
  }

  void abandon(std::uint64_t key) {
    {
      std::lock_guard lock(mutex_);
      abandoned_.push_back(key);
    }
    curl_multi_wakeup(multi_);
  }

 private:
  void run() {
    pthread_setname_np(pthread_self(), "oq-http");
    std::vector<std::unique_ptr<Transfer>> arrived;
    std::vector<std::uint64_t> dropped;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (quit_) return;
        arrived.swap(pending_);
        dropped.swap(abandoned_);
      }
      for (auto& t : arrived) {
        if (std::find(dropped.begin(), dropped.end(), t->key) != dropped.end()) continue;
        if (const CURLMcode rc = curl_multi_add_handle(multi_, t->easy); rc != CURLM_OK) {
          t->finish(failure(FailureKind::Other, Error::format("{}: {}", t->label, curl_multi_strerror(rc))));
          continue;
        }
        const auto key = t->key;
        active_.emplace(key, std::move(t));
      }
      arrived.clear();
      for (const auto key : dropped) {
        if (auto it = active_.find(key); it != active_.end()) {
          curl_multi_remove_handle(multi_, it->second->easy);
          active_.erase(it);
        }
      }
      dropped.clear();

      int running = 0;
      curl_multi_perform(multi_, &running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        Transfer* raw = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &raw);
        const CURLcode code = message->data.result;
        curl_multi_remove_handle(multi_, message->easy_handle);
        auto it = active_.find(raw->key);
        std::unique_ptr<Transfer> t = std::move(it->second);
        active_.erase(it);
        complete(*t, code);
      }
      // Sleeps until a socket is ready, libcurl's next timer, or a wake-up from another thread.
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  static void complete(Transfer& t, CURLcode code) {
    if (code != CURLE_OK) {
      t.finish(transfer_error(t, code));  // callers decide what is worth a log line
      return;
    }
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    t.response.status = static_cast<int>(status);
    t.finish(std::move(t.response));
  }

  ClientOptions options_;
  CURLM* multi_ = nullptr;
  std::thread thread_;

  std::mutex mutex_;  // guards what other threads hand over: pending_, abandoned_, quit_, last_key_
  std::vector<std::unique_ptr<Transfer>> pending_;
  std::vector<std::uint64_t> abandoned_;
  bool quit_ = false;
  std::uint64_t last_key_ = 0;

  std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> active_;  // the I/O thread's own
};

}  // namespace detail

// ---------------------------------------------------------------------------------

Request Request::post(std::string url) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  return r;
}

Request& Request::header(std::string name, std::string value, bool sensitive) {
  headers.push_back({std::move(name), std::move(value), sensitive});
  return *this;
}

Request& Request::header(Header h) {
  headers.push_back(std::move(h));
  return *this;
}

Request& Request::json(std::string text) {
  header("Content-Type", "application/json");
  body = std::move(text);
  return *this;
}

Request& Request::form(Form parts) {
  body = std::move(parts);
  return *this;
}

Request& Request::time_out(std::chrono::milliseconds limit) {
  timeout = limit;
  return *this;
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return h.value;
  return std::nullopt;
}

std::string Response::text() const { return decode_text(body, header("Content-Type").value_or("")); }

std::string decode_text(std::string_view bytes, std::string_view content_type) {
  std::string charset;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
    charset = "UTF-8";
  } else if (bytes.starts_with("\xFE\xFF")) {
    bytes.remove_prefix(2);
    charset = "UTF-16BE";
  } else if (bytes.starts_with("\xFF\xFE")) {
    bytes.remove_prefix(2);
    charset = "UTF-16LE";
  } else {
    charset = charset_of(content_type);
  }
  const bool utf8 = charset.empty() || ucnv_compareNames(charset.c_str(), "UTF-8") == 0;
  if (utf8 && unicode::is_valid_utf8(bytes)) return std::string(bytes);
  return convert_to_utf8(bytes, utf8 ? std::string("UTF-8") : charset);
}

bool is_visible_ascii(std::string_view value) noexcept {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x21 && u <= 0x7E;
  });
}

Result<UrlParts> parse_url(std::string_view url) {
  ensure_curl_global();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle) return fail("out of memory parsing a URL");
  const std::string text(url);
  // No guessing of a missing scheme: a bare host name is not an address we may send to.
  if (const CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
    return failf("not a valid URL: {}", curl_url_strerror(rc));
  }
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(handle.get(), which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
  };
  auto scheme = part(CURLUPART_SCHEME);
  auto host = part(CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return fail("not a valid URL: it names no host");
  return UrlParts{unicode::to_lower(*scheme), std::move(*host)};
}

Result<Header> bearer(std::string_view token) {
  if (!is_visible_ascii(token)) return fail("the access token contains characters that cannot be sent in a header");
  return Header{"Authorization", fmt::format("Bearer {}", token), true};
}

Result<Client> Client::create(ClientOptions options) {
  auto engine = std::make_shared<detail::Engine>(options);
  OQ_TRY_CTX(engine->start(), "cannot create the HTTP client");
  return Client(std::move(engine));
}

Result<Response> Client::send(Request request, std::stop_token stop) const {
  auto outcome = exchange(std::move(request), std::move(stop));
  if (!outcome) return fail(std::move(outcome.error().error));
  return std::move(*outcome);
}

Exchange Client::exchange(Request request, std::stop_token stop) const {
  Batch batch(*this);
  const auto id = batch.start(std::move(request));
  batch.wait(std::nullopt, std::move(stop));
  return batch.take(id);  // after a stop request: abandoned, "cancelled"
}

// ---------------------------------------------------------------------------------

Batch::Batch(const Client& client) : client_(client), state_(std::make_shared<detail::BatchState>()) {}

Batch::~Batch() {
  for (Id id = 0; id < keys_.size(); ++id) abandon(id);
}

Batch::Id Batch::start(Request request) {
  const Id id = keys_.size();
  std::string label = label_of(request);
  {
    std::lock_guard lock(state_->mutex);
    state_->outcomes.emplace_back();
    state_->done_with.push_back(false);
  }
  keys_.push_back(0);
  auto transfer = build_transfer(std::move(request), client_.engine_->options());
  if (!transfer) {
    std::lock_guard lock(state_->mutex);
    state_->outcomes[id] = failure(FailureKind::Other, std::move(transfer).error().context(label + " was not sent"));
  } else {
    (*transfer)->batch = state_;
    (*transfer)->id = id;
    keys_[id] = client_.engine_->submit(std::move(*transfer));
  }
  labels_.push_back(std::move(label));
  return id;
}

std::vector<Batch::Id> Batch::ended_locked() const {
  std::vector<Id> ended;
  for (Id id = 0; id < state_->outcomes.size(); ++id)
    if (state_->outcomes[id] && !state_->done_with[id]) ended.push_back(id);
  return ended;
}

std::vector<Batch::Id> Batch::wait(std::optional<Deadline> deadline, std::stop_token stop) {
  std::unique_lock lock(state_->mutex);
  const auto any_ended = [&] { return !ended_locked().empty(); };
  if (deadline) {
    state_->changed.wait_until(lock, stop, *deadline, any_ended);
  } else {
    state_->changed.wait(lock, stop, any_ended);
  }
  return ended_locked();
}

Exchange Batch::take(Id id) {
  std::optional<Exchange> outcome;
  {
    std::lock_guard lock(state_->mutex);
    if (id >= state_->outcomes.size() || state_->done_with[id])
      return failure(FailureKind::Other, Error("no such exchange"));
    outcome = std::move(state_->outcomes[id]);
    state_->done_with[id] = true;
  }
  if (!outcome) {  // taken before it ended: the caller gave up on it
    client_.engine_->abandon(keys_[id]);
    return failure(FailureKind::Cancelled, Error::format("{}: cancelled", labels_[id]));
  }
  return std::move(*outcome);
}

void Batch::abandon(Id id) {
  bool running = false;
  {
    std::lock_guard lock(state_->mutex);
    if (id >= state_->outcomes.size() || state_->done_with[id]) return;
    running = !state_->outcomes[id].has_value();
    state_->done_with[id] = true;
  }
  if (running && keys_[id] != 0) client_.engine_->abandon(keys_[id]);
}

}  // namespace orvalquin::http
