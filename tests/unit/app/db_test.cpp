/*
 * Runs the history store against real SQLite files in temporary folders and checks each outcome
 * twice over where it can: through the store's own calls and through a second, plain connection to
 * the same file. A store is opened with a clock that moves in fixed steps, so that timestamps, and
 * the name a damaged file is moved to, can be worked out beforehand. The recovery tests build a
 * file, close it so that its rows reach the main file, break chosen bytes, and open it again. They
 * then compare the log lines, the file set aside and the rows that survive. Helpers that return a
 * value record a failure and hand back null or an empty string, so a test must check that result
 * before going on.
 */
#include "app/db.hpp"

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/log.hpp"
#include "support/log_lines.hpp"
#include "support/test_env.hpp"
#include "unit/app/damaged_history.hpp"

namespace orvalquin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Builds the instant from a calendar date turned into days since the epoch, with the time of day
// added as durations. The parts are simply summed, so an hour of 25 would run on into the next
// day. The sum is in nanoseconds, which lets tests add fractions without loss.
time::UtcTime at(int y, unsigned mo, unsigned d, int h, int mi, int s, long long ns = 0) {
  return time::UtcTime{sys_days{year{y} / month{mo} / day{d}}} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{ns};
}

// The anchor for the expected times and file names in these tests: row n of a store with the
// default clock is stamped n seconds after it, counting from 0. It is 1740820502 seconds after the
// epoch, the number that appears in the name of a file moved aside.
const time::UtcTime kBase = at(2025, 3, 1, 9, 15, 2);

// A clock that starts at `start` and moves on by `step` at every reading.
Db::Options stepping_clock(time::UtcTime start, nanoseconds step = seconds{1}) {
  // The reading sits behind a shared pointer because the options, and the callable inside them,
  // may be copied. Every copy then advances the same clock instead of starting again from its own
  // value.
  auto next = std::make_shared<time::UtcTime>(start);
  return Db::Options{[next, step] {
    // The old value is kept before the step is added, so the first reading is `start` itself:
    // 09:15:02, then 09:15:03 with the default step.
    const auto now = *next;
    *next += step;
    return now;
  }};
}

// Returns null after recording a failure, since gtest's ASSERT macros can't be used in a function
// that returns a value. Callers therefore need their own ASSERT_TRUE(db) before using it. The
// default argument is evaluated on each call, so each store opened this way gets a new clock that
// starts at kBase.
std::shared_ptr<Db> open_db(const fs::path& path, Db::Options options = stepping_clock(kBase)) {
  auto db = Db::open(path, std::move(options));
  EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().to_string());
  return db ? *db : nullptr;
}

// A second, plain connection: how another program (or damage) reaches the file.
class RawDb {
 public:
  explicit RawDb(const fs::path& path) {
    // SQLite normally sets the handle even when opening fails, which is why the message can be
    // read from it here and why the destructor closes it in either case. Closing a null handle
    // does nothing.
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(db_);
  }
  ~RawDb() { sqlite3_close(db_); }
  // A copy would hold the same handle, and the two destructors would close it twice.
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  // Runs one or several statements separated by semicolons and throws away any rows they give. A
  // failure is recorded with the SQL that caused it, and the test carries on.
  void exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
  }
  // The first column of every row, as text ("NULL" for null).
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    while (sqlite3_step(s) == SQLITE_ROW) {
      // SQLite owns this text and may free or reuse it at the next step, so it is copied into the
      // vector at once. Numbers are converted to text by the call, and an SQL null comes back as a
      // null pointer.
      const auto* text = sqlite3_column_text(s, 0);
      out.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    // The statement has to be finalized before the connection closes: sqlite3_close refuses with a
    // busy result while a statement is still open, and the handle would stay alive.
    sqlite3_finalize(s);
    return out;
  }
  // Needed for sqlite3_last_insert_rowid, which answers per connection: the id of a row inserted
  // through this object can't be asked of the store's connection.
  sqlite3* handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// Keeps the order of the entries, so comparing the result with a list of ids checks the sorting as
// well as the contents.
std::vector<std::int64_t> ids_of(const std::vector<HistoryEntry>& entries) {
  std::vector<std::int64_t> ids;
  ids.reserve(entries.size());
  for (const auto& e : entries) ids.push_back(e.id);
  return ids;
}

// Replaces bytes one for one, so the file keeps its length and everything else keeps its offset.
// If the range would run past the end, ASSERT_LE leaves this helper only, with the file untouched,
// and the calling test goes on.
void overwrite(const fs::path& file, size_t offset, const std::string& bytes) {
  std::string content = read_text(file);
  ASSERT_LE(offset + bytes.size(), content.size());
  content.replace(offset, bytes.size(), bytes);
  write_text(file, content);
}

