#pragma once
// Strict reading of typed values out of JSON, for command arguments and the
// settings patch. A value of the wrong kind is not coerced: the read fails with a
// description of the mismatch in one fixed form,
//   invalid type: integer `5`, expected a boolean
//   invalid value: integer `18446744073709551615`, expected i64
//   unknown variant `Paste`, expected `paste` or `type`
//   missing field `trigger`
// which the caller puts into its own message.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace orvalquin::json_reader {

using json::Json;

// A value, or the description of why it could not be read.
template <class T>
using Read = std::expected<T, std::string>;

// How a mismatch names the value it found: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"abc\"", "sequence", "map".
std::string describe(const Json& value);

std::unexpected<std::string> invalid_type(const Json& value, std::string_view expected);
std::unexpected<std::string> invalid_value(const Json& value, std::string_view expected);
std::unexpected<std::string> missing_field(std::string_view field);
std::unexpected<std::string> unknown_variant(std::string_view given, std::span<const std::string_view> allowed);

// The expectations the readers below name.
inline constexpr std::string_view kBoolean = "a boolean";
inline constexpr std::string_view kString = "a string";
inline constexpr std::string_view kInteger = "i64";
inline constexpr std::string_view kNumber = "f64";
inline constexpr std::string_view kSequence = "a sequence";

Read<bool> read_bool(const Json& value);
Read<std::string> read_string(const Json& value);
// A signed 64-bit integer: a fraction or an exponent is the wrong type; a whole
// number beyond the range is an invalid value.
Read<std::int64_t> read_i64(const Json& value);
// Any JSON number.
Read<double> read_f64(const Json& value);
Read<std::vector<std::string>> read_string_list(const Json& value);

// A unit variant of an enumeration with the given names, spelled exactly: a string
// naming it, or an object whose only key names it and whose value is null. Returns
// the index of the name.
Read<std::size_t> read_variant(const Json& value, std::span<const std::string_view> names);

}  // namespace orvalquin::json_reader
