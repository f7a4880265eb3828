#include "offline/local_downloads.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "support/file_io.hpp"
#include "support/http_download.hpp"
#include "support/http_status.hpp"

namespace orvalquin::local_downloads {
namespace {

namespace fs = std::filesystem;

// The partial file while it is being written: closed on every way out.
class PartialFile {
 public:
  explicit PartialFile(int fd) : fd_(fd) {}
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() { close(); }

  [[nodiscard]] int fd() const { return fd_; }

  // Flushes to disk and closes: a failure here is a failed write, since the data
  // may never reach the disk.
  Status finish() {
    if (::fsync(fd_) != 0) return fail(Error::from_errno("fsync", errno));
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return fail(Error::from_errno("close", errno));
    return ok();
  }

  void close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_;
};

std::unexpected<Error> cancelled(PartialFile& file, const fs::path& partial) {
  file.close();
  remove_quietly(partial);
  return fail("Cancelled");
}

}  // namespace

void remove_quietly(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
}

Result<std::uint64_t> fetch(const std::string& url, std::uint64_t ceiling, const fs::path& partial,
                            const Progress& progress, const Timings& timings, const platform::Clock& clock) {
  remove_quietly(partial);

  const http::DownloadOptions options{
      .stall_timeout = timings.stall_timeout, .wait_slice = timings.wait_slice, .max_body_bytes = ceiling};
  auto started = http::Download::start(url, options);
  if (!started) return fail(started.error().to_string());
  http::Download download = std::move(*started);

  const auto head = download.wait_head(progress.cancel_requested);
  if (!head) return failf("connect: {}", head.error().to_string());
  if (*head == http::HeadWait::Interrupted) return fail("Cancelled");
  if (download.status() < 200 || download.status() > 299) return failf("HTTP {}", http::status_text(download.status()));

  const auto total = download.content_length();
  if (total && *total > ceiling)
    return failf("Download larger than expected ({} bytes announced, at most {} allowed)", *total, ceiling);
  progress.announce_total(total);
  progress.emit();

  PartialFile file(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (file.fd() < 0) return failf("create partial: {}", Error::from_errno("open", errno).root());

  std::uint64_t count = 0;
  // Waiting for the next chunk yields to a cancel request, except once the whole
  // announced body is in: then only the end of the stream is left to see.
  const http::InterruptCheck interrupt = [&] { return (!total || count < *total) && progress.cancel_requested(); };
  auto last_emission = clock.now();
  for (;;) {
    auto piece = download.next(interrupt);
    if (piece && piece->kind == http::Piece::Kind::End) break;
    // A cancel request wins over whatever the stream brought, error or data.
    if (progress.cancel_requested() || (piece && piece->kind == http::Piece::Kind::Interrupted))
      return cancelled(file, partial);
    if (!piece) {
      file.close();
      // What came so far is no use, and keeping it would keep the disk filled.
      if (download.over_ceiling()) {
        remove_quietly(partial);
        return failf("Download larger than expected (more than {} bytes)", ceiling);
      }
      return failf("stream: {}", piece.error().to_string());
    }
    if (auto written = file_io::write_all(file.fd(), piece->data); !written) {
      file.close();
      return failf("write: {}", written.error().root());
    }
    count += piece->data.size();
    progress.record_done(count);
    const auto now = clock.now();
    if (now - last_emission >= timings.progress_interval) {
      progress.emit();
      last_emission = now;
    }
  }
  if (auto finished = file.finish(); !finished) return failf("write: {}", finished.error().root());

  if (total && count < *total) {
    remove_quietly(partial);
    return failf("Incomplete download ({}/{} bytes)", count, *total);
  }
  return count;
}

}  // namespace orvalquin::local_downloads
