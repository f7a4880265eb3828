#include "app/db.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "support/log.hpp"

namespace orvalquin {
namespace {

namespace fs = std::filesystem;
using db_detail::Connection;
using db_detail::Statement;

constexpr std::string_view kTarget = "orvalquin_lib::db";

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;

constexpr const char* kPragmas = "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;";

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS history ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "raw TEXT NOT NULL, "
    "formatted TEXT NOT NULL, "
    "app_bundle_id TEXT, "
    "language TEXT, "
    "duration_ms INTEGER NOT NULL DEFAULT 0, "
    "created_at TEXT NOT NULL DEFAULT (datetime('now'))"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_history_created_at ON history(created_at DESC);";

constexpr const char* kInsertSql =
    "INSERT INTO history (raw, formatted, app_bundle_id, language, duration_ms, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr const char* kTrimSql =
    "DELETE FROM history WHERE id NOT IN (SELECT id FROM history ORDER BY id DESC LIMIT ?1)";
constexpr const char* kListSql =
    "SELECT id, raw, formatted, app_bundle_id, language, duration_ms, created_at FROM history "
    "ORDER BY id DESC LIMIT ?1";
constexpr const char* kGetSql =
    "SELECT id, raw, formatted, app_bundle_id, language, duration_ms, created_at FROM history WHERE id = ?1";
constexpr const char* kRemoveSql = "DELETE FROM history WHERE id = ?1";
constexpr const char* kClearSql = "DELETE FROM history";

// Salvage: the rows from an id on, straight from the table (never through an index),
// and the same columns written back with their ids.
constexpr const char* kSalvageSql =
    "SELECT id, raw, formatted, app_bundle_id, language, duration_ms, created_at FROM history "
    "WHERE id >= ?1 ORDER BY id";
constexpr const char* kRestoreSql =
    "INSERT INTO history (id, raw, formatted, app_bundle_id, language, duration_ms, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr const char* kSequenceSql = "SELECT seq FROM sqlite_sequence WHERE name = 'history'";
constexpr const char* kRaiseSequenceSql = "UPDATE sqlite_sequence SET seq = max(seq, ?1) WHERE name = 'history'";
constexpr const char* kInsertSequenceSql = "INSERT INTO sqlite_sequence (name, seq) VALUES ('history', ?1)";
constexpr int kRowColumns = 7;

Error sql_error(sqlite3* connection) { return Error(sqlite3_errmsg(connection)); }

// Result codes that mean the file's content is damaged or is no database at all,
// as opposed to a file that cannot be reached.
bool is_damage(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Another connection holds a lock that the wait did not outlast.
bool is_lock(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// A failure while opening, saying so when the file is held by another program.
Error open_error(sqlite3* connection, int code, const fs::path& path, const Db::Timings& timings) {
  Error error = sql_error(connection);
  if (!is_lock(code)) return error;
  return std::move(error).context(fmt::format("{} is locked by another program (gave up after waiting {} ms)",
                                              path.string(), timings.busy_timeout.count()));
}

// Resets a statement when a run ends, however it ends, so that no read
// transaction stays open and no binding points at a caller's string.
class RunGuard {
 public:
  explicit RunGuard(sqlite3_stmt* statement) : statement_(statement) {}
  ~RunGuard() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;

 private:
  sqlite3_stmt* statement_;
};

// SQLite copies nothing with a null destructor: the text must live until the
// statement is reset, which the RunGuard does before the caller's strings go.
int bind_text(sqlite3_stmt* statement, int index, std::string_view text) {
  return sqlite3_bind_text64(statement, index, text.data(), text.size(), nullptr, SQLITE_UTF8);
}

int bind_optional_text(sqlite3_stmt* statement, int index, const std::optional<std::string>& text) {
  return text ? bind_text(statement, index, *text) : sqlite3_bind_null(statement, index);
}

Status check_bind(sqlite3* connection, int code) {
  if (code != SQLITE_OK) return fail(sql_error(connection));
  return ok();
}

// Runs a statement that returns no rows.
Status run_to_done(sqlite3* connection, sqlite3_stmt* statement) {
  if (sqlite3_step(statement) != SQLITE_DONE) return fail(sql_error(connection));
  return ok();
}

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "an integer";
    case SQLITE_FLOAT:
      return "a real number";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "a blob";
    default:
      return "NULL";
  }
}

std::string column_text(sqlite3_stmt* statement, int column) {
  const auto* text = sqlite3_column_text(statement, column);
  const int size = sqlite3_column_bytes(statement, column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
}

// Text that neither RFC 3339 nor SQLite's own datetime form describes is read as
// the epoch: a fixed, visibly wrong date rather than a made-up recent one.
time::UtcTime read_created_at(std::int64_t id, const std::string& text) {
  if (auto parsed = time::parse_rfc3339(text)) return *parsed;
  if (auto parsed = time::parse_sqlite_datetime(text)) return *parsed;
  log::warn(kTarget, kUnreadableTimeLine, id, text);
  return time::UtcTime{};
}

// One row of the list and get statements, whose columns are in the table's order.
Result<HistoryEntry> read_row(sqlite3_stmt* statement) {
  struct Column {
    const char* name;
    int type;
    bool nullable;
  };
  static constexpr std::array<Column, 7> kColumns{{
      {"id", SQLITE_INTEGER, false},
      {"raw", SQLITE_TEXT, false},
      {"formatted", SQLITE_TEXT, false},
      {"app_bundle_id", SQLITE_TEXT, true},
      {"language", SQLITE_TEXT, true},
      {"duration_ms", SQLITE_INTEGER, false},
      {"created_at", SQLITE_TEXT, false},
  }};
  for (int i = 0; i < static_cast<int>(kColumns.size()); ++i) {
    const auto& column = kColumns[static_cast<size_t>(i)];
    const int type = sqlite3_column_type(statement, i);
    if (type == column.type || (column.nullable && type == SQLITE_NULL)) continue;
    return failf("history row {}: column {} holds {} where {} is expected", column_text(statement, 0), column.name,
                 type_name(type), type_name(column.type));
  }

  HistoryEntry entry;
  entry.id = sqlite3_column_int64(statement, 0);
  entry.raw = column_text(statement, 1);
  entry.formatted = column_text(statement, 2);
  if (sqlite3_column_type(statement, 3) != SQLITE_NULL) entry.app_bundle_id = column_text(statement, 3);
  if (sqlite3_column_type(statement, 4) != SQLITE_NULL) entry.language = column_text(statement, 4);
  entry.duration_ms = sqlite3_column_int64(statement, 5);
  entry.created_at = read_created_at(entry.id, column_text(statement, 6));
  return entry;
}

// The first line of the integrity check, or "error" when it gives none. A file that
// another program keeps locked is no damaged file: that is an error, not a line.
Result<std::string> integrity_check(sqlite3* connection, const fs::path& path, const Db::Timings& timings) {
  sqlite3_stmt* raw = nullptr;
  const int prepared = sqlite3_prepare_v2(connection, "PRAGMA integrity_check;", -1, &raw, nullptr);
  if (is_lock(prepared)) return fail(open_error(connection, prepared, path, timings));
  if (prepared != SQLITE_OK) return std::string("error");
  const Statement statement(raw);
  const int step = sqlite3_step(statement.get());
  if (is_lock(step)) return fail(open_error(connection, step, path, timings));
  if (step != SQLITE_ROW) return std::string("error");
  if (sqlite3_column_type(statement.get(), 0) == SQLITE_NULL) return std::string("error");
  return column_text(statement.get(), 0);
}

// What opening a file found: a usable connection, or the reason its content is
// damaged (the connection then is still open, to be closed before the move).
struct Opened {
  Connection connection;
  std::optional<std::string> damage;
};

Result<Opened> open_connection(const fs::path& path, const Db::Timings& timings) {
  // SQLite would create a new file world-readable; the history is the user's own
  // text, so create it private first (SQLite gives -wal and -shm the same mode).
  if (const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &raw, kOpenFlags, nullptr);
  Connection connection(raw);
  if (opened != SQLITE_OK) {
    if (connection == nullptr) return fail(sqlite3_errstr(opened));
    if (is_damage(opened)) return Opened{std::move(connection), sqlite3_errmsg(raw)};
    return fail(open_error(raw, opened, path, timings));
  }
  // Another program holding the file (a second writer, a tool left open on it) is
  // waited for, for a while, instead of failing start-up at the first try.
  sqlite3_busy_timeout(raw, static_cast<int>(timings.busy_timeout.count()));
  // A file that is no database fails here, at its first read.
  const int pragmas = sqlite3_exec(raw, kPragmas, nullptr, nullptr, nullptr);
  if (pragmas != SQLITE_OK) {
    if (is_damage(pragmas)) return Opened{std::move(connection), sqlite3_errmsg(raw)};
    return fail(open_error(raw, pragmas, path, timings));
  }
  return Opened{std::move(connection), std::nullopt};
}

Status create_schema(sqlite3* connection, const fs::path& path, const Db::Timings& timings) {
  if (const int code = sqlite3_exec(connection, kSchema, nullptr, nullptr, nullptr); code != SQLITE_OK) {
    return fail(open_error(connection, code, path, timings));
  }
  return ok();
}

// --- Salvage ---------------------------------------------------------------

struct FreeValue {
  void operator()(sqlite3_value* value) const noexcept { sqlite3_value_free(value); }
};
using Value = std::unique_ptr<sqlite3_value, FreeValue>;
using SavedRow = std::array<Value, kRowColumns>;

// What could be read of a damaged database's history.
struct Salvage {
  std::vector<SavedRow> rows;            // in id order, every column as stored
  int skipped = 0;                       // parts of the table that could not be read
  std::optional<std::int64_t> sequence;  // the highest id ever given, when readable
};

constexpr std::int64_t kMinId = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMaxId = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kMaxStep = std::numeric_limits<std::uint64_t>::max() / 2;  // doubling it still fits

// `from` + `step`, held at the largest id.
std::int64_t id_plus(std::int64_t from, std::uint64_t step) {
  const std::uint64_t room = static_cast<std::uint64_t>(kMaxId) - static_cast<std::uint64_t>(from);
  if (step >= room) return kMaxId;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(from) + step);
}

// Reads a damaged table in id order. A page that cannot be read stops a scan; the
// scan goes on from the first id whose lookup reaches a readable page again, found
// by doubling steps and then halving: only the rows on the damaged pages are lost.
class Salvager {
 public:
  Salvager(sqlite3* connection, sqlite3_stmt* rows) : connection_(connection), rows_(rows) {}

