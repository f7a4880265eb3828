/*
 * Plays a REST data service over one table held in memory. A request passes the table name, the
 * token, the query string and the Prefer header in turn, then the branch for its method under the
 * mutex, and the first failure becomes the reply. Inserts and updates work on a copy of the rows
 * that replaces the original at the end, so a statement refused halfway changes nothing. Query
 * parsing, type checks and new rows all draw on one column list. Tests reach the same rows
 * directly, under the same mutex but without the visibility rules.
 */
#include "fakes/hosted/profiles.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

namespace orvalquin::testing::hosted {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

enum class Type { Text, Bool, TextList, Time };

// `nullable` decides only whether a JSON null is accepted; it says nothing of columns left out of
// a request.
struct Column {
  std::string_view name;
  Type type;
  bool nullable;
};

// In table order, which is also the order of every row's keys.
constexpr Column kColumns[] = {
    {"id", Type::Text, false},
    {"email", Type::Text, true},
    {"full_name", Type::Text, true},
    {"role", Type::Text, true},
    {"use_case", Type::Text, true},
    {"onboarding_completed", Type::Bool, false},
    {"custom_vocabulary", Type::TextList, true},
    {"created_at", Type::Time, false},
    {"updated_at", Type::Time, false},
};

// Points into the constant table, so the result stays valid for the whole run. The match is exact,
// and nullptr means there is no such column.
const Column* find_column(std::string_view name) {
  for (const auto& c : kColumns)
    if (c.name == name) return &c;
  return nullptr;
}

std::string now_text() {
  const auto now = std::chrono::system_clock::now();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  // Whole seconds and the rest are printed apart: 5'000'042 microseconds give 5 and 42, so the
  // text ends in "00:00:05.000042+00:00".
  const std::time_t seconds = static_cast<std::time_t>(us / 1'000'000);
  std::tm utc{};
  // Fills the local struct, where plain gmtime would use a static buffer shared with the rest of
  // the process.
  gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}+00:00", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, us % 1'000'000);
}

// `hint` stays null, and `details` is null unless a caller passes one, so clients find the same
// four keys in each error.
FakeReply pg_error(int status, std::string_view code, std::string_view message, json details = nullptr) {
  FakeReply reply = FakeReply::json_value(
      status, {{"code", code}, {"details", std::move(details)}, {"hint", nullptr}, {"message", message}});
  reply.content_type = "application/json; charset=utf-8";
  return reply;
}

FakeReply no_column(std::string_view name) {
  return pg_error(400, "42703", fmt::format("column profiles.{} does not exist", name));
}

// The SQL code is the same for both, but the public role gets 401 and any other role 403.
FakeReply row_security(const Caller& who) {
  return pg_error(who.role == "anon" ? 401 : 403, "42501",
                  "new row violates row-level security policy for table \"profiles\"");
}

// A value for `column` as the database would take it from JSON, or the error it raises.
std::optional<FakeReply> type_error(const Column& column, const json& value) {
  // Null is settled before the type, as it would fail each check below: {"email": null} passes,
  // {"id": null} gives 23502.
  if (value.is_null()) {
    if (column.nullable) return std::nullopt;
    return pg_error(
        400, "23502",
        fmt::format("null value in column \"{}\" of relation \"profiles\" violates not-null constraint", column.name));
  }
  switch (column.type) {
    case Type::Text:
    case Type::Time:
      if (value.is_string()) return std::nullopt;
      return pg_error(400, "22P02", fmt::format("invalid input syntax for type text: \"{}\"", value.dump()));
    case Type::Bool:
      if (value.is_boolean()) return std::nullopt;
      return pg_error(400, "22P02", fmt::format("invalid input syntax for type boolean: \"{}\"", value.dump()));
    case Type::TextList:
      // all_of holds for an empty list, so [] is accepted, while ["a", 1] is refused.
      if (value.is_array() && std::all_of(value.begin(), value.end(), [](const json& v) { return v.is_string(); }))
        return std::nullopt;
      return pg_error(400, "22P02", fmt::format("malformed array literal: \"{}\"", value.dump()));
  }
  return std::nullopt;
}

