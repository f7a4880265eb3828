#pragma once
// UTC timestamps and their RFC 3339 text forms.

#include <chrono>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace orvalquin::time {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

inline UtcTime utc_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

enum class Offset { Z, PlusZero };  // "…Z" or "…+00:00"

// RFC 3339 with the fewest of 0, 3, 6 or 9 fraction digits that show the time exactly.
std::string format_rfc3339(UtcTime t, Offset offset);

// RFC 3339 with exactly six fraction digits and "Z": the log line's timestamp.
std::string format_rfc3339_micros(UtcTime t);

// "YYYY-MM-DD" of the UTC day.
std::string utc_date(UtcTime t);

// RFC 3339 with any offset (and any number of fraction digits up to nine), as UTC.
Result<UtcTime> parse_rfc3339(std::string_view text);

// SQLite's own datetime form "YYYY-MM-DD HH:MM:SS[.fff]", which carries no offset and is UTC.
Result<UtcTime> parse_sqlite_datetime(std::string_view text);

// Whole seconds since the Unix epoch; 0 for a time before it.
long long epoch_seconds(UtcTime t);

}  // namespace orvalquin::time