TEST(HistoryDb, NewFileHasSchemaAndNoRows) {
  TempDir dir;
  const auto path = dir / "orvalquin.sqlite";
  auto db = open_db(path);
  ASSERT_TRUE(db);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(db->list(100).value().empty());
  // The history is the user's own text: nobody else may read the file or its log.
  ASSERT_TRUE(db->insert("raw", "formatted", std::nullopt, std::nullopt, 1).has_value());
  // The store must still be open here. The insert above makes sure the write-ahead log exists, and
  // closing the last connection would normally fold it into the main file and delete it.
  for (const auto& file : {path, fs::path(path.string() + "-wal")}) {
    // The mask limits the comparison to the nine read, write and execute bits, which must be
    // exactly 0600.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << file;
  }

  RawDb raw(path);
  // The filter hides SQLite's own tables, such as the sqlite_sequence table that comes with an
  // AUTOINCREMENT column, and leaves what the store itself created.
  EXPECT_EQ(raw.column("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name"),
            (std::vector<std::string>{"history", "idx_history_created_at"}));
  EXPECT_EQ(raw.column("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
}

TEST(HistoryDb, InsertedRowsReadBackExactlyNewestFirst) {
  TempDir dir;
  const auto path = dir / "orvalquin.sqlite";
  // Readings with 0, 3 and 9 fraction digits: each must survive the round trip.
  const std::vector<time::UtcTime> times = {kBase, kBase + milliseconds{123}, kBase + nanoseconds{123'456'789}};
  // Counts the clock readings. Three inserts take times 0, 1 and 2, and the modulo keeps a further
  // reading inside the list. Row 1 is expected to carry times[0], so opening a new file must not
  // use up a reading.
  auto readings = std::make_shared<size_t>(0);
  auto db = open_db(path, Db::Options{[times, readings] { return times[(*readings)++ % times.size()]; }});
  ASSERT_TRUE(db);

  std::vector<HistoryEntry> inserted;
  inserted.push_back(db->insert("one", "One.", "com.apple.TextEdit", "en", 1200).value());
  inserted.push_back(db->insert("two", "Two.", std::nullopt, std::nullopt, 0).value());
  inserted.push_back(db->insert("drei ünd", "Drei ünd.", "org.gnome.gedit", "de", 3400).value());

  EXPECT_EQ(ids_of(inserted), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(inserted[0], (HistoryEntry{1, "one", "One.", "com.apple.TextEdit", "en", 1200, times[0]}));
  EXPECT_EQ(inserted[2].created_at, times[2]);

  // Asks for fewer rows than there are: the limit must cut off the oldest, leaving ids 3 and 2 in
  // that order.
  EXPECT_EQ(db->list(2).value(), (std::vector<HistoryEntry>{inserted[2], inserted[1]}));
  EXPECT_EQ(db->list(10).value().size(), 3u);
  EXPECT_EQ(db->get(1).value(), inserted[0]);

  RawDb raw(path);
  // Reads the text as stored, past the store's own parsing. The fraction takes as many digits as
  // the value needs (0, 3 or 9), and the offset is written +00:00, whereas the JSON form further
  // down ends in Z.
  EXPECT_EQ(raw.column("SELECT created_at FROM history ORDER BY id"),
            (std::vector<std::string>{"2025-03-01T09:15:02+00:00", "2025-03-01T09:15:02.123+00:00",
                                      "2025-03-01T09:15:02.123456789+00:00"}));
  // quote() gives the bare word NULL for a null but '' for an empty string, so this shows that a
  // missing value is stored as null.
  EXPECT_EQ(raw.column("SELECT quote(app_bundle_id) FROM history WHERE id = 2"), std::vector<std::string>{"NULL"});
}

TEST(HistoryDb, TrimKeepsTheHighestIds) {
  TempDir dir;
  auto db = open_db(dir / "orvalquin.sqlite");
  ASSERT_TRUE(db);
  // Gives ids 1 to 501, one more than the trim keeps, so that exactly the row with id 1 has to go.
  for (int i = 0; i < 501; ++i) ASSERT_TRUE(db->insert(fmt::format("r{}", i), "f", std::nullopt, "en", i));

  ASSERT_TRUE(db->trim(500).has_value());
  const auto kept = db->list(1000).value();
  ASSERT_EQ(kept.size(), 500u);
  EXPECT_EQ(kept.front().id, 501);
  EXPECT_EQ(kept.back().id, 2);
  // A row that isn't there is an empty optional inside a successful result, not an error; value()
  // would throw on an error.
  EXPECT_EQ(db->get(1).value(), std::nullopt);

  // Zero is a valid number of rows to keep and empties the table.
  ASSERT_TRUE(db->trim(0).has_value());
  EXPECT_TRUE(db->list(1000).value().empty());
}

TEST(HistoryDb, IdsAreNeverReusedAndMissingIdsAreNoError) {
  TempDir dir;
  auto db = open_db(dir / "orvalquin.sqlite");
  ASSERT_TRUE(db);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(db->insert("r", "f", std::nullopt, std::nullopt, 0));

  ASSERT_TRUE(db->remove(3).has_value());
  EXPECT_EQ(db->get(3).value(), std::nullopt);
  // Removing a row that has just been removed, or an id that never existed, succeeds: the wanted
  // state already holds.
  EXPECT_TRUE(db->remove(3).has_value());
  EXPECT_TRUE(db->remove(999).has_value());
  // The highest id left is 2, so a plain rowid table would hand out 3 again. Getting 4 shows that
  // the highest id ever used is remembered.
  EXPECT_EQ(db->insert("r", "f", std::nullopt, std::nullopt, 0).value().id, 4);

  ASSERT_TRUE(db->clear().has_value());
  EXPECT_TRUE(db->list(10).value().empty());
  // Clearing must delete the rows but leave the id sequence alone; otherwise this would be 1
  // instead of 5.
  EXPECT_EQ(db->insert("r", "f", std::nullopt, std::nullopt, 0).value().id, 5);
  EXPECT_EQ(ids_of(db->list(10).value()), std::vector<std::int64_t>{5});
}

TEST(HistoryDb, CreatedAtWrittenByOthersIsReadAsUtc) {
  TempDir dir;
  const auto path = dir / "orvalquin.sqlite";
  auto db = open_db(path);
  ASSERT_TRUE(db);

  struct Case {
    const char* stored;
    time::UtcTime expected;
    bool warns;
  };
  // The first two forms name no offset and are taken as UTC. The third shows a real conversion:
  // 11:15:02 at +02:00 is 09:15:02 UTC. Text that is no time at all gives the epoch together with
  // a warning, so one odd value doesn't cost the user the row.
  const Case cases[] = {
      {"2025-03-01 09:15:02", kBase, false},  // SQLite's own default form
      {"2025-03-01 09:15:02.250", kBase + milliseconds{250}, false},
      {"2025-03-01T11:15:02+02:00", kBase, false},
      {"2025-03-01T09:15:02.5Z", kBase + milliseconds{500}, false},
      {"yesterday", time::UtcTime{}, true},
      {"", time::UtcTime{}, true},
  };
  RawDb raw(path);
  for (const auto& c : cases) {
    // Inserted through the plain connection, because the store would write its own format and
    // never produce these texts.
    raw.exec(fmt::format("INSERT INTO history (raw, formatted, created_at) VALUES ('r', 'f', '{}')", c.stored));
    const auto id = sqlite3_last_insert_rowid(raw.handle());

    // Created anew for each case, so a warning from an earlier row can't satisfy a later one.
    log::Capture capture;
    // The row just inserted has the highest id, so a list of one returns exactly that row.
    const auto listed = db->list(1).value();
    ASSERT_EQ(listed.size(), 1u) << c.stored;
    EXPECT_EQ(listed[0].created_at, c.expected) << c.stored;
    EXPECT_EQ(db->get(id).value()->created_at, c.expected) << c.stored;
    EXPECT_EQ(capture.contains(log::Level::Warn, testing::line_head(kUnreadableTimeLine, id)), c.warns) << c.stored;
  }

  // The column default fills in SQLite's form, which must not read as the epoch.
  raw.exec("INSERT INTO history (raw, formatted) VALUES ('r', 'f')");
  // The default is the current time, so it lies after kBase. Text that failed to parse would give
  // the epoch, which lies before it.
  EXPECT_GT(db->list(1).value().at(0).created_at, kBase);
}

TEST(HistoryDb, RowsWithColumnsOfTheWrongTypeAreSkippedByListAndFailGet) {
  TempDir dir;
  const auto path = dir / "orvalquin.sqlite";
  auto db = open_db(path);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->insert("good", "Good.", std::nullopt, std::nullopt, 10));

  struct Case {
    const char* values;  // raw, formatted, duration_ms
    const char* column;
  };
  // SQLite column types are only preferences. Text that is no number stays text in an integer
  // column, 1.5 stays a real, and a blob stays a blob in a text column, so each of these inserts
  // succeeds and leaves a value the store can't read as declared.
  const Case cases[] = {
      {"'r', 'f', 'twelve'", "duration_ms"},
      {"'r', 'f', 1.5", "duration_ms"},
      {"X'00ff', 'f', 1", "raw"},
  };
  RawDb raw(path);
  std::vector<std::int64_t> bad_ids;
  for (const auto& c : cases) {
    raw.exec(fmt::format("INSERT INTO history (raw, formatted, duration_ms, created_at) VALUES ({}, '{}')", c.values,
                         "2025-03-01T09:15:02Z"));
    bad_ids.push_back(sqlite3_last_insert_rowid(raw.handle()));
  }
  ASSERT_TRUE(db->insert("newest", "Newest.", std::nullopt, std::nullopt, 20));

  // The good rows around the bad ones have ids 1 and 5, and ids 2, 3 and 4 are bad. The list has
  // to step over all three and still reach row 1.
  EXPECT_EQ(ids_of(db->list(10).value()), (std::vector<std::int64_t>{5, 1}));
  for (size_t i = 0; i < bad_ids.size(); ++i) {
    auto got = db->get(bad_ids[i]);
    ASSERT_FALSE(got.has_value()) << cases[i].values;
    // The error must name the offending column, so that the fault can be found in the file.
    EXPECT_NE(got.error().message().find(cases[i].column), std::string::npos) << got.error().to_string();
  }
}

TEST(HistoryDb, ListFailsWhenTheDatabaseFailsPartWay) {
  TempDir dir;
  const auto path = dir / "orvalquin.sqlite";
  {
    auto db = open_db(path);
    ASSERT_TRUE(db);
    // Makes each row more than 200 bytes long, so 300 rows spread over many 4096-byte pages and
    // one page can be broken while others stay readable.
    const std::string padding(200, 'x');
    for (int i = 1; i <= 300; ++i)
      ASSERT_TRUE(db->insert(fmt::format("row-{:04}-{}", i, padding), "f", std::nullopt, std::nullopt, i));
  }  // the last close checkpoints every row into the main file

  auto db = open_db(path);
  ASSERT_TRUE(db);
  {
    // Another writer's commit makes the connection drop its page cache, so the
    // damage below is read from the disk.
    RawDb raw(path);
    raw.exec("CREATE TABLE elsewhere (x)");
  }
  const std::string content = read_text(path);
  // Row 50 is far from the newest row. The list runs from id 300 downwards, so it has already
  // gathered many rows when it meets the broken page.
  const size_t marker = content.find("row-0050-");
  ASSERT_NE(marker, std::string::npos);
  constexpr size_t kPageSize = 4096;
  // Dividing and multiplying rounds the offset down to the start of its page: 10000 becomes 8192.
  // The first byte of a b-tree page gives its type, and zero is none of the valid ones, so SQLite
  // reports damage when it gets there.
  overwrite(path, marker / kPageSize * kPageSize, std::string(1, '\0'));  // no valid b-tree page type

  auto listed = db->list(1000);
  // A short list would look like a complete, smaller history. The rows gathered before the fault
  // must not be returned as a success.
  ASSERT_FALSE(listed.has_value()) << "returned " << listed->size() << " rows";
  // Row 300 lies on another page, so the same connection can still fetch it after the failed list.
  EXPECT_EQ(db->get(300).value()->id, 300);
}

TEST(HistoryDb, ConcurrentInsertsEachGetTheirOwnRow) {
  TempDir dir;
  // stepping_clock moves its shared reading without a lock, so the threads here use the default
  // options instead.
  auto db = open_db(dir / "orvalquin.sqlite", Db::Options{});
  ASSERT_TRUE(db);
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  // Faults are counted rather than asserted, because an ASSERT inside the lambda would leave only
  // that lambda. The counter is atomic since four threads may raise it at once.
  std::atomic<int> mismatches = 0;
  std::vector<std::jthread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value: the loop changes `t` while earlier threads are still
    // running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string text = fmt::format("t{}-{}", t, i);
        auto entry = db->insert(text, text, std::nullopt, std::nullopt, i);
        auto stored = entry ? db->get(entry->id) : Result<std::optional<HistoryEntry>>{};
        // Counts a failed insert, a failed read, a missing row, and a row that holds another
        // thread's text. The tests run left to right, so the optional is looked into only once
        // both results are known to be good.
        if (!entry || !stored || !*stored || (*stored)->raw != text) ++mismatches;
        if (i % 10 == 0 && !db->list(5)) ++mismatches;
      }
    });
  }
  // Destroying a jthread joins it. The checks below must come after this, when no thread can still
  // be writing.
  threads.clear();
  EXPECT_EQ(mismatches.load(), 0);
  const auto all = db->list(1000).value();
  const auto ids = ids_of(all);
  // A set drops duplicates, so 4 threads with 50 inserts each must leave 200 different ids.
  EXPECT_EQ(std::set<std::int64_t>(ids.begin(), ids.end()).size(), static_cast<size_t>(kThreads * kEach));
}

