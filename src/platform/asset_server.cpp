#include "platform/asset_server.hpp"

#include <brotli/decode.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

#include "support/log.hpp"

namespace orvalquin::platform {

namespace {

constexpr std::string_view kTarget = "orvalquin_lib::shell";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      const int hi = hex_value(path[i + 1]);
      const int lo = hex_value(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += path[i];
  }
  return out;
}

std::string base64(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t b0 = bytes[i];
    const std::uint32_t b1 = i + 1 < bytes.size() ? bytes[i + 1] : 0;
    const std::uint32_t b2 = i + 2 < bytes.size() ? bytes[i + 2] : 0;
    const std::uint32_t n = (b0 << 16) | (b1 << 8) | b2;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
  }
  return out;
}

bool starts_tag(std::string_view html, std::size_t at, std::string_view name) {
  if (at + 1 + name.size() > html.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(html[at + 1 + i])) != name[i]) return false;
  }
  const std::size_t after = at + 1 + name.size();
  return after == html.size() || html[after] == '>' || html[after] == '/' ||
         std::isspace(static_cast<unsigned char>(html[after]));
}

}  // namespace

AssetServer::AssetServer(std::span<const EmbeddedAsset> assets, std::string csp, std::vector<std::string> script_hashes)
    : assets_(assets), csp_(std::move(csp)), script_hashes_(std::move(script_hashes)) {}

const EmbeddedAsset* AssetServer::find(std::string_view key) const {
  const auto it = std::lower_bound(assets_.begin(), assets_.end(), key,
                                   [](const EmbeddedAsset& a, std::string_view k) { return a.key < k; });
  return it != assets_.end() && it->key == key ? &*it : nullptr;
}

Result<ServedAsset> AssetServer::serve(std::string_view request_path) const {
  std::string path = percent_decode(request_path);
  if (path.empty() || path == "/") path = std::string(kEntryDocument);
  if (!path.starts_with('/')) path.insert(path.begin(), '/');

  const EmbeddedAsset* asset = find(path);
  if (!asset) {
    // The same path as a page, or as a folder's entry document.
    std::string folder = path;
    while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
    asset = find(folder + ".html");
    if (!asset) asset = find(folder + "/index.html");
  }
  if (!asset) {
    log::debug(kTarget, "Asset `{}` not found; fallback to index.html", path);
    asset = find(kEntryDocument);
    if (!asset) return failf("the embedded user interface has no {}", kEntryDocument);
  }

  auto bytes = decompress(*asset);
  if (!bytes) return std::unexpected(std::move(bytes).error().context(fmt::format("serve {}", asset->key)));
  ServedAsset served{std::string(asset->key), std::string(asset->mime), std::move(*bytes), {}};
  if (served.mime == "text/html") {
    const std::string script_nonce = fresh_nonce();
    const std::string style_nonce = fresh_nonce();
    served.bytes = add_nonces(served.bytes, script_nonce, style_nonce);
    served.csp = complete_policy(csp_, script_hashes_, script_nonce, style_nonce);
  }
  return served;
}

Result<std::string> decompress(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  std::size_t size = out.size();
  const auto status =
      BrotliDecoderDecompress(asset.brotli.size(), reinterpret_cast<const std::uint8_t*>(asset.brotli.data()), &size,
                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) {
    return failf("{} does not decompress to its {} bytes", asset.key, asset.size);
  }
  return out;
}

std::string complete_policy(std::string_view csp, std::span<const std::string> script_hashes,
                            std::string_view script_nonce, std::string_view style_nonce) {
  std::string script_src = "script-src 'self'";
  for (const auto& hash : script_hashes) script_src += " " + hash;
  script_src += fmt::format(" 'nonce-{}'", script_nonce);

  std::string out;
  bool had_style = false;
  std::size_t start = 0;
  while (start <= csp.size()) {
    const auto end = std::min(csp.find(';', start), csp.size());
    std::string_view directive = csp.substr(start, end - start);
    while (!directive.empty() && directive.front() == ' ') directive.remove_prefix(1);
    while (!directive.empty() && directive.back() == ' ') directive.remove_suffix(1);
    if (!directive.empty() && !directive.starts_with("script-src")) {
      if (!out.empty()) out += "; ";
      out += directive;
      if (directive.starts_with("style-src ") || directive == "style-src") {
        out += fmt::format(" 'nonce-{}'", style_nonce);
        had_style = true;
      }
    }
    start = end + 1;
  }
  if (!had_style) out += fmt::format("{}style-src 'self' 'nonce-{}'", out.empty() ? "" : "; ", style_nonce);
  out += "; " + script_src;
  return out;
}

std::string add_nonces(std::string_view html, std::string_view script_nonce, std::string_view style_nonce) {
  std::string out;
  out.reserve(html.size() + 128);
  std::size_t i = 0;
  while (i < html.size()) {
    const auto lt = html.find('<', i);
    if (lt == std::string_view::npos) break;
    out.append(html.substr(i, lt - i));
    std::string_view nonce;
    std::size_t name_length = 0;
    if (starts_tag(html, lt, "script")) {
      nonce = script_nonce;
      name_length = 6;
    } else if (starts_tag(html, lt, "style")) {
      nonce = style_nonce;
      name_length = 5;
    }
    if (name_length > 0) {
      out.append(html.substr(lt, 1 + name_length));
      out += fmt::format(" nonce=\"{}\"", nonce);
      i = lt + 1 + name_length;
    } else {
      out += '<';
      i = lt + 1;
    }
  }
  if (i < html.size()) out.append(html.substr(i));
  return out;
}

std::string fresh_nonce() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const auto n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n > 0) filled += static_cast<std::size_t>(n);
  }
  return base64(bytes);
}

}  // namespace orvalquin::platform