// The text form of a value, as a filter compares it.
std::string as_text(const ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  // Spelled as a query string writes it, so "eq.true" finds a stored true.
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_null()) return "\x01null";  // never equal to any filter text
  return value.dump();
}

ordered_json new_row() {
  ordered_json row = ordered_json::object();
  // Each column gets its key now, in table order. Later assignments replace values without moving
  // keys, and the code that reads rows counts on each key being there.
  for (const auto& c : kColumns) row[std::string(c.name)] = nullptr;
  row["onboarding_completed"] = false;
  // One call feeds both columns, so a fresh row has equal times.
  row["created_at"] = row["updated_at"] = now_text();
  return row;
}

// A comma-separated list, each item without the double quotes it may stand in.
std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> items;
  for (auto item : http_text::split(text, ",")) {
    // The length check leaves a lone quote as it is, since its one character would otherwise count
    // as both ends.
    if (item.size() >= 2 && item.front() == '"' && item.back() == '"') item = item.substr(1, item.size() - 2);
    items.emplace_back(item);
  }
  return items;
}

// The parsed query string. `equal` pairs a column with the text its value must have. An unset
// `columns` lets each posted object name its own columns; a set one replaces the object's keys.
struct Query {
  std::vector<std::string> select;  // empty: every column
  std::vector<std::pair<std::string, std::string>> equal;
  std::optional<std::vector<std::string>> columns;
  std::optional<std::size_t> limit;
  bool on_conflict_given = false;
};

// Tries the reserved keys first and takes any other key as a column filter, stopping at the first
// bad parameter. An unknown column gives 42703 in `select` or a filter, but PGRST204 in `columns`.
std::expected<Query, FakeReply> parse_query(const RecordedRequest& request) {
  Query query;
  for (const auto& [key, value] : request.query_params()) {
    if (key == "select") {
      // Leaves `select` empty, which project reads as the whole row.
      if (value == "*") continue;
      for (auto& name : split_list(value)) {
        if (find_column(name) == nullptr) return std::unexpected(no_column(name));
        query.select.push_back(std::move(name));
      }
    } else if (key == "columns") {
      query.columns = split_list(value);
      for (const auto& name : *query.columns) {
        if (find_column(name) == nullptr)
          return std::unexpected(pg_error(
              400, "PGRST204", fmt::format("Could not find the '{}' column of 'profiles' in the schema cache", name)));
      }
    } else if (key == "on_conflict") {
      if (value != "id")
        return std::unexpected(pg_error(
            400, "42P10", "there is no unique or exclusion constraint matching the ON CONFLICT specification"));
      query.on_conflict_given = true;
    } else if (key == "limit") {
      try {
        query.limit = std::stoul(value);
      } catch (const std::exception&) {
        return std::unexpected(pg_error(400, "PGRST100", fmt::format("failed to parse limit ({})", value)));
      }
    } else {
      if (find_column(key) == nullptr) return std::unexpected(no_column(key));
      // Only the one operator the application uses; anything else fails loudly rather than matching wrongly.
      if (!value.starts_with("eq."))
        return std::unexpected(pg_error(
            400, "PGRST100", fmt::format("failed to parse filter ({}) in this fake: only eq. is served", value)));
      // Drops the three characters of "eq.", so id=eq.42 is kept as "id" and "42". The value stays
      // text because as_text turns the stored side into text too.
      query.equal.emplace_back(key, value.substr(3));
    }
  }
  return query;
}

// The defaults hold when the header is silent: a write returns no body, a duplicate key is an
// error, and a named but absent column is written as null.
struct Prefer {
  std::string return_ = "minimal";
  std::string resolution;  // "", "merge-duplicates" or "ignore-duplicates"
  bool missing_default = false;
  bool count = false;
};

