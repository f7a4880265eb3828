/*
 * Parses and builds the text parts of an HTTP exchange: headers, multipart bodies, query strings
 * and fragments. The helpers in http_text build on one another, with split and trim at the bottom,
 * and RecordedRequest's accessors are thin lookups over them. FakeReply's factories fill in a
 * reply for a test or the server to refine. ReplyHold wraps an eventfd whose readiness tells a
 * waiting server that a reply may go. Lookups return the first match, or nothing when there is
 * none.
 */
#include "fakes/hosted/exchange.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>

#include <sys/eventfd.h>
#include <unistd.h>

#include <fmt/format.h>

namespace orvalquin::testing {

namespace http_text {

bool iequals(std::string_view a, std::string_view b) {
  // The four-iterator form also compares lengths, so a prefix is not equal to the longer text.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // The cast is needed because std::tolower is undefined for negative values, which a plain char
    // above 0x7F may have.
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// The pieces are views into the text, which must outlive them. The separator must not be empty, or
// the search would never advance.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    // For the last piece the count is huge, and substr cuts it to what remains.
    pieces.push_back(text.substr(start, at - start));
    if (at == std::string_view::npos) return pieces;
    start = at + separator.size();
  }
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

std::optional<std::string> header_param(std::string_view value, std::string_view key) {
  for (const auto piece : split(value, ";")) {
    const auto param = trim(piece);
    const auto eq = param.find('=');
    // Skips pieces without "=", such as the leading "form-data" of a Content-Disposition value.
    if (eq == std::string_view::npos || !iequals(trim(param.substr(0, eq)), key)) continue;
    auto v = trim(param.substr(eq + 1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return std::string(v);
  }
  return std::nullopt;
}

HeaderList parse_header_lines(std::string_view block) {
  HeaderList headers;
  for (const auto line : split(block, "\r\n")) {
    if (const auto colon = line.find(':'); colon != std::string_view::npos)
      headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return headers;
}

// Walks from delimiter to delimiter. If the body breaks off inside a part, that part is dropped
// and the complete ones before it are returned.
std::vector<RecordedPart> parse_multipart(std::string_view body, std::string_view boundary) {
  std::vector<RecordedPart> parts;
  const std::string delimiter = "--" + std::string(boundary);
  auto pos = body.find(delimiter);
  while (pos != std::string_view::npos) {
    pos += delimiter.size();
    if (body.substr(pos, 2) == "--") break;  // the closing delimiter
    pos += 2;                                // CRLF after the delimiter
    const auto head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string_view::npos) break;
    const auto headers = parse_header_lines(body.substr(pos, head_end - pos));
    const auto data_start = head_end + 4;
    // The CRLF before a delimiter belongs to the delimiter, so it is searched for together with it
    // and kept out of the data. Line breaks within the content survive.
    const auto next = body.find("\r\n" + delimiter, data_start);
    if (next == std::string_view::npos) break;
    RecordedPart part;
    const auto disposition = find_header(headers, "Content-Disposition").value_or("");
    part.name = header_param(disposition, "name").value_or("");
    part.filename = header_param(disposition, "filename");
    part.content_type = find_header(headers, "Content-Type");
    part.data = std::string(body.substr(data_start, next - data_start));
    parts.push_back(std::move(part));
    // Skips only the CRLF, leaving pos on the next delimiter, where the loop expects it.
    pos = next + 2;
  }
  return parts;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

ParamList parse_params(std::string_view text) {
  ParamList params;
  // Splitting comes before decoding, so an escaped "%26" or "%3D" stays inside its name or value.
  // For example, "a=1&&b" gives a with "1" and b with an empty value.
  for (const auto pair : split(text, "&")) {
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos)
      params.emplace_back(decode_component(pair), "");
    else
      params.emplace_back(decode_component(pair.substr(0, eq)), decode_component(pair.substr(eq + 1)));
  }
  return params;
}

std::optional<std::string> find_param(const ParamList& params, std::string_view name) {
  for (const auto& [key, value] : params)
    if (key == name) return value;
  return std::nullopt;
}

std::string url_encode(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // A blank becomes "%20" here and not "+"; parse_params reads both.
    if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~')
      out.push_back(c);
    else
      out += fmt::format("%{:02X}", u);
  }
  return out;
}

std::string encode_params(const ParamList& params) {
  std::string out;
  for (const auto& [key, value] : params) {
    if (!out.empty()) out.push_back('&');
    out += url_encode(key) + "=" + url_encode(value);
  }
  return out;
}

std::string with_query(std::string_view url, const ParamList& params) {
  const auto hash = url.find('#');
  const auto base = url.substr(0, hash);
  const auto fragment = hash == std::string_view::npos ? std::string_view() : url.substr(hash);
  if (params.empty()) return std::string(url);
  const char separator = base.find('?') == std::string_view::npos ? '?' : '&';
  return fmt::format("{}{}{}{}", base, separator, encode_params(params), fragment);
}

std::string with_fragment(std::string_view url, const ParamList& params) {
  // Without a "#", find returns npos and substr keeps the whole URL.
  return std::string(url.substr(0, url.find('#'))) + "#" + encode_params(params);
}

}  // namespace http_text

// The counter starts at 0, which keeps the descriptor unreadable until release adds to it.
ReplyHold::ReplyHold() : fd_(::eventfd(0, EFD_CLOEXEC)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd for a reply hold");
}

ReplyHold::~ReplyHold() { ::close(fd_); }

// The counter is never read back, so the descriptor stays readable.
void ReplyHold::release() {
  // An eventfd accepts only writes of a full eight-byte integer, hence the fixed-width type.
  const std::uint64_t one = 1;
  (void)!::write(fd_, &one, sizeof one);
}

FakeReply FakeReply::json(int status, std::string body) {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

FakeReply FakeReply::json_value(int status, const nlohmann::json& body) {
  // Invalid UTF-8 in a string is replaced with U+FFFD; the default handler would throw instead.
  // The indent of -1 gives compact output.
  return json(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

FakeReply FakeReply::text(int status, std::string body) {
  FakeReply r = json(status, std::move(body));
  r.content_type = "text/plain";
  return r;
}

FakeReply FakeReply::usual() {
  FakeReply r;
  r.built_in = true;
  return r;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  return http_text::find_header(headers, name);
}

std::vector<std::string> RecordedRequest::part_names() const {
  std::vector<std::string> names;
  names.reserve(parts.size());
  for (const auto& p : parts) names.push_back(p.name);
  return names;
}

// The pointer refers into parts and is valid only while that vector is unchanged.
const RecordedPart* RecordedRequest::part(std::string_view name) const {
  for (const auto& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

ParamList RecordedRequest::query_params() const { return http_text::parse_params(query); }

std::optional<std::string> RecordedRequest::query_param(std::string_view name) const {
  return http_text::find_param(query_params(), name);
}

std::optional<std::string> RecordedRequest::bearer_token() const {
  const auto value = header("Authorization");
  // Seven is the length of "Bearer " with its blank, and the scheme matches in any case. A header
  // with nothing after the blank yields an empty token, which differs from no token.
  if (!value || value->size() < 7 || !http_text::iequals(std::string_view(*value).substr(0, 7), "Bearer ")) {
    return std::nullopt;
  }
  return std::string(http_text::trim(std::string_view(*value).substr(7)));
}

}  // namespace orvalquin::testing
