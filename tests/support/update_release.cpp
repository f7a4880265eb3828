/*
 * Builds signed update releases by running the external minisign and make-update-package programs
 * and reading back the files they leave. A MinisignKey has to exist first, since its constructor
 * creates the key pair on disk; make_update_release then passes the secret key's path to the
 * script and gathers the results into one UpdateRelease. A tool that fails or an output file that
 * can't be read ends in std::runtime_error, so callers need no result checks.
 */
#include "support/update_release.hpp"

#include <sodium.h>
#include <unistd.h>

#include <stdexcept>

#include "support/child_process.hpp"
#include "support/file_io.hpp"

namespace orvalquin::testing {

namespace fs = std::filesystem;

namespace {

// Runs a tool to its end; throws with its error output when it fails.
void run_tool(const fs::path& program, const std::vector<std::string>& args) {
  auto child = child_process::Child::spawn(program, args, child_process::Stderr::Pipe);
  if (!child) throw std::runtime_error(child.error().to_string());
  child_process::UniqueFd err = child->take_stderr();
  std::string output;
  char buffer[4096];
  // The pipe is drained before waiting: a child that filled it would block on its write and never
  // exit.
  for (ssize_t n = 0; (n = ::read(err.get(), buffer, sizeof buffer)) > 0;)
    output.append(buffer, static_cast<size_t>(n));
  auto status = child->wait();
  if (!status || !status->success()) {
    throw std::runtime_error(program.string() + " failed (" + (status ? status->to_string() : "no status") +
                             "): " + output);
  }
}

std::string read(const fs::path& path) {
  auto text = file_io::read_file(path);
  if (!text) throw std::runtime_error(text.error().to_string());
  return *text;
}

}  // namespace

std::string trusted_comment_of(const std::string& signature) {
  // The leading newline ties the match to the start of a line, so the "untrusted comment: " line
  // is not taken for it.
  constexpr std::string_view kLead = "\ntrusted comment: ";
  const auto at = signature.find(kLead);
  if (at == std::string::npos) throw std::runtime_error("the signature has no trusted comment");
  const auto start = at + kLead.size();
  // If no newline follows, the count is larger than what remains and substr stops at the end of
  // the text.
  return signature.substr(start, signature.find('\n', start) - start);
}

std::string base64(std::string_view bytes) {
  // sodium's length includes the terminating NUL: three bytes need 5 here, and 4 characters remain
  // after the resize.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

MinisignKey::MinisignKey(const fs::path& dir) : public_key_(dir / "update.pub"), secret_key_(dir / "update.key") {
  fs::create_directories(dir);
  // -W leaves the secret key without a password, so neither this call nor later signing waits for
  // input. -f overwrites a pair left in the same folder.
  run_tool("/usr/bin/minisign", {"-G", "-W", "-f", "-p", public_key_.string(), "-s", secret_key_.string()});
}

std::string MinisignKey::pubkey_setting() const { return base64(read(public_key_)); }

std::string MinisignKey::sign(const fs::path& file, bool legacy, const std::string& trusted_comment) const {
  std::vector<std::string> args = {"-S", "-s", secret_key_.string(), "-m", file.string(), "-t", trusted_comment};
  if (legacy) args.emplace_back("-l");
  run_tool("/usr/bin/minisign", args);
  // minisign writes its result beside the input, so the folder of `file` must be writable.
  return read(file.string() + ".minisig");
}

UpdateRelease make_update_release(const MinisignKey& key, const ReleaseSpec& spec, const fs::path& out) {
  std::vector<std::string> args = {"--executable", spec.executable.string(),
                                   "--version",    spec.version,
                                   "--secret-key", key.secret_key().string(),
                                   "--base-url",   spec.base_url,
                                   "--notes",      spec.notes,
                                   "--out",        out.string(),
                                   "--quality",    "1"};
  if (spec.legacy) args.emplace_back("--legacy");
  run_tool(fs::path(ORVALQUIN_SCRIPTS_DIR) / "make-update-package", args);

  UpdateRelease release;
  // This repeats the file name the script chooses, such as orvalquin-1.2.3-linux-x86_64.br for
  // version 1.2.3. The two must change together, or the read below throws.
  release.package = out / ("orvalquin-" + spec.version + "-linux-x86_64.br");
  release.package_bytes = read(release.package);
  release.signature = read(release.package.string() + ".minisig");
  release.trusted_comment = trusted_comment_of(release.signature);
  release.manifest = json::Json::parse(read(out / "latest.json"));
  return release;
}

}  // namespace orvalquin::testing