Prefer parse_prefer(const RecordedRequest& request) {
  Prefer prefer;
  // Goes through all headers, as the options may be spread over several Prefer lines. A later
  // return or resolution replaces an earlier one, and unknown options are passed over.
  for (const auto& [name, value] : request.headers) {
    if (!http_text::iequals(name, "Prefer")) continue;
    for (const auto& item : split_list(value)) {
      // Splitting "return=representation, count=exact" leaves a space before "count", which would
      // defeat the prefix tests below.
      const auto token = std::string(http_text::trim(item));
      if (token.starts_with("return=")) prefer.return_ = token.substr(7);
      if (token.starts_with("resolution=")) prefer.resolution = token.substr(11);
      if (token == "missing=default") prefer.missing_default = true;
      if (token.starts_with("count=")) prefer.count = true;
    }
  }
  return prefer;
}

// The one row-level rule, applied to stored rows and to rows about to be written. Roles other than
// these two see nothing. The is_string test comes before get, which throws on another type.
bool visible(const Caller& who, const ordered_json& row) {
  if (who.role == "service_role") return true;
  return who.role == "authenticated" && row["id"].is_string() && row["id"].get<std::string>() == who.user_id;
}

// No filters match any row, and several must all hold. Indexing a const row requires the key to
// exist, which parse_query's column check and new_row together ensure.
bool matches(const Query& query, const ordered_json& row) {
  return std::all_of(query.equal.begin(), query.equal.end(),
                     [&](const auto& filter) { return as_text(row[filter.first]) == filter.second; });
}

ordered_json project(const Query& query, const ordered_json& row) {
  if (query.select.empty()) return row;
  ordered_json out = ordered_json::object();
  // Keys follow the order asked for, so select=role,id puts `role` first.
  for (const auto& name : query.select) out[name] = row[name];
  return out;
}

// The rows of a reply, as a list or (for the object media type) the one row.
FakeReply representation(const RecordedRequest& request, const Query& query, const Prefer& prefer,
                         const std::vector<ordered_json>& rows, int status) {
  const bool single = request.header("Accept").value_or("").starts_with("application/vnd.pgrst.object+json");
  FakeReply reply;
  if (single) {
    // The object form has no way to show zero rows or several, so both are errors.
    if (rows.size() != 1)
      return pg_error(406, "PGRST116", "Cannot coerce the result to a single JSON object",
                      fmt::format("The result contains {} rows", rows.size()));
    reply = FakeReply::json(status, project(query, rows.front()).dump());
    reply.content_type = "application/vnd.pgrst.object+json; charset=utf-8";
  } else {
    ordered_json list = ordered_json::array();
    for (const auto& row : rows) list.push_back(project(query, row));
    reply = FakeReply::json(status, list.dump());
    reply.content_type = "application/json; charset=utf-8";
  }
  const std::string total = prefer.count ? std::to_string(rows.size()) : "*";
  reply.header("Content-Range", rows.empty() ? "*/" + total : fmt::format("0-{}/{}", rows.size() - 1, total));
  return reply;
}

FakeReply no_content(int status) {
  FakeReply reply = FakeReply::text(status, "");
  // With no body there is no type to declare.
  reply.content_type.clear();
  return reply;
}

FakeReply jwt_refused(TokenFault fault) {
  // Expired and revoked tokens share one answer; any other fault is reported as a bad signature.
  const bool expired = fault == TokenFault::Expired || fault == TokenFault::Revoked;
  const std::string_view message = expired ? "JWT expired" : "JWSError JWSInvalidSignature";
  FakeReply reply = pg_error(401, expired ? "PGRST303" : "PGRST301", message);
  reply.header("WWW-Authenticate", fmt::format("Bearer error=\"invalid_token\", error_description=\"{}\"", message));
  return reply;
}

}  // namespace

