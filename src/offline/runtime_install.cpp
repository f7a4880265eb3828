#include "offline/runtime_install.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "offline/file_digest.hpp"
#include "offline/local_downloads.hpp"
#include "offline/local_status.hpp"
#include "support/child_process.hpp"
#include "support/file_io.hpp"
#include "support/log.hpp"
#include "support/unicode.hpp"

namespace orvalquin::runtime_install {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "orvalquin_lib::commands";
// tar's complaints beyond this are cut: enough to say what went wrong, and a
// hostile archive cannot fill memory through them.
constexpr std::size_t kMessageCap = std::size_t{64} << 10;

// The system's own tar, never one that PATH happens to offer first.
fs::path system_tar() {
  for (const char* candidate : {"/usr/bin/tar", "/bin/tar"})
    if (::access(candidate, X_OK) == 0) return candidate;
  return "/usr/bin/tar";
}

// Everything `fd` delivers up to its end, keeping the first kMessageCap bytes.
std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, std::min(static_cast<std::size_t>(got), kMessageCap - std::min(kMessageCap, text.size())));
  }
  return text;
}

// Runs tar to its end: "spawn tar: …" when it cannot start, "tar extract failed: …" with its complaints when it fails.
Status run_tar(const std::vector<std::string>& args) {
  auto child = child_process::Child::spawn(system_tar(), args, child_process::Stderr::Pipe);
  if (!child) return failf("spawn tar: {}", child.error().root());
  const child_process::UniqueFd err = child->take_stderr();
  const std::string complaints = drain(err.get());
  const auto status = child->wait();
  if (!status) return failf("tar extract failed: {}", status.error().to_string());
  if (status->success()) return ok();
  std::string text = unicode::to_valid_utf8(complaints);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return failf("tar extract failed: {}", text.empty() ? status->to_string() : text);
}

// The archive's member names, one a line, as tar itself reads them.
Result<std::string> list_members(const fs::path& archive) {
  const fs::path listing = archive.parent_path() / ".llama-cpp-members";
  OQ_TRY(run_tar({"-tzf", archive.string(), "--index-file=" + listing.string()}));
  auto names = file_io::read_file(listing);
  local_downloads::remove_quietly(listing);
  if (!names) return failf("tar extract failed: {}", names.error().to_string());
  return names;
}

// A member name that tar would place outside the folder it unpacks into.
bool escapes(std::string_view name) {
  if (name.starts_with('/')) return true;
  std::size_t pos = 0;
  while (pos <= name.size()) {
    const auto end = std::min(name.find('/', pos), name.size());
    if (name.substr(pos, end - pos) == "..") return true;
    pos = end + 1;
  }
  return false;
}

Status check_member_names(const std::string& listing) {
  std::size_t pos = 0;
  while (pos < listing.size()) {
    const auto end = std::min(listing.find('\n', pos), listing.size());
    const std::string_view name(listing.data() + pos, end - pos);
    if (escapes(name))
      return failf("Runtime archive refused: member \"{}\" would land outside the runtime folder",
                   unicode::to_valid_utf8(name));
    pos = end + 1;
  }
  return ok();
}

// Symbolic links unpacked into `staging` must stay inside it: the program and its
// libraries are loaded through them.
Status check_links(const fs::path& staging) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    const fs::path target = fs::read_symlink(it->path(), ec);
    if (ec) break;
    const fs::path resolved = (it->path().parent_path() / target).lexically_normal();
    if (target.is_absolute() || !local_status::lies_within(resolved, staging))
      return failf("Runtime archive refused: \"{}\" links outside the runtime folder",
                   unicode::to_valid_utf8(it->path().lexically_relative(staging).string()));
  }
  if (ec) return fail(ec.message());
  return ok();
}

// Staging folder of one attempt: removed unless handed over.
class Staging {
 public:
  explicit Staging(fs::path dir) : dir_(std::move(dir)) {}
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging() {
    if (!dir_.empty()) {
      std::error_code ignored;
      fs::remove_all(dir_, ignored);
    }
  }
  void handed_over() { dir_.clear(); }

 private:
  fs::path dir_;
};

Status verify_digest(const Archive& a) {
  auto digest = file_digest::sha256_hex(a.archive);
  if (!digest) {
    local_downloads::remove_quietly(a.archive);
    return failf("Cannot verify the runtime archive: {}", digest.error().to_string());
  }
  if (!file_digest::same_digest(*digest, a.expected_sha256)) {
    local_downloads::remove_quietly(a.archive);
    return failf("Runtime archive failed its integrity check (SHA-256 {}, expected {})", *digest, a.expected_sha256);
  }
  return ok();
}

}  // namespace

Result<fs::path> install(const Archive& in) {
  OQ_TRY(verify_digest(in));
  const fs::path archive = fs::absolute(in.archive);
  const fs::path staging_dir = fs::absolute(in.staging_dir);
  const fs::path runtime_dir = fs::absolute(in.runtime_dir);
  log::info(kLogTarget, kExtractingLine, runtime_dir.string());

  OQ_TRY_ASSIGN(const std::string listing, list_members(archive));
  if (auto names = check_member_names(listing); !names) {
    local_downloads::remove_quietly(archive);
    return fail(names.error());
  }

  std::error_code ec;
  fs::remove_all(staging_dir, ec);
  if (fs::create_directories(staging_dir, ec); ec) return fail(ec.message());
  Staging staging(staging_dir);
  OQ_TRY(run_tar({"-xzf", archive.string(), "-C", staging_dir.string(),
                  fmt::format("--strip-components={}", in.strip_components), "--no-same-owner"}));
  local_downloads::remove_quietly(archive);

  OQ_TRY(check_links(staging_dir));
  const fs::path staged_program = staging_dir / kProgramName;
  const fs::path program = runtime_dir / kProgramName;
  const auto metadata = fs::status(staged_program, ec);
  if (!fs::is_regular_file(metadata))
    return failf("extraction succeeded but llama-server missing at {}", program.string());
  if (ec) return fail(ec.message());
  if (fs::permissions(staged_program, fs::perms(0755), fs::perm_options::replace, ec); ec) return fail(ec.message());

  // A runtime folder here is not a working install (the command checked), or the
  // user deleted it meanwhile: the fresh one replaces it whole.
  if (fs::remove_all(runtime_dir, ec); ec) return failf("install runtime: {}", ec.message());
  if (fs::rename(staging_dir, runtime_dir, ec); ec) return failf("install runtime: {}", ec.message());
  staging.handed_over();
  return program;
}

}  // namespace orvalquin::runtime_install
