#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_file.hpp"
#include "support/test_env.hpp"
#include "support/time.hpp"

namespace orvalquin::log {
namespace {

namespace fs = std::filesystem;
using orvalquin::testing::read_text;
using orvalquin::testing::TempDir;
using orvalquin::testing::write_text;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

time::UtcTime at(std::string_view rfc3339) { return time::parse_rfc3339(rfc3339).value(); }

Record record(time::UtcTime when, std::string message) {
  return Record{when, Level::Info, "orvalquin_lib::test", std::move(message), {}};
}

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> file_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Holds the writer thread before it takes anything from the queue until released.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  std::function<void()> hook() {
    return [f = opened] { f.wait(); };
  }
};

TEST(LogFile, EachRecordGoesToTheFileOfItsUtcDayAndEarlierFilesStay) {
  TempDir dir;
  write_text(dir / "orvalquin.log.2026-02-25", "an old day\n");
  write_text(dir / "orvalquin.log.2026-03-08", "earlier today\n");

  auto writer = FileWriter::start({dir.path(), [] { return at("2026-03-08T23:59:00Z"); }, kQueueCapacity, {}});
  ASSERT_TRUE(writer.has_value()) << writer.error().to_string();
  (*writer)->enqueue(record(at("2026-03-08T23:59:59Z"), "before midnight"));
  (*writer)->enqueue(record(at("2026-03-09T00:00:01Z"), "after midnight"));
  // Stamped before midnight but reaching the writer after a later record.
  (*writer)->enqueue(record(at("2026-03-08T23:59:59.999Z"), "late arrival"));
  ASSERT_TRUE((*writer)->drain(std::chrono::seconds(10)));

  EXPECT_THAT(file_names(dir.path()),
              ElementsAre("orvalquin.log.2026-02-25", "orvalquin.log.2026-03-08", "orvalquin.log.2026-03-09"));
  EXPECT_EQ(read_text(dir / "orvalquin.log.2026-02-25"), "an old day\n");
  EXPECT_THAT(lines_of(dir / "orvalquin.log.2026-03-08"),
              ElementsAre("earlier today", "2026-03-08T23:59:59.000000Z  INFO orvalquin_lib::test: before midnight",
                          "2026-03-08T23:59:59.999000Z  INFO orvalquin_lib::test: late arrival"));
  EXPECT_THAT(lines_of(dir / "orvalquin.log.2026-03-09"),
              ElementsAre("2026-03-09T00:00:01.000000Z  INFO orvalquin_lib::test: after midnight"));
}

// A line a second for as long as the application runs: only two weeks of days stay.
TEST(LogFile, OnlyTheLastFourteenDaysStayAtStartAndAtEachNewDay) {
  TempDir dir;
  for (const char* name :
       {"orvalquin.log.2026-02-01", "orvalquin.log.2026-02-22", "orvalquin.log.2026-02-23", "orvalquin.log.2026-02-24",
        "orvalquin.log.2026-03-07", "orvalquin.log.old", "orvalquin.log.2026-02-30", "notes.2026-01-01"}) {
    write_text(dir / name, "x\n");
  }
  // Started on 8 March: 23 February is the oldest of the fourteen days kept.
  auto writer = FileWriter::start({dir.path(), [] { return at("2026-03-08T10:00:00Z"); }, kQueueCapacity, {}});
  ASSERT_TRUE(writer.has_value()) << writer.error().to_string();
  EXPECT_THAT(file_names(dir.path()),
              ElementsAre("notes.2026-01-01", "orvalquin.log.2026-02-23", "orvalquin.log.2026-02-24",
                          "orvalquin.log.2026-02-30", "orvalquin.log.2026-03-07", "orvalquin.log.2026-03-08",
                          "orvalquin.log.old"));

  // The writer runs on past midnight: the next day's file drops one more.
  (*writer)->enqueue(record(at("2026-03-09T00:00:01Z"), "a new day"));
  ASSERT_TRUE((*writer)->drain(std::chrono::seconds(10)));
  EXPECT_THAT(file_names(dir.path()),
              ElementsAre("notes.2026-01-01", "orvalquin.log.2026-02-24", "orvalquin.log.2026-02-30",
                          "orvalquin.log.2026-03-07", "orvalquin.log.2026-03-08", "orvalquin.log.2026-03-09",
                          "orvalquin.log.old"));
}

TEST(LogFile, FullQueueDropsNewRecordsWithoutWaitingAndNotesTheLoss) {
  TempDir dir;
  Gate gate;
  auto writer = FileWriter::start({dir.path(), [] { return at("2026-03-09T12:00:00Z"); }, 4, gate.hook()});
  ASSERT_TRUE(writer.has_value());

  // The writer is held, so nothing leaves the queue: only the first four fit, and
  // the caller must get through all of them anyway.
  std::vector<bool> accepted;
  accepted.reserve(100);
  for (int i = 0; i < 100; ++i)
    accepted.push_back((*writer)->enqueue(record(at("2026-03-09T12:00:00Z"), "r" + std::to_string(i))));
  EXPECT_EQ(std::count(accepted.begin(), accepted.end(), true), 4);
  EXPECT_TRUE(accepted[3]);
  EXPECT_FALSE(accepted[4]);
  EXPECT_EQ((*writer)->dropped(), 96u);

  // A bounded drain gives up while the writer is held...
  EXPECT_FALSE((*writer)->drain(std::chrono::milliseconds(5)));
  gate.open.set_value();
  // ...and succeeds once it runs.
  ASSERT_TRUE((*writer)->drain(std::chrono::seconds(10)));

  const auto lines = lines_of(dir / "orvalquin.log.2026-03-09");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_THAT(lines[0], HasSubstr(": r0"));
  EXPECT_THAT(lines[3], HasSubstr(": r3"));
  EXPECT_EQ(lines[4],
            "2026-03-09T12:00:00.000000Z  WARN orvalquin_lib::log: dropped 96 log records: the queue was full");

  // Room again: new records are accepted.
  EXPECT_TRUE((*writer)->enqueue(record(at("2026-03-09T12:00:01Z"), "again")));
}

TEST(LogFile, WriterThreadIsNamedAndStopWritesWhatIsQueued) {
  TempDir dir;
  Gate gate;
  auto writer = FileWriter::start({dir.path(), [] { return at("2026-03-09T12:00:00Z"); }, kQueueCapacity, gate.hook()});
  ASSERT_TRUE(writer.has_value());

  bool named = false;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    named = named || read_text(task.path() / "comm") == "log-writer\n";
  }
  EXPECT_TRUE(named);

