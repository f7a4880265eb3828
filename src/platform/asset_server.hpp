#pragma once
// The page server of the web views: answers a page's request for a path from the
// table of embedded user-interface files. A path that names no file loads the entry
// document, so every route of the single-page interface works on a reload. HTML is
// served with the content-security policy, completed with the build's script hashes
// and a fresh nonce for each of the page's script and style tags.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace orvalquin::platform {

// One embedded file: its bytes brotli-compressed.
struct EmbeddedAsset {
  std::string_view key;   // "/index.html", "/assets/index-3f2a.js"
  std::string_view mime;  // "text/javascript"
  std::size_t size = 0;   // bytes once decompressed
  std::string_view brotli;
};

struct ServedAsset {
  std::string key;  // the table entry served
  std::string mime;
  std::string bytes;
  std::string csp;  // empty for anything but HTML
};

inline constexpr std::string_view kEntryDocument = "/index.html";

class AssetServer {
 public:
  // `assets` sorted by key and outliving the server; `csp` the policy's directives
  // ("default-src 'self'; img-src …"); `script_hashes` in the policy's source form.
  AssetServer(std::span<const EmbeddedAsset> assets, std::string csp, std::vector<std::string> script_hashes);

  // `path` is the request's path, without query or fragment, percent-encoded or not.
  // Fails only for an entry that cannot be decompressed (a broken build).
  [[nodiscard]] Result<ServedAsset> serve(std::string_view path) const;

  // The table entry `path` names, or nullptr.
  [[nodiscard]] const EmbeddedAsset* find(std::string_view key) const;

 private:
  std::span<const EmbeddedAsset> assets_;
  std::string csp_;
  std::vector<std::string> script_hashes_;
};

// The bytes of one entry.
Result<std::string> decompress(const EmbeddedAsset& asset);

// The policy for one HTML response: `csp` with a script-src of 'self', the hashes
// and 'nonce-<script_nonce>', and the style-src (or 'self' when the policy has none)
// extended by 'nonce-<style_nonce>'.
std::string complete_policy(std::string_view csp, std::span<const std::string> script_hashes,
                            std::string_view script_nonce, std::string_view style_nonce);

// `html` with nonce="<nonce>" added to every <script> and <style> start tag.
std::string add_nonces(std::string_view html, std::string_view script_nonce, std::string_view style_nonce);

// 128 random bits from the kernel, base64: a nonce no page can guess.
std::string fresh_nonce();

}  // namespace orvalquin::platform