  Salvage run() {
    Salvage out;
    out.sequence = read_sequence();
    std::int64_t from = kMinId;
    for (;;) {
      std::optional<std::int64_t> last;
      if (scan(from, out, last)) break;
      ++out.skipped;
      if (last == kMaxId) break;
      const std::int64_t damaged = last ? *last + 1 : from;
      const auto next = first_readable_after(damaged);
      if (!next || *next <= from) break;
      from = *next;
    }
    return out;
  }

 private:
  // Reads rows from `from` on; true at the end of the table, false at a failure.
  bool scan(std::int64_t from, Salvage& out, std::optional<std::int64_t>& last) {
    const RunGuard guard(rows_);
    if (sqlite3_bind_int64(rows_, 1, from) != SQLITE_OK) return false;
    for (;;) {
      const int step = sqlite3_step(rows_);
      if (step == SQLITE_DONE) return true;
      if (step != SQLITE_ROW) {
        log::debug(kTarget, "salvage: the history table is unreadable after id {}: {}",
                   last ? fmt::to_string(*last) : std::string("none"), sqlite3_errmsg(connection_));
        return false;
      }
      last = sqlite3_column_int64(rows_, 0);
      SavedRow row;
      bool copied = true;
      for (int i = 0; i < kRowColumns; ++i) {
        row[static_cast<size_t>(i)].reset(sqlite3_value_dup(sqlite3_column_value(rows_, i)));
        copied = copied && row[static_cast<size_t>(i)] != nullptr;
      }
      if (copied) {
        out.rows.push_back(std::move(row));
      } else {
        ++out.skipped;
      }
    }
  }

