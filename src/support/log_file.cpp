#include "support/log_file.hpp"

#include "support/file_io.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace orvalquin::log {
namespace fs = std::filesystem;

namespace {

// A full queue is written in pieces of about this size rather than as one string.
constexpr size_t kFlushBytes = 1 << 20;

// The writer cannot log its own trouble through the logger (that would queue
// behind itself), so it tells standard error directly.
void complain(const Error& error) {
  const std::string line = fmt::format("orvalquin: log file: {}\n", error.to_string());
  (void)file_io::write_all(STDERR_FILENO, line);
}

}  // namespace

fs::path daily_file_path(const fs::path& directory, time::UtcTime t) {
  return directory / fmt::format("{}.{}", kFilePrefix, time::utc_date(t));
}

void remove_old_daily_files(const fs::path& directory, time::UtcTime today) {
  const auto oldest_kept = std::chrono::floor<std::chrono::days>(today) - std::chrono::days(kDaysKept - 1);
  const std::string prefix = std::string(kFilePrefix) + ".";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(directory, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 10) continue;
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    char tail = 0;
    if (std::sscanf(name.c_str() + prefix.size(), "%4d-%2u-%2u%c", &year, &month, &day, &tail) != 3) continue;
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
    if (!date.ok() || std::chrono::sys_days(date) >= oldest_kept) continue;
    std::error_code removed;
    fs::remove(entry.path(), removed);  // a file that will not go stays; the next day tries again
  }
}

// The open file of one UTC day. Each record goes to the file of its own day, so a
// record stamped just before midnight but written just after still lands in the
// earlier day's file.
class FileWriter::DailyFile {
 public:
  explicit DailyFile(fs::path directory) : directory_(std::move(directory)) {}
  ~DailyFile() { close(); }
  DailyFile(const DailyFile&) = delete;
  DailyFile& operator=(const DailyFile&) = delete;

  Status open_for(time::UtcTime t) {
    const auto day = std::chrono::floor<std::chrono::days>(t);
    if (fd_ >= 0 && day == day_) return ok();
    const fs::path path = daily_file_path(directory_, t);
    // Append-only, private (records may quote user text), never through a planted link.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(Error::from_errno("cannot open " + path.string(), errno));
    close();
    fd_ = fd;
    day_ = day;
    path_ = path;
    remove_old_daily_files(directory_, t);
    return ok();
  }

  Status append(std::string_view text) {
    if (fd_ < 0 || text.empty()) return ok();
    return with_context(file_io::write_all(fd_, text), "cannot write " + path_.string());
  }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  fs::path directory_;
  fs::path path_;
  std::chrono::sys_days day_{};
  int fd_ = -1;
};

Result<std::unique_ptr<FileWriter>> FileWriter::start(FileWriterOptions options) {
  if (!options.clock) options.clock = time::utc_now;
  if (options.capacity == 0) options.capacity = 1;
  auto file = std::make_unique<DailyFile>(options.directory);
  OQ_TRY(file->open_for(options.clock()));
  std::unique_ptr<FileWriter> writer(new FileWriter(std::move(options), std::move(file)));
  try {
    writer->thread_ = std::thread([w = writer.get()] { w->run(); });
    // Named from here rather than by the thread itself, so it bears the name as soon as start returns.
    pthread_setname_np(writer->thread_.native_handle(), "log-writer");
  } catch (const std::system_error& e) {
    return fail(Error(e.what()).context("cannot start the log writer thread"));
  }
  return writer;
}

FileWriter::FileWriter(FileWriterOptions options, std::unique_ptr<DailyFile> file)
    : options_(std::move(options)), file_(std::move(file)) {}

FileWriter::~FileWriter() { stop(); }

time::UtcTime FileWriter::now() const { return options_.clock(); }

