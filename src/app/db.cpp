#include "app/db.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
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

Error sql_error(sqlite3* connection) { return Error(sqlite3_errmsg(connection)); }

// Result codes that mean the file's content is damaged or is no database at all,
// as opposed to a file that cannot be reached.
bool is_damage(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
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

// The first line of the integrity check, or "error" when it gives none.
std::string integrity_check(sqlite3* connection) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(connection, "PRAGMA integrity_check;", -1, &raw, nullptr) != SQLITE_OK) return "error";
  const Statement statement(raw);
  if (sqlite3_step(statement.get()) != SQLITE_ROW) return "error";
  if (sqlite3_column_type(statement.get(), 0) == SQLITE_NULL) return "error";
  return column_text(statement.get(), 0);
}

// What opening a file found: a usable connection, or the reason its content is
// damaged (the connection then is still open, to be closed before the move).
struct Opened {
  Connection connection;
  std::optional<std::string> damage;
};

Result<Opened> open_connection(const fs::path& path) {
  // SQLite would create a new file world-readable; the history is the user's own
  // text, so create it private first (SQLite gives -wal and -shm the same mode).
  if (const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &raw, kOpenFlags, nullptr);
  Connection connection(raw);
  if (opened != SQLITE_OK) {
    if (connection == nullptr) return fail(sqlite3_errstr(opened));
    if (is_damage(opened)) return Opened{std::move(connection), sqlite3_errmsg(raw)};
    return fail(sql_error(raw));
  }
  // A file that is no database fails here, at its first read.
  const int pragmas = sqlite3_exec(raw, kPragmas, nullptr, nullptr, nullptr);
  if (pragmas != SQLITE_OK) {
    if (is_damage(pragmas)) return Opened{std::move(connection), sqlite3_errmsg(raw)};
    return fail(sql_error(raw));
  }
  return Opened{std::move(connection), std::nullopt};
}

Status create_schema(sqlite3* connection) {
  if (sqlite3_exec(connection, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) return fail(sql_error(connection));
  return ok();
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
  OQ_TRY_ASSIGN_CTX(Opened opened, open_connection(path), what);
  std::optional<std::string> damage = std::move(opened.damage);
  if (!damage) {
    std::string check = integrity_check(opened.connection.get());
    if (check != "ok") damage = std::move(check);
  }

  if (damage) {
    log::warn(kTarget, "{} ({}), recreating database", kIntegrityFailedLine, *damage);
    // Closing would otherwise checkpoint the write-ahead log into the damaged
    // file: the copy kept aside should be the files exactly as they were found.
    sqlite3_db_config(opened.connection.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, static_cast<int*>(nullptr));
    opened.connection.reset();
    OQ_TRY_CTX(move_aside(path, options.now()), what);
    OQ_TRY_ASSIGN_CTX(opened, open_connection(path), what);
    if (opened.damage) return fail(Error(*opened.damage).context(what));
  }

  OQ_TRY_CTX(create_schema(opened.connection.get()), what);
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
