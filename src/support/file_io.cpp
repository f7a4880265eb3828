#include "support/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace orvalquin::file_io {
namespace fs = std::filesystem;

namespace {

// Closes the descriptor on every path out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// write_file_atomic's temporary for a file: "." + name + this + mkostemp's six letters.
constexpr std::string_view kTempInfix = ".tmp-";
constexpr std::string_view kTempTemplate = "XXXXXX";

}  // namespace

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno("write failed", errno));
    }
    if (n == 0) return fail("write failed: no progress");
    data.remove_prefix(static_cast<size_t>(n));
  }
  return ok();
}

Result<std::string> read_file(const fs::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return fail(Error::from_errno("cannot open " + path.string(), errno));
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(f.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno("cannot read " + path.string(), errno));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

Status write_file_atomic(const fs::path& path, std::string_view contents, mode_t mode) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // The name is assembled in a byte buffer: g++ 12 at -O3 misreads `"." + std::string` as an
  // overlapping copy (-Wrestrict) and a Release build with -Werror would fail on it.
  const std::string& folder_name = folder.native();
  const fs::path file = path.filename();
  const std::string& file_name = file.native();
  std::vector<char> temp;
  temp.reserve(folder_name.size() + file_name.size() + kTempInfix.size() + kTempTemplate.size() + 3);
  temp.insert(temp.end(), folder_name.begin(), folder_name.end());
  temp.insert(temp.end(), {'/', '.'});
  temp.insert(temp.end(), file_name.begin(), file_name.end());
  temp.insert(temp.end(), kTempInfix.begin(), kTempInfix.end());
  temp.insert(temp.end(), kTempTemplate.begin(), kTempTemplate.end());
  temp.push_back('\0');

  Fd f{::mkostemp(temp.data(), O_CLOEXEC)};
  if (f.fd < 0) return fail(Error::from_errno("cannot create a temporary file in " + folder.string(), errno));
  const std::string temp_path(temp.data());
  auto discard = [&](Error e) {
    ::unlink(temp_path.c_str());
    return fail(std::move(e).context("cannot write " + path.string()));
  };

  if (::fchmod(f.fd, mode) != 0) return discard(Error::from_errno("chmod failed", errno));
  if (auto written = write_all(f.fd, contents); !written) return discard(written.error());
  if (::fsync(f.fd) != 0) return discard(Error::from_errno("fsync failed", errno));
  ::close(f.fd);
  f.fd = -1;
  if (::rename(temp_path.c_str(), path.c_str()) != 0) return discard(Error::from_errno("rename failed", errno));

  // Make the rename itself durable; a failure here leaves a complete file either way.
  Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) ::fsync(dir.fd);
  return ok();
}

std::vector<fs::path> remove_leftover_temporaries(const fs::path& path) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string prefix = "." + path.filename().string() + std::string(kTempInfix);
  auto is_temporary = [&](const std::string& name) {
    if (name.size() != prefix.size() + kTempTemplate.size() || !name.starts_with(prefix)) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
  };

  std::vector<fs::path> removed;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!is_temporary(it->path().filename().string()) || !it->is_regular_file(type_ec) || it->is_symlink(type_ec)) {
      continue;
    }
    if (std::error_code remove_ec; fs::remove(it->path(), remove_ec)) removed.push_back(it->path());
  }
  return removed;
}

}  // namespace orvalquin::file_io