TEST(HistoryEntryJson, KeysInOrderWithNullsForMissingValues) {
  struct Case {
    HistoryEntry entry;
    const char* json;
  };
  const Case cases[] = {
      {{7, "hello world", "Hello world.", std::nullopt, std::nullopt, 1500, kBase + microseconds{123456}},
       R"({"id":7,"raw":"hello world","formatted":"Hello world.","appBundleId":null,"language":null,)"
       R"("durationMs":1500,"createdAt":"2025-03-01T09:15:02.123456Z"})"},
      {{8, "a", "A", "com.apple.Notes", "fr", 0, kBase},
       R"({"id":8,"raw":"a","formatted":"A","appBundleId":"com.apple.Notes","language":"fr",)"
       R"("durationMs":0,"createdAt":"2025-03-01T09:15:02Z"})"},
  };
  for (const auto& c : cases) {
    // The ordered type keeps keys in the order they were added, while plain nlohmann::json would
    // sort them by name and hide a wrong order.
    const nlohmann::ordered_json json = c.entry;
    EXPECT_EQ(json.dump(), c.json);
  }
}

// --- Damaged files ---------------------------------------------------------

constexpr long long kRecoverySeconds = 1'740'820'502;  // kBase as epoch seconds

// One way to spoil a file, with what opening it is expected to save. A maker that can't do its
// work returns an empty string, which stops the test before it opens anything.
struct Damage {
  const char* name;
  // Leaves a damaged database at `path`; returns the first fault SQLite reports,
  // or "" when any fault will do.
  std::string (*make)(const fs::path& path);
  // Whether the maker also leaves -wal and -shm files next to the database. These must move
  // together with it: a log left behind could be applied to the new file.
  bool has_wal;
  int salvaged;  // rows that can still be read
  int skipped;   // unreadable parts of the table
};

