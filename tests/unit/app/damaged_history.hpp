#pragma once
// History databases with damage of a known extent, for the tests of the salvage
// (here and end to end): rows as the application writes them, and one b-tree page
// made unreadable.

#include <sqlite3.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/db.hpp"
#include "support/error.hpp"
#include "support/test_env.hpp"

namespace orvalquin::testing {

inline constexpr std::size_t kDbPageSize = 4096;  // SQLite's default, which Db keeps

// `count` rows written through Db (raw "row-0001-xxx…", padded so that about nine fill
// a page), all in the main file when this returns: the last close checkpoints the log.
// The rows as listed, newest first.
inline Result<std::vector<HistoryEntry>> write_history_rows(const std::filesystem::path& path, int count) {
  auto step = std::make_shared<int>(0);
  Db::Options options;
  options.now = [step] { return time::UtcTime(std::chrono::seconds(1'740'820'502 + (*step)++)); };
  OQ_TRY_ASSIGN(auto db, Db::open(path, options));
  const std::string padding(400, 'x');
  for (int i = 1; i <= count; ++i) {
    const auto app = i % 2 == 0 ? std::optional<std::string>("org.gnome.TextEditor") : std::nullopt;
    OQ_TRY(db->insert(fmt::format("row-{:04}-{}", i, padding), fmt::format("Row {}.", i), app, "en", i * 100));
  }
  return db->list(count);
}

// The root page of the table or index `name`, counted from 1.
inline Result<std::size_t> root_page(const std::filesystem::path& path, const std::string& name) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
  if (opened != SQLITE_OK) return failf("cannot open {}: {}", path.string(), sqlite3_errstr(opened));
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(raw, "SELECT rootpage FROM sqlite_schema WHERE name = ?1", -1, &statement, nullptr) !=
      SQLITE_OK) {
    return fail(sqlite3_errmsg(raw));
  }
  const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> guard(statement, &sqlite3_finalize);
  sqlite3_bind_text(statement, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(statement) != SQLITE_ROW) return failf("{} has no {}", path.string(), name);
  return static_cast<std::size_t>(sqlite3_column_int64(statement, 0));
}

// The page that holds `text`, counted from 1.
inline Result<std::size_t> page_holding(const std::filesystem::path& path, const std::string& text) {
  const std::size_t at = read_text(path).find(text);
  if (at == std::string::npos) return failf("{} does not hold {}", path.string(), text);
  return at / kDbPageSize + 1;
}

// Makes a page (not the first) unreadable: its first byte says which kind of b-tree page it is.
inline void break_page(const std::filesystem::path& path, std::size_t page) {
  std::string content = read_text(path);
  content.at((page - 1) * kDbPageSize) = '\0';
  write_text(path, content);
}

}  // namespace orvalquin::testing