bool FileWriter::enqueue(Record record) noexcept {
  try {
    std::lock_guard lock(mutex_);
    if (stopping_ || queue_.size() >= options_.capacity) {
      ++dropped_total_;
      ++dropped_unreported_;
      return false;
    }
    queue_.push_back(std::move(record));
    ++queued_total_;
  } catch (...) {
    // Out of memory: the record is lost, the caller goes on. Not the exception
    // guard: its report would come back here as a record to enqueue.
    return false;
  }
  wake_.notify_one();
  return true;
}

bool FileWriter::drain(std::chrono::milliseconds max_wait) {
  std::unique_lock lock(mutex_);
  const auto target = queued_total_;
  // A slow disk or a busy machine still gets every record out: only a writer
  // that wrote nothing for `max_wait` is given up on.
  for (;;) {
    const auto before = written_total_;
    const bool moved = written_cv_.wait_for(
        lock, max_wait, [&] { return written_total_ >= target || finished_ || written_total_ != before; });
    if (written_total_ >= target) return true;
    if (finished_ || !moved) return false;
  }
}

void FileWriter::stop() {
  std::lock_guard stop_lock(stop_mutex_);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

std::uint64_t FileWriter::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_total_;
}

void FileWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return !queue_.empty() || stopping_; });
    if (queue_.empty()) break;  // stopping, with everything written
    if (options_.before_batch) {
      lock.unlock();
      options_.before_batch();
      lock.lock();
    }
    // A bounded batch, so that a drain sees progress while a long queue is written.
    std::deque<Record> batch;
    if (queue_.size() <= options_.batch_records) {
      batch.swap(queue_);
    } else {
      const auto end = queue_.begin() + static_cast<std::ptrdiff_t>(options_.batch_records);
      batch.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(end));
      queue_.erase(queue_.begin(), end);
    }
    const auto dropped = std::exchange(dropped_unreported_, 0);
    lock.unlock();

    try {
      write_batch(batch, dropped);
    } catch (const std::exception& e) {
      // Out of memory while formatting: this batch is lost, the writer lives on.
      complain(Error(e.what()).context("cannot write log records"));
    }

    const auto taken = batch.size();
    batch.clear();  // free the records outside the lock
    lock.lock();
    written_total_ += taken;
    written_cv_.notify_all();
  }
  finished_ = true;
  written_cv_.notify_all();
}

void FileWriter::write_batch(std::deque<Record>& batch, std::uint64_t dropped_before) {
  // One write per run of same-day records keeps the syscalls few under load.
  std::string pending;
  // Trouble is told once per distinct failure of each kind, not once per batch.
  auto report = [&](const Status& status, std::string& last) {
    if (status) {
      last.clear();
    } else if (auto text = status.error().to_string(); text != last) {
      complain(status.error());
      last = std::move(text);
    }
  };
  auto flush = [&] {
    if (!pending.empty()) report(file_->append(pending), last_write_complaint_);
    pending.clear();
  };
  auto begin_day = [&](time::UtcTime t) {
    flush();
    // On failure the file already open keeps the records rather than losing them.
    report(file_->open_for(t), last_open_complaint_);
  };
  auto day_of = [](const Record& r) { return std::chrono::floor<std::chrono::days>(r.time); };

  for (size_t i = 0; i < batch.size(); ++i) {
    if (i == 0 || day_of(batch[i - 1]) != day_of(batch[i])) begin_day(time::UtcTime(batch[i].time));
    pending += format_line(batch[i], false);
    pending += '\n';
    if (pending.size() >= kFlushBytes) flush();
  }
  // Every drop counted here happened while these records filled the queue, so the
  // gap lies after them.
  if (dropped_before > 0) {
    const Record note{now(),
                      Level::Warn,
                      "orvalquin_lib::log",
                      fmt::format("dropped {} log records: the queue was full", dropped_before),
                      {}};
    begin_day(time::UtcTime(note.time));
    pending += format_line(note, false);
    pending += '\n';
  }
  flush();
}

}  // namespace orvalquin::log