// A real file whose row no longer matches its index entry.
std::string mismatched_index(const fs::path& path) {
  {
    // The store lives only inside this block. Closing it moves the rows from the log into the main
    // file, where the search below looks for them.
    auto db = open_db(path);
    if (!db) return {};
    // Insert i reads the clock as kBase plus i seconds, so row "formatted-5" is stamped 09:15:07.
    for (int i = 0; i < 50; ++i) db->insert(fmt::format("raw-{}", i), fmt::format("formatted-{}", i), {}, {}, 0);
  }
  // In the table's record the created_at text follows the formatted text directly.
  const std::string row = "formatted-5" + time::format_rfc3339(kBase + seconds{5}, time::Offset::PlusZero);
  const size_t at_row = read_text(path).find(row);
  EXPECT_NE(at_row, std::string::npos);
  if (at_row == std::string::npos) return {};
  // The timestamp ends in "5:07+00:00", which is 10 characters, so this offset falls on the second
  // digit of the minutes. The digit changes but the length doesn't, and the record stays well
  // formed.
  overwrite(path, at_row + row.size() - 10, "9");  // 09:15:07 becomes 09:19:07 in the table only

  RawDb raw(path);
  // The full check compares each row with its index entry and so notices the change. Its first
  // message is returned because the recovery log line is expected to quote it.
  const auto faults = raw.column("PRAGMA integrity_check");
  EXPECT_FALSE(faults.empty() || faults.front() == "ok");
  return faults.empty() ? "" : faults.front();
}