  // Whether a lookup of `id` reaches a page that reads (or the end of the table).
  bool readable(std::int64_t id) {
    const RunGuard guard(rows_);
    if (sqlite3_bind_int64(rows_, 1, id) != SQLITE_OK) return false;
    const int step = sqlite3_step(rows_);
    return step == SQLITE_ROW || step == SQLITE_DONE;
  }

  // The smallest id above `damaged` whose lookup reads again; none when no id does.
  std::optional<std::int64_t> first_readable_after(std::int64_t damaged) {
    std::int64_t bad = damaged;
    std::int64_t good = damaged;
    for (std::uint64_t step = 1;; step = step > kMaxStep ? std::numeric_limits<std::uint64_t>::max() : step * 2) {
      good = id_plus(damaged, step);
      if (readable(good)) break;
      if (good == kMaxId) return std::nullopt;
      bad = good;
    }
    while (static_cast<std::uint64_t>(good) - static_cast<std::uint64_t>(bad) > 1) {
      const std::int64_t middle =
          id_plus(bad, (static_cast<std::uint64_t>(good) - static_cast<std::uint64_t>(bad)) / 2);
      (readable(middle) ? good : bad) = middle;
    }
    return good;
  }

  std::optional<std::int64_t> read_sequence() {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(connection_, kSequenceSql, -1, &raw, nullptr) != SQLITE_OK) return std::nullopt;
    const Statement statement(raw);
    if (sqlite3_step(raw) != SQLITE_ROW || sqlite3_column_type(raw, 0) != SQLITE_INTEGER) return std::nullopt;
    return sqlite3_column_int64(raw, 0);
  }