  for (int i = 0; i < 3; ++i) (*writer)->enqueue(record(at("2026-03-09T12:00:00Z"), "queued"));
  gate.open.set_value();
  (*writer)->stop();
  EXPECT_EQ(lines_of(dir / "orvalquin.log.2026-03-09").size(), 3u);
  EXPECT_FALSE((*writer)->enqueue(record(at("2026-03-09T12:00:00Z"), "after stop")));
}

TEST(LogFile, ADrainWaitsForASlowWriterAndGivesUpOnlyOnAStuckOne) {
  // A long queue on a slow disk: each batch of one record takes 20 ms, the whole
  // queue far longer than the drain's 400 ms of patience, but never a pause that long.
  TempDir dir;
  Gate gate;
  auto slow_disk = [f = gate.opened] {
    f.wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  FileWriterOptions options{dir.path(), [] { return at("2026-03-09T12:00:00Z"); }, kQueueCapacity, slow_disk};
  options.batch_records = 1;
  auto writer = FileWriter::start(options);
  ASSERT_TRUE(writer.has_value());
  constexpr int kRecords = 60;
  for (int i = 0; i < kRecords; ++i) (*writer)->enqueue(record(at("2026-03-09T12:00:00Z"), fmt::format("r{}", i)));
  gate.open.set_value();
  EXPECT_TRUE((*writer)->drain(std::chrono::milliseconds(400)));
  EXPECT_EQ(lines_of(dir / "orvalquin.log.2026-03-09").size(), static_cast<std::size_t>(kRecords));

  // A writer that makes no progress at all is given up on.
  Gate stuck;
  auto held = FileWriter::start({dir.path(), [] { return at("2026-03-09T12:00:00Z"); }, kQueueCapacity, stuck.hook()});
  ASSERT_TRUE(held.has_value());
  (*held)->enqueue(record(at("2026-03-09T12:00:00Z"), "held"));
  EXPECT_FALSE((*held)->drain(std::chrono::milliseconds(20)));
  stuck.open.set_value();
}

TEST(LogFile, RecordsFromManyThreadsArriveWholeAndAllOnce) {
  TempDir dir;
  auto writer = FileWriter::start({dir.path(), [] { return at("2026-03-09T12:00:00Z"); }, kQueueCapacity, {}});
  ASSERT_TRUE(writer.has_value());
  constexpr int kThreads = 8, kEach = 2000;
  {
    std::vector<std::jthread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          (*writer)->enqueue(record(at("2026-03-09T12:00:00Z"), fmt::format("t{} n{}", t, i)));
        }
      });
    }
  }
  ASSERT_TRUE((*writer)->drain(std::chrono::seconds(30)));
  const auto lines = lines_of(dir / "orvalquin.log.2026-03-09");
  EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kEach));
  std::set<std::string> seen;
  for (const auto& line : lines) {
    ASSERT_TRUE(line.starts_with("2026-03-09T12:00:00.000000Z  INFO orvalquin_lib::test: t")) << line;
    seen.insert(line);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace orvalquin::log
