#pragma once
// Releases for the updater tests, made the way a release is made: a minisign key
// pair created at test time by Debian's minisign, and packages and manifests by
// scripts/make-update-package.

#include <filesystem>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace orvalquin::testing {

// A key pair without a password, made in a folder of the test's. Throws
// std::runtime_error when minisign fails.
class MinisignKey {
 public:
  explicit MinisignKey(const std::filesystem::path& dir);

  // The public key as the build setting carries it: the base64 of the key file.
  [[nodiscard]] std::string pubkey_setting() const;
  [[nodiscard]] const std::filesystem::path& public_key() const { return public_key_; }
  [[nodiscard]] const std::filesystem::path& secret_key() const { return secret_key_; }

  // Signs `file` ("<file>.minisig") and returns the signature file's text.
  [[nodiscard]] std::string sign(const std::filesystem::path& file, bool legacy = false,
                                 const std::string& trusted_comment = "test signature") const;

 private:
  std::filesystem::path public_key_;
  std::filesystem::path secret_key_;
};

// NOLINTNEXTLINE(bugprone-exception-escape): the throw seen is inside nlohmann::json's noexcept move
struct UpdateRelease {
  std::filesystem::path package;
  std::string package_bytes;
  std::string signature;        // the .minisig file's text
  std::string trusted_comment;  // the signed comment in it: which release the package is
  json::Json manifest;          // latest.json
};

struct ReleaseSpec {
  std::filesystem::path executable;
  std::string version;
  std::string base_url;  // where the package will be served from
  std::string notes;
  bool legacy = false;
};

// The trusted comment of a .minisig file's text. Throws std::runtime_error when it has none.
std::string trusted_comment_of(const std::string& signature);

// Standard base64, as the manifest and the key setting carry signature and key files.
std::string base64(std::string_view bytes);

// Runs scripts/make-update-package into `out`. Throws std::runtime_error when it fails.
UpdateRelease make_update_release(const MinisignKey& key, const ReleaseSpec& spec, const std::filesystem::path& out);

}  // namespace orvalquin::testing