std::string garbage(const fs::path& path) {
  write_text(path, std::string(8192, 'Z'));
  return "file is not a database";
}

// A database whose newest rows are still only in its write-ahead log, as a crash
// leaves it, and whose main file's header is then destroyed.
std::string damaged_header_with_wal(const fs::path& path) {
  const fs::path source = path.parent_path() / "source.sqlite";
  if (!open_db(source)) return {};  // closing checkpoints the schema into the main file
  {
    RawDb raw(source);
    // Without this SQLite may copy the log into the main file during the inserts, and the rows
    // would no longer be found in the log alone.
    raw.exec("PRAGMA wal_autocheckpoint = 0");
    for (int i = 0; i < 20; ++i)
      raw.exec(fmt::format("INSERT INTO history (raw, formatted) VALUES ('old-row-{}', 'f')", i));
    // The copies are taken while the connection is open. Closing it would fold the log into the
    // main file and remove it, and the state a crash leaves would be lost.
    fs::copy_file(source, path);
    for (const char* suffix : {"-wal", "-shm"}) fs::copy_file(source.string() + suffix, path.string() + suffix);
  }
  const std::string wal = read_text(path.string() + "-wal");
  EXPECT_NE(wal.find("old-row-7"), std::string::npos);
  // With the first page in the log, the log alone would make a readable database.
  EXPECT_EQ(wal.find("SQLite format 3"), std::string::npos);
  // The first 16 bytes of a database hold the text SQLite recognises its files by. With them gone
  // it refuses the whole file, although the pages behind them are intact.
  overwrite(path, 0, std::string(16, 'Z'));
  return "file is not a database";
}