FakeReply ProfilesTable::handle(const RecordedRequest& request) {
  // Needs a path at least as long as the prefix, since substr throws past the end.
  // "/rest/v1/profiles" leaves "profiles".
  const std::string_view table = std::string_view(request.path).substr(std::string_view("/rest/v1/").size());
  if (table != "profiles")
    return pg_error(404, "PGRST205", fmt::format("Could not find the table 'public.{}' in the schema cache", table));
  // Without a bearer token the gateway passes the API key on as the token.
  auto token = request.bearer_token();
  if (!token) token = request.header("apikey");
  const auto who = accounts_.caller(token);
  if (!who) return jwt_refused(who.error());
  auto query = parse_query(request);
  if (!query) return query.error();
  const Prefer prefer = parse_prefer(request);

  // Taken only after the token is resolved and the query parsed, so the account lookup runs
  // without this mutex. From here to the reply the rows cannot change.
  std::lock_guard lock(mutex_);
  if (request.method == "GET" || request.method == "HEAD") {
    std::vector<ordered_json> found;
    for (const auto& row : rows_) {
      // Only rows that are visible and match count towards the limit, and a limit of 0 gives an
      // empty list.
      if (query->limit && found.size() >= *query->limit) break;
      if (visible(*who, row) && matches(*query, row)) found.push_back(row);
    }
    return representation(request, *query, prefer, found, 200);
  }
  if (request.method == "DELETE") return no_content(204);  // no policy lets anyone delete a row

  // An empty or broken body becomes a discarded value, neither object nor array, which the
  // branches below answer with 400.
  const json body = json::parse(request.body, nullptr, false);
  if (request.method == "POST") {
    if (!body.is_object() && !body.is_array()) return pg_error(400, "PGRST102", "Empty or invalid json");
    const json items = body.is_array() ? body : json::array({body});
    // Later items are checked against earlier ones as well as stored rows. Without a resolution,
    // posting [{"id":"a"},{"id":"a"}] ends in a 409 and stores neither.
    std::vector<ordered_json> pending = rows_;
    std::vector<ordered_json> written;
    for (const auto& item : items) {
      if (!item.is_object()) return pg_error(400, "PGRST102", "All object keys must match");
      // The columns the statement names: `columns`, else the object's own keys.
      std::vector<std::string> names = query->columns.value_or(std::vector<std::string>());
      if (!query->columns)
        for (const auto& [key, value] : item.items()) names.push_back(key);
      json values = json::object();
      for (const auto& name : names) {
        const Column* column = find_column(name);
        if (column == nullptr)
          return pg_error(400, "PGRST204",
                          fmt::format("Could not find the '{}' column of 'profiles' in the schema cache", name));
        // With missing=default the column is left alone and keeps its default or stored value.
        // Otherwise it counts as null: columns=id,role with {"id":"a"} writes a null role.
        if (!item.contains(name) && prefer.missing_default) continue;
        const json value = item.contains(name) ? item[name] : json(nullptr);
        if (auto error = type_error(*column, value)) return *error;
        values[name] = value;
      }
      // `id` is not nullable, so type_error surely returns the not-null error here and the
      // dereference holds.
      if (!values.contains("id")) return *type_error(*find_column("id"), nullptr);
      const std::string id = values["id"].get<std::string>();
      auto existing = std::find_if(pending.begin(), pending.end(),
                                   [&](const ordered_json& row) { return row["id"].get<std::string>() == id; });
      if (existing != pending.end()) {
        // The skipped item is not added to `written`, so the reply doesn't show it.
        if (prefer.resolution == "ignore-duplicates") continue;
        if (prefer.resolution != "merge-duplicates")
          return pg_error(409, "23505", "duplicate key value violates unique constraint \"profiles_pkey\"",
                          fmt::format("Key (id)=({}) already exists.", id));
        // Checking the stored row is enough: it was found by the same `id` that is merged in, so
        // its owner cannot change.
        if (!visible(*who, *existing)) return row_security(*who);
        for (const auto& [key, value] : values.items()) (*existing)[key] = value;
        written.push_back(*existing);
      } else {
        ordered_json row = new_row();
        // Given values go over the defaults, so a `created_at` sent by the client is kept.
        for (const auto& [key, value] : values.items()) row[key] = value;
        if (!visible(*who, row)) return row_security(*who);
        // Copied here before the next line moves it; the other way round would store an emptied
        // row.
        pending.push_back(row);
        written.push_back(std::move(row));
      }
    }
    // The insert takes effect here; each return above leaves the table as it was.
    rows_ = std::move(pending);
    if (prefer.return_ != "representation") return no_content(201);
    return representation(request, *query, prefer, written, 201);
  }
  if (request.method == "PATCH") {
    if (!body.is_object()) return pg_error(400, "PGRST102", "Empty or invalid json");
    // The database refuses an update that names no rows at all.
    if (query->equal.empty()) return pg_error(400, "21000", "UPDATE requires a WHERE clause");
    // The whole body is checked before any row is tried, so a bad column fails even when no row
    // matches.
    for (const auto& [key, value] : body.items()) {
      const Column* column = find_column(key);
      if (column == nullptr)
        return pg_error(400, "PGRST204",
                        fmt::format("Could not find the '{}' column of 'profiles' in the schema cache", key));
      if (auto error = type_error(*column, value)) return *error;
    }
    std::vector<ordered_json> pending = rows_;
    std::vector<ordered_json> written;
    for (auto& row : pending) {
      // Rows the caller may not see are passed over without an error, so updating another user's
      // row succeeds with nothing changed.
      if (!visible(*who, row) || !matches(*query, row)) continue;
      for (const auto& [key, value] : body.items()) row[key] = value;
      // Set after the body is applied, so an `updated_at` sent by the client is overwritten.
      row["updated_at"] = now_text();
      // Checked again because the body may change `id`: user "a" sending {"id":"b"} is refused,
      // and the copy is dropped.
      if (!visible(*who, row)) return row_security(*who);
      written.push_back(row);
    }
    rows_ = std::move(pending);
    if (prefer.return_ != "representation") return no_content(204);
    return representation(request, *query, prefer, written, 200);
  }
  return pg_error(405, "PGRST117", fmt::format("Unsupported HTTP method: {}", request.method));
}

