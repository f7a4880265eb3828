#pragma once
// The log file output: a background writer that appends records to one file per
// UTC day, "orvalquin.log.YYYY-MM-DD", in the log directory. Callers only put
// records on a bounded queue; one thread ("log-writer") owns the file. When the
// queue is full new records are dropped, so that logging never waits for the
// disk; the writer notes how many it lost once there is room again.
// The files of the last kDaysKept days (today's among them) are kept; older ones
// are removed when the writer starts and whenever it opens another day's file.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/error.hpp"
#include "support/log.hpp"
#include "support/time.hpp"

namespace orvalquin::log {

inline constexpr std::string_view kFilePrefix = "orvalquin.log";
inline constexpr std::size_t kQueueCapacity = 128'000;
// The most records written between two reports of progress to a drain.
inline constexpr std::size_t kBatchRecords = 1024;
inline constexpr int kDaysKept = 14;

// <directory>/orvalquin.log.YYYY-MM-DD for the UTC day of `t`.
std::filesystem::path daily_file_path(const std::filesystem::path& directory, time::UtcTime t);

// Removes the daily files in `directory` older than the kDaysKept days that end
// with the day of `today`. Other files are left alone.
void remove_old_daily_files(const std::filesystem::path& directory, time::UtcTime today);

struct FileWriterOptions {
  std::filesystem::path directory;
  // The time that picks the first file and stamps the writer's own notes;
  // empty = the system clock. Records go to the file of their own timestamp.
  std::function<time::UtcTime()> clock;
  std::size_t capacity = kQueueCapacity;
  // Test seam: runs on the writer thread each time it wakes for queued
  // records, before it takes them. Empty in the application.
  std::function<void()> before_batch;
  std::size_t batch_records = kBatchRecords;
};

class FileWriter {
 public:
  // Opens the file of the clock's current day (failing when it cannot) and
  // starts the writer thread.
  static Result<std::unique_ptr<FileWriter>> start(FileWriterOptions options);

  // Writes what is still queued, then ends the writer thread.
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Queues a record for the file. False when it was dropped (queue full or
  // writer stopped). Never waits for file I/O.
  bool enqueue(Record record) noexcept;

  // Waits until every record queued before the call is in the file, giving up
  // when the writer wrote nothing for `max_wait`. True when all got there.
  bool drain(std::chrono::milliseconds max_wait);

  // Writes what is queued and ends the writer thread; later records are dropped.
  void stop();

  [[nodiscard]] std::uint64_t dropped() const;

 private:
  class DailyFile;

  FileWriter(FileWriterOptions options, std::unique_ptr<DailyFile> file);
  void run();
  void write_batch(std::deque<Record>& batch, std::uint64_t dropped_before);
  time::UtcTime now() const;

  FileWriterOptions options_;
  // Touched by the writer thread only.
  std::unique_ptr<DailyFile> file_;
  std::string last_open_complaint_;
  std::string last_write_complaint_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_cv_;
  std::deque<Record> queue_;
  std::uint64_t queued_total_ = 0;
  std::uint64_t written_total_ = 0;  // taken from the queue and handed to the file
  std::uint64_t dropped_total_ = 0;
  std::uint64_t dropped_unreported_ = 0;
  bool stopping_ = false;
  bool finished_ = false;

  std::mutex stop_mutex_;  // serialises stop(): joining twice is undefined
  std::thread thread_;
};

}  // namespace orvalquin::log