TEST(HistoryDbRecovery, DamagedFileIsMovedAsideAndANewDatabaseTakesItsPlace) {
  const Damage damages[] = {
      // The table itself is intact: every row is read from it, with the table's values.
      {"mismatched index", mismatched_index, false, 50, 0},
      {"not a database", garbage, false, 0, 1},
      {"damaged header, rows in the write-ahead log", damaged_header_with_wal, true, 0, 1},
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.name);
    TempDir dir;
    const auto path = dir / "orvalquin.sqlite";
    const std::string fault = damage.make(path);
    ASSERT_FALSE(fault.empty());
    // Taken before opening, since the original has moved and a new file stands at `path`
    // afterwards.
    const std::string damaged = read_text(path);
    const std::string damaged_wal = damage.has_wal ? read_text(path.string() + "-wal") : "";

    log::Capture capture;
    auto db = open_db(path, stepping_clock(kBase));
    ASSERT_TRUE(db);
    EXPECT_TRUE(
        capture.contains(log::Level::Warn, fmt::format("{} ({}), recreating database", kIntegrityFailedLine, fault)))
        << fmt::format("{}", fmt::join(capture.messages(), "\n"));

    // The name carries the clock's reading in whole seconds, and the clock starts at kBase.
    const auto aside = dir / fmt::format("orvalquin.corrupt-{}.sqlite", kRecoverySeconds);
    // Byte-for-byte comparisons: EXPECT_EQ would print whole files.
    EXPECT_TRUE(read_text(aside) == damaged);
    if (damage.has_wal) {
      EXPECT_TRUE(read_text(aside.string() + "-wal") == damaged_wal);
      EXPECT_TRUE(fs::exists(aside.string() + "-shm"));
    }

    EXPECT_TRUE(capture.contains(log::Level::Warn, fmt::format(kSalvagedLine, damage.salvaged, damage.skipped)));
    // Newest first, so back() is the row inserted first.
    const auto rows = db->list(100).value();
    ASSERT_EQ(rows.size(), static_cast<size_t>(damage.salvaged));
    if (damage.salvaged > 0) {
      EXPECT_EQ(rows.back().created_at, kBase);  // the first row, as stored
    }
    // Salvaged rows keep their ids and the sequence goes on after them: 51 after 50 saved rows,
    // and 1 when none could be saved.
    EXPECT_EQ(db->insert("new", "New.", std::nullopt, std::nullopt, 1).value().id, damage.salvaged + 1);
    // Neither the new file nor its log may hold rows from the old log, which would show that the
    // old log had been applied to the new database.
    EXPECT_EQ(read_text(path).find("old-row-"), std::string::npos);
    EXPECT_EQ(read_text(path.string() + "-wal").find("old-row-"), std::string::npos);
    RawDb raw(path);
    EXPECT_EQ(raw.column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  }
}