// Returns a copy, so a test can read it while requests go on changing the table.
std::vector<ordered_json> ProfilesTable::rows() const {
  std::lock_guard lock(mutex_);
  return rows_;
}

std::optional<ordered_json> ProfilesTable::row(std::string_view id) const {
  std::lock_guard lock(mutex_);
  for (const auto& row : rows_)
    if (row["id"].get<std::string>() == id) return row;
  return std::nullopt;
}

// Checks all the values before taking the lock or touching a row, so a failed call changes
// nothing. Of type_error's reply only the body is used, as the message.
Result<ordered_json> ProfilesTable::put(const json& values) {
  if (!values.is_object() || !values.contains("id") || !values["id"].is_string())
    return fail("a profile row needs a text \"id\"");
  for (const auto& [key, value] : values.items()) {
    const Column* column = find_column(key);
    if (column == nullptr) return failf("profiles has no column \"{}\"", key);
    if (auto error = type_error(*column, value)) return failf("profiles.{}: {}", key, error->body);
  }
  std::lock_guard lock(mutex_);
  const std::string id = values["id"].get<std::string>();
  auto existing = std::find_if(rows_.begin(), rows_.end(),
                               [&](const ordered_json& row) { return row["id"].get<std::string>() == id; });
  if (existing == rows_.end()) {
    rows_.push_back(new_row());
    // Looked up afresh, since push_back may move the rows and invalidate the old iterator. The new
    // row's `id` is null until the loop below sets it, still under the lock.
    existing = std::prev(rows_.end());
  }
  for (const auto& [key, value] : values.items()) (*existing)[key] = value;
  return *existing;
}

void ProfilesTable::erase(std::string_view id) {
  std::lock_guard lock(mutex_);
  // An id that isn't there is no error.
  std::erase_if(rows_, [&](const ordered_json& row) { return row["id"].get<std::string>() == id; });
}

}  // namespace orvalquin::testing::hosted