  sqlite3* connection_;
  sqlite3_stmt* rows_;
};

// Every history row that can still be read from a damaged database.
Salvage salvage(sqlite3* connection) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(connection, kSalvageSql, -1, &raw, nullptr) != SQLITE_OK) {
    // No readable schema, or no history table at all: nothing to read rows from.
    log::debug(kTarget, "salvage: the history table cannot be read: {}", sqlite3_errmsg(connection));
    Salvage nothing;
    nothing.skipped = 1;
    return nothing;
  }
  const Statement rows(raw);
  return Salvager(connection, rows.get()).run();
}

Status exec(sqlite3* connection, const char* sql) {
  if (sqlite3_exec(connection, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return fail(sql_error(connection));
  return ok();
}

Status run_with_id(sqlite3* connection, const char* sql, std::int64_t id) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(connection, sql, -1, &raw, nullptr) != SQLITE_OK) return fail(sql_error(connection));
  const Statement statement(raw);
  OQ_TRY(check_bind(connection, sqlite3_bind_int64(raw, 1, id)));
  return run_to_done(connection, raw);
}

// Writes the salvaged rows into the new database in one transaction, and raises its
// id sequence to the old one so that no id is given twice. A row the table refuses
// (a NULL where the schema wants text, say) is left out and counted as skipped.
Status restore(sqlite3* connection, Salvage& salvage, int& restored) {
  OQ_TRY(exec(connection, "BEGIN IMMEDIATE"));
  auto written = [&]() -> Status {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(connection, kRestoreSql, -1, &raw, nullptr) != SQLITE_OK) return fail(sql_error(connection));
    const Statement insert(raw);
    std::optional<std::int64_t> highest = salvage.sequence;
    for (const SavedRow& row : salvage.rows) {
      const RunGuard guard(raw);
      for (int i = 0; i < kRowColumns; ++i) {
        OQ_TRY(check_bind(connection, sqlite3_bind_value(raw, i + 1, row[static_cast<size_t>(i)].get())));
      }
      const int step = sqlite3_step(raw);
      if ((step & 0xff) == SQLITE_CONSTRAINT || (step & 0xff) == SQLITE_MISMATCH) {
        ++salvage.skipped;
        continue;
      }
      if (step != SQLITE_DONE) return fail(sql_error(connection));
      ++restored;
      const std::int64_t id = sqlite3_value_int64(row[0].get());
      highest = std::max(highest.value_or(id), id);
    }
    if (highest) {
      OQ_TRY(run_with_id(connection, kRaiseSequenceSql, *highest));
      if (sqlite3_changes(connection) == 0) OQ_TRY(run_with_id(connection, kInsertSequenceSql, *highest));
    }
    return exec(connection, "COMMIT");
  }();
  if (!written) {
    (void)exec(connection, "ROLLBACK");
    restored = 0;
  }
  return written;
}