// Breaks one page of a 30-row file at a time and expects the loss to stay within that page. The
// next id must be 31 even when the page holding row 30, or the page of the id sequence, is the
// broken one.
TEST(HistoryDbRecovery, SalvagesEveryRowOffTheDamagedPages) {
  struct Case {
    const char* name;
    // The page to break, given the file.
    std::function<Result<size_t>(const fs::path&)> page;
    int skipped;  // unreadable parts of the table
  };
  const Case cases[] = {
      {"the id sequence's page, outside the history table",
       [](const fs::path& path) { return testing::root_page(path, "sqlite_sequence"); }, 0},
      {"a page of the table in the middle",
       [](const fs::path& path) { return testing::page_holding(path, "row-0015-"); }, 1},
      {"the table's first page", [](const fs::path& path) { return testing::page_holding(path, "row-0001-"); }, 1},
      {"the table's last page", [](const fs::path& path) { return testing::page_holding(path, "row-0030-"); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "orvalquin.sqlite";
    const auto written = testing::write_history_rows(path, 30);
    ASSERT_TRUE(written) << written.error().to_string();
    const std::vector<HistoryEntry>& before = *written;
    ASSERT_EQ(before.size(), 30U);
    {
      // The offsets below are computed with kDbPageSize, so a file with another page size would be
      // damaged in the wrong place.
      RawDb raw(path);
      ASSERT_EQ(raw.column("PRAGMA page_size"), std::vector<std::string>{std::to_string(testing::kDbPageSize)});
    }
    const auto found = c.page(path);
    ASSERT_TRUE(found) << found.error().to_string();
    const size_t page = *found;
    // What survives: every row whose text is not on the broken page.
    const std::string content = read_text(path);
    // SQLite numbers pages from 1, so page 3 starts at twice the page size. The view points into
    // `content`, which must outlive it.
    const std::string_view broken(content.data() + (page - 1) * testing::kDbPageSize, testing::kDbPageSize);
    std::vector<HistoryEntry> expected;
    for (const auto& entry : before) {
      // The first nine characters are the row's own marker, such as "row-0015-", whose closing
      // dash and fixed width keep it from matching another row. Rows keep their order, so the
      // result can be compared with list() directly.
      if (broken.find(entry.raw.substr(0, 9)) == std::string_view::npos) expected.push_back(entry);
    }
    // Guards the test itself: a page of the history table must cost at least one row, and the
    // sequence's page must cost none.
    ASSERT_EQ(expected.size() < before.size(), c.skipped > 0);
    testing::break_page(path, page);
    const std::string damaged = read_text(path);

    log::Capture capture;
    // Starts an hour after kBase, so the file set aside has 3600 added to the seconds in its name.
    auto db = open_db(path, stepping_clock(kBase + hours{1}));
    ASSERT_TRUE(db);
    EXPECT_TRUE(capture.contains(log::Level::Warn, kIntegrityFailedLine));
    EXPECT_TRUE(capture.contains(log::Level::Warn, fmt::format(kSalvagedLine, expected.size(), c.skipped)))
        << fmt::format("{}", fmt::join(capture.messages(), "\n"));
    // Every row that could be read, exactly as it was, with its id.
    EXPECT_EQ(db->list(1000).value(), expected);
    // Ids are still never given twice.
    EXPECT_EQ(db->insert("new", "New.", std::nullopt, std::nullopt, 1).value().id, 31);
    // The damaged file is kept aside as it was found; the new one is sound.
    const auto aside = dir / fmt::format("orvalquin.corrupt-{}.sqlite", kRecoverySeconds + 3600);
    EXPECT_TRUE(read_text(aside) == damaged);
    RawDb raw(path);
    EXPECT_EQ(raw.column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  }
}

// SQLite's own file layer, made the default for the life of the watch, with its
// sleep reported: a connection sleeps only while it waits for a lock.
class SleepWatch {
 public:
  // Starts from a copy of the default file layer, so that everything except the name and the sleep
  // behaves as before. The base is kept for the real sleep and for restoring the default later.
  SleepWatch() : base_(sqlite3_vfs_find(nullptr)), vfs_(*base_) {
    watch_ = this;
    vfs_.zName = "sleep-watch";
    // SQLite takes a plain function pointer here, so the lambda can't capture anything and reaches
    // the object through the static pointer. That allows one watch at a time.
    vfs_.xSleep = [](sqlite3_vfs*, int microseconds) {
      {
        const std::lock_guard lock(watch_->mutex_);
        watch_->slept_ = true;
      }
      watch_->changed_.notify_all();
      // The real sleep still happens; without it a waiting connection would spin through its
      // attempts instead of pausing.
      return watch_->base_->xSleep(watch_->base_, microseconds);
    };
    // The second argument makes this the default layer, so connections opened from now on use it
    // while those already open keep theirs.
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~SleepWatch() {
    // A connection keeps pointing at the layer it was opened with, so connections made during the
    // watch have to be closed before this object goes. Registering the base again makes it the
    // default once more.
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(base_, 1);
    watch_ = nullptr;
  }
  SleepWatch(const SleepWatch&) = delete;
  SleepWatch& operator=(const SleepWatch&) = delete;

  bool wait_for_sleep(std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    // The flag is tested before waiting, so a sleep that came before this call still counts. The
    // result is false when the time runs out first.
    return changed_.wait_for(lock, timeout, [this] { return slept_; });
  }

 private:
  static inline SleepWatch* watch_ = nullptr;
  // Declared before `vfs_` because members are initialised in this order and `vfs_` is copied from
  // it.
  sqlite3_vfs* base_;
  sqlite3_vfs vfs_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool slept_ = false;
};

TEST(HistoryDbRecovery, AFileLockedByAnotherProgramIsWaitedForThenNamed) {
  struct Case {
    const char* name;
    bool ours;         // a file this module made (write-ahead log) or another program's (rollback journal)
    const char* lock;  // what the other program runs and keeps open
  };
  // The two journal modes need different locks. With a rollback journal an exclusive transaction
  // keeps readers out as well. With a write-ahead log readers could go on, so the second case uses
  // exclusive locking mode, in which the lock is kept even after the commit.
  const Case cases[] = {
      {"a writer in the middle of its transaction", false,
       "BEGIN EXCLUSIVE; INSERT INTO history (raw, formatted) VALUES ('theirs', 'f')"},
      {"a connection that keeps the file to itself", true,
       "PRAGMA locking_mode = EXCLUSIVE; BEGIN IMMEDIATE; INSERT INTO history (raw, formatted) VALUES ('theirs', 'f');"
       " COMMIT"},
  };
  // Each call makes a new clock that starts at kBase and sets only the time to wait for a lock.
  const auto options = [](milliseconds wait) {
    return Db::Options{.now = stepping_clock(kBase).now, .timings = {.busy_timeout = wait}};
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "orvalquin.sqlite";
    if (c.ours) {
      auto db = open_db(path);
      ASSERT_TRUE(db);
      ASSERT_TRUE(db->insert("mine", "Mine.", std::nullopt, std::nullopt, 1));
    } else {
      RawDb made(path);
      // Builds the table by hand with a plain connection, so the file keeps SQLite's rollback
      // journal instead of the log that the store would switch on.
      made.exec(
          "CREATE TABLE history (id INTEGER PRIMARY KEY AUTOINCREMENT, raw TEXT NOT NULL, formatted TEXT NOT "
          "NULL, app_bundle_id TEXT, language TEXT, duration_ms INTEGER NOT NULL DEFAULT 0, created_at TEXT "
          "NOT NULL DEFAULT (datetime('now')));"
          "INSERT INTO history (raw, formatted) VALUES ('mine', 'Mine.')");
    }
    {
      SCOPED_TRACE("held past the wait");
      RawDb other(path);
      other.exec(c.lock);
      log::Capture capture;
      // Calls Db::open itself, because open_db would record the expected failure as a failed test.
      auto db = Db::open(path, options(milliseconds{20}));
      ASSERT_FALSE(db.has_value());
      const std::string message = db.error().to_string();
      EXPECT_NE(message.find(path.string() + " is locked by another program (gave up after waiting 20 ms)"),
                std::string::npos)
          << message;
      // SQLite's own message has to remain in the text beside the clearer one, so the cause isn't
      // lost.
      EXPECT_NE(message.find("database is locked"), std::string::npos) << message;
      // A locked file is no damaged file: it stays where it is.
      EXPECT_FALSE(capture.contains(kIntegrityFailedLine));
    }
    // Looks through the folder for a file set aside under any name, which would mean that the lock
    // had been taken for damage.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      EXPECT_EQ(entry.path().string().find("corrupt"), std::string::npos) << entry.path();
    }
    {
      SCOPED_TRACE("let go while waited for");
      // Has to exist before the store opens, as a connection picks its file layer at that moment.
      // Declared first in the block, it is also destroyed last, after both connections.
      SleepWatch watch;
      auto other = std::make_unique<RawDb>(path);
      other->exec(c.lock);
      // Only a placeholder that the thread overwrites. If the assignment never happened, the check
      // below would report "not opened".
      Result<std::shared_ptr<Db>> db = fail("not opened");
      std::thread opening([&] { db = Db::open(path, options(milliseconds{60'000})); });
      // Makes sure that the opening thread has really met the lock before it is released. The 30
      // seconds are shorter than the 60 that the store will wait, so the store can't give up
      // first.
      const bool waited = watch.wait_for_sleep(std::chrono::seconds(30));
      // Closing the connection lets the lock go and, in the first case, rolls back its unfinished
      // transaction.
      other.reset();
      // `db` is written by the thread, so it may be read only after this join.
      opening.join();
      EXPECT_TRUE(waited) << "opening did not wait for the lock";
      ASSERT_TRUE(db.has_value()) << db.error().to_string();
      const auto rows = (*db)->list(10).value();
      ASSERT_FALSE(rows.empty());
      // The first case leaves one row. The second leaves three, because its script commits a row
      // in each of the two blocks. The oldest is "mine" in both.
      EXPECT_EQ(rows.back().raw, "mine");
    }
  }
}

TEST(HistoryDbRecovery, OpenFailsRatherThanUseAFileItCannotFixOrReach) {
  TempDir dir;
  {
    SCOPED_TRACE("damaged file that cannot be moved aside");
    const auto path = dir / "orvalquin.sqlite";
    garbage(path);
    // A folder in the way of the new name makes the rename fail, even for root.
    const auto aside = dir / fmt::format("orvalquin.corrupt-{}.sqlite", kRecoverySeconds);
    fs::create_directory(aside);
    write_text(aside / "keep", "x");

    log::Capture capture;
    auto db = Db::open(path, stepping_clock(kBase));
    ASSERT_FALSE(db.has_value());
    EXPECT_NE(db.error().to_string().find("could not move the damaged database aside"), std::string::npos)
        << db.error().to_string();
    EXPECT_TRUE(capture.contains(log::Level::Error, testing::line_head(kMoveAsideFailedLine, path.string())));
    // With no way to keep the damaged file under another name, opening must leave it as it is and
    // not write a new database over it.
    EXPECT_EQ(read_text(path), std::string(8192, 'Z'));
  }
  {
    SCOPED_TRACE("folder that does not exist");
    log::Capture capture;
    const auto path = dir / "missing" / "orvalquin.sqlite";
    auto db = Db::open(path, stepping_clock(kBase));
    ASSERT_FALSE(db.has_value());
    EXPECT_EQ(db.error().message(), fmt::format("opening the history database {}", path.string()));
    EXPECT_FALSE(capture.contains(kIntegrityFailedLine));
    // Opening must not create the missing folder, not even on the way to failing.
    EXPECT_FALSE(fs::exists(dir / "missing"));
  }
}

}  // namespace
}  // namespace orvalquin
