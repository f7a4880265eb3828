#pragma once
// The dictation history: one SQLite connection over "orvalquin.sqlite", shared by
// the pipeline (which adds and trims rows) and the history commands.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/error.hpp"
#include "support/time.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace orvalquin {

// Logged when an existing database fails its integrity check at open.
inline constexpr std::string_view kIntegrityFailedLine = "SQLite integrity check failed";
// Logged when a damaged database cannot be moved aside (path, target, reason).
inline constexpr std::string_view kMoveAsideFailedLine = "could not move the damaged database {} aside to {}: {}";
// Logged when rows were copied out of a damaged database (rows saved, unreadable parts skipped).
inline constexpr std::string_view kSalvagedLine =
    "salvaged {} history rows from the damaged database; unreadable parts of the table skipped: {}";
// Logged when a row's time cannot be read (id, stored text).
inline constexpr std::string_view kUnreadableTimeLine =
    "history row {} has an unreadable created_at {:?}, read as the Unix epoch";

struct HistoryEntry {
  std::int64_t id = 0;
  std::string raw;        // the transcript as recognised
  std::string formatted;  // the text that was inserted
  std::optional<std::string> app_bundle_id;
  std::optional<std::string> language;
  std::int64_t duration_ms = 0;
  time::UtcTime created_at{};

  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// The form the user interface reads: keys id, raw, formatted, appBundleId,
// language, durationMs, createdAt, in that order; absent optionals are null.
void to_json(nlohmann::ordered_json& out, const HistoryEntry& entry);

namespace db_detail {
struct CloseConnection {
  void operator()(sqlite3* connection) const noexcept;
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const noexcept;
};
using Connection = std::unique_ptr<sqlite3, CloseConnection>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;
}  // namespace db_detail

class Db {
 public:
  struct Timings {
    // How long opening waits for another program that holds the file locked.
    std::chrono::milliseconds busy_timeout{5000};
  };
  struct Options {
    // Stamps new rows and names a damaged file that is moved aside.
    std::function<time::UtcTime()> now = time::utc_now;
    Timings timings{};
  };

  // Opens or creates the database at `path`. A damaged file (failed integrity
  // check, not a database at all) is moved aside with its "-wal"/"-shm" files and
  // a new database takes its place, holding every history row that could still be
  // read from the damaged one (with its id). A file that cannot be opened, or moved
  // aside, or is still locked by another program after `busy_timeout`, is an error
  // that names it.
  static Result<std::shared_ptr<Db>> open(const std::filesystem::path& path, Options options);
  static Result<std::shared_ptr<Db>> open(const std::filesystem::path& path);

  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  Result<HistoryEntry> insert(const std::string& raw, const std::string& formatted,
                              const std::optional<std::string>& app_bundle_id,
                              const std::optional<std::string>& language, std::int64_t duration_ms);
  // Keeps the `count` rows with the highest ids and deletes the rest.
  Status trim(std::int64_t count);
  // Up to `limit` rows, the highest id first. Rows whose columns do not have the
  // table's types are left out; a database failure part-way is an error.
  Result<std::vector<HistoryEntry>> list(std::int64_t limit);
  // The row with `id`, nothing when there is none, an error when it is unreadable.
  Result<std::optional<HistoryEntry>> get(std::int64_t id);
  // Deletes the row with `id`; a missing id is no error.
  Status remove(std::int64_t id);
  Status clear();

 private:
  Db(db_detail::Connection connection, Options options);

  // Prepared once on first use and reset after every run.
  Result<sqlite3_stmt*> statement(db_detail::Statement& slot, const char* sql);
  // Runs a statement that returns no rows, with its one parameter when given.
  Status change(db_detail::Statement& slot, const char* sql, std::optional<std::int64_t> parameter);

  std::mutex mutex_;
  Options options_;
  db_detail::Connection connection_;
  db_detail::Statement insert_;
  db_detail::Statement trim_;
  db_detail::Statement list_;
  db_detail::Statement get_;
  db_detail::Statement remove_;
  db_detail::Statement clear_;
};

}  // namespace orvalquin