// Moves a missing "-wal"/"-shm" companion: nothing to do. Any other failure is one.
Status move_companion(const fs::path& from, const fs::path& to, std::string_view suffix) {
  std::error_code ec;
  fs::rename(from.string() + std::string(suffix), to.string() + std::string(suffix), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    log::error(kTarget, "could not move {}{} aside: {}", from.string(), suffix, ec.message());
    return failf("could not move {}{} aside: {}", from.string(), suffix, ec.message());
  }
  return ok();
}

// The write-ahead log and its index go with the main file: left behind, the log
// would be discarded (or replayed) by the new database, and the rows it holds
// would be missing from the copy kept aside.
Status move_aside(const fs::path& path, time::UtcTime now) {
  fs::path target = path;
  target.replace_extension(fmt::format("corrupt-{}.sqlite", time::epoch_seconds(now)));
  std::error_code ec;
  fs::rename(path, target, ec);
  if (ec) {
    log::error(kTarget, kMoveAsideFailedLine, path.string(), target.string(), ec.message());
    return failf("could not move the damaged database aside to {}: {}", target.string(), ec.message());
  }
  OQ_TRY(move_companion(path, target, "-wal"));
  OQ_TRY(move_companion(path, target, "-shm"));
  return ok();
}

}  // namespace

namespace db_detail {
void CloseConnection::operator()(sqlite3* connection) const noexcept { sqlite3_close_v2(connection); }
void FinalizeStatement::operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
}  // namespace db_detail

void to_json(nlohmann::ordered_json& out, const HistoryEntry& entry) {
  out = nlohmann::ordered_json::object();
  out["id"] = entry.id;
  out["raw"] = entry.raw;
  out["formatted"] = entry.formatted;
  out["appBundleId"] = entry.app_bundle_id ? nlohmann::ordered_json(*entry.app_bundle_id) : nullptr;
  out["language"] = entry.language ? nlohmann::ordered_json(*entry.language) : nullptr;
  out["durationMs"] = entry.duration_ms;
  out["createdAt"] = time::format_rfc3339(entry.created_at, time::Offset::Z);
}

Db::Db(Connection connection, Options options) : options_(std::move(options)), connection_(std::move(connection)) {}

Db::~Db() = default;

Result<std::shared_ptr<Db>> Db::open(const fs::path& path, Options options) {
  const std::string what = fmt::format("opening the history database {}", path.string());
  const Timings& timings = options.timings;
  OQ_TRY_ASSIGN_CTX(Opened opened, open_connection(path, timings), what);
  std::optional<std::string> damage = std::move(opened.damage);
  if (!damage) {
    OQ_TRY_ASSIGN_CTX(std::string check, integrity_check(opened.connection.get(), path, timings), what);
    if (check != "ok") damage = std::move(check);
  }

  std::optional<Salvage> salvaged;
  if (damage) {
    log::warn(kTarget, "{} ({}), recreating database", kIntegrityFailedLine, *damage);
    // Read before the file moves: the rows of the pages that are intact go into the
    // new database, the damaged file stays aside as it was found.
    salvaged = salvage(opened.connection.get());
    // Closing would otherwise checkpoint the write-ahead log into the damaged
    // file: the copy kept aside should be the files exactly as they were found.
    sqlite3_db_config(opened.connection.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, static_cast<int*>(nullptr));
    opened.connection.reset();
    OQ_TRY_CTX(move_aside(path, options.now()), what);
    OQ_TRY_ASSIGN_CTX(opened, open_connection(path, timings), what);
    if (opened.damage) return fail(Error(*opened.damage).context(what));
  }

  OQ_TRY_CTX(create_schema(opened.connection.get(), path, timings), what);
  if (salvaged) {
    int restored = 0;
    if (auto written = restore(opened.connection.get(), *salvaged, restored); !written) {
      log::error(kTarget,
                 "could not write the salvaged history rows into the new database (they stay in the file "
                 "moved aside): {}",
                 written.error());
    }
    log::warn(kTarget, kSalvagedLine, restored, salvaged->skipped);
  }
  // The wait is for start-up only: later statements answer at once, as before.
  sqlite3_busy_timeout(opened.connection.get(), 0);
  return std::shared_ptr<Db>(new Db(std::move(opened.connection), std::move(options)));
}

Result<std::shared_ptr<Db>> Db::open(const fs::path& path) { return open(path, Options{}); }

Result<sqlite3_stmt*> Db::statement(Statement& slot, const char* sql) {
  if (!slot) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v3(connection_.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK)
      return fail(sql_error(connection_.get()));
    slot.reset(raw);
  }
  return slot.get();
}

Result<HistoryEntry> Db::insert(const std::string& raw, const std::string& formatted,
                                const std::optional<std::string>& app_bundle_id,
                                const std::optional<std::string>& language, std::int64_t duration_ms) {
  const std::lock_guard lock(mutex_);
  const time::UtcTime now = options_.now();
  const std::string created_at = time::format_rfc3339(now, time::Offset::PlusZero);

  sqlite3* c = connection_.get();
  OQ_TRY_ASSIGN(sqlite3_stmt * s, statement(insert_, kInsertSql));
  const RunGuard guard(s);
  OQ_TRY(check_bind(c, bind_text(s, 1, raw)));
  OQ_TRY(check_bind(c, bind_text(s, 2, formatted)));
  OQ_TRY(check_bind(c, bind_optional_text(s, 3, app_bundle_id)));
  OQ_TRY(check_bind(c, bind_optional_text(s, 4, language)));
  OQ_TRY(check_bind(c, sqlite3_bind_int64(s, 5, duration_ms)));
  OQ_TRY(check_bind(c, bind_text(s, 6, created_at)));
  OQ_TRY(run_to_done(c, s));

  return HistoryEntry{sqlite3_last_insert_rowid(c), raw, formatted, app_bundle_id, language, duration_ms, now};
}

Status Db::change(Statement& slot, const char* sql, std::optional<std::int64_t> parameter) {
  const std::lock_guard lock(mutex_);
  sqlite3* c = connection_.get();
  OQ_TRY_ASSIGN(sqlite3_stmt * s, statement(slot, sql));
  const RunGuard guard(s);
  if (parameter) OQ_TRY(check_bind(c, sqlite3_bind_int64(s, 1, *parameter)));
  return run_to_done(c, s);
}

Status Db::trim(std::int64_t count) { return change(trim_, kTrimSql, count); }

Result<std::vector<HistoryEntry>> Db::list(std::int64_t limit) {
  const std::lock_guard lock(mutex_);
  sqlite3* c = connection_.get();
  OQ_TRY_ASSIGN(sqlite3_stmt * s, statement(list_, kListSql));
  const RunGuard guard(s);
  OQ_TRY(check_bind(c, sqlite3_bind_int64(s, 1, limit)));

  std::vector<HistoryEntry> entries;
  for (;;) {
    const int step = sqlite3_step(s);
    if (step == SQLITE_DONE) return entries;
    if (step != SQLITE_ROW) return fail(sql_error(c));
    auto entry = read_row(s);
    if (!entry) {
      log::debug(kTarget, "left out of the history list: {}", entry.error().to_string());
      continue;
    }
    entries.push_back(std::move(*entry));
  }
}

Result<std::optional<HistoryEntry>> Db::get(std::int64_t id) {
  const std::lock_guard lock(mutex_);
  sqlite3* c = connection_.get();
  OQ_TRY_ASSIGN(sqlite3_stmt * s, statement(get_, kGetSql));
  const RunGuard guard(s);
  OQ_TRY(check_bind(c, sqlite3_bind_int64(s, 1, id)));

  const int step = sqlite3_step(s);
  if (step == SQLITE_DONE) return std::optional<HistoryEntry>{};
  if (step != SQLITE_ROW) return fail(sql_error(c));
  OQ_TRY_ASSIGN(HistoryEntry entry, read_row(s));
  return std::optional<HistoryEntry>(std::move(entry));
}

Status Db::remove(std::int64_t id) { return change(remove_, kRemoveSql, id); }

Status Db::clear() { return change(clear_, kClearSql, std::nullopt); }

}  // namespace orvalquin
