/*
 * Turns one JSON value into one typed result, or into an error string that names what was found
 * and what was expected. Each reader tests the kind of the value before it converts, so a wrong
 * kind ends in invalid_type and not in a library exception. The error builders share describe,
 * which words the offending value. The functions hold no state between calls.
 */
#include "commands/json_reader.hpp"

#include <algorithm>
#include <limits>
#include <span>

#include <fmt/format.h>

namespace orvalquin::json_reader {

namespace {

// A whole float still reads as one: "1000.0", not "1000".
std::string float_text(double value) {
  std::string text = fmt::format("{}", value);
  // Text made only of digits and minus signs would read as an integer: -3.0 formats as "-3" and
  // becomes "-3.0". "1.5" and "1e+20" contain other characters and stay as they are.
  if (std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || c == '-'; })) text += ".0";
  return text;
}

std::string quoted_names(std::span<const std::string_view> names) {
  std::string text;
  std::size_t i = 0;
  for (auto name : names) {
    // The separator goes before each name but the first, and the last one gets "or": three names
    // read `a`, `b` or `c`.
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += fmt::format("`{}`", name);
    ++i;
  }
  return text;
}

}  // namespace

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case Json::value_t::string:
      // dump adds the quotes and escapes. With the replace handler, invalid UTF-8 becomes a
      // replacement character; the default handler would throw while an error is being worded.
      return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  return "unit value";
}

std::unexpected<std::string> invalid_type(const Json& value, std::string_view expected) {
  return std::unexpected(fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

std::unexpected<std::string> invalid_value(const Json& value, std::string_view expected) {
  return std::unexpected(fmt::format("invalid value: {}, expected {}", describe(value), expected));
}

std::unexpected<std::string> missing_field(std::string_view field) {
  return std::unexpected(fmt::format("missing field `{}`", field));
}

std::unexpected<std::string> unknown_variant(std::string_view given, std::span<const std::string_view> allowed) {
  return std::unexpected(fmt::format("unknown variant `{}`, expected {}", given, quoted_names(allowed)));
}

Read<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return invalid_type(value, kBoolean);
  return value.get<bool>();
}

Read<std::string> read_string(const Json& value) {
  if (!value.is_string()) return invalid_type(value, kString);
  return value.get<std::string>();
}

Read<std::int64_t> read_i64(const Json& value) {
  // The library counts unsigned numbers as integers too, so the second test keeps them for the
  // range check below.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto unsigned_value = value.get<std::uint64_t>();
    // Compared as unsigned, before the cast: 9223372036854775807 passes, 9223372036854775808 is
    // refused and can't wrap to a negative number.
    if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return invalid_value(value, kInteger);
    }
    return static_cast<std::int64_t>(unsigned_value);
  }
  return invalid_type(value, kInteger);
}

Read<double> read_f64(const Json& value) {
  if (!value.is_number()) return invalid_type(value, kNumber);
  return value.get<double>();
}

Read<std::vector<std::string>> read_string_list(const Json& value) {
  if (!value.is_array()) return invalid_type(value, kSequence);
  std::vector<std::string> items;
  items.reserve(value.size());
  for (const auto& item : value) {
    // The first item that isn't a string fails the whole list, and the message describes that
    // item, not the list.
    if (!item.is_string()) return invalid_type(item, kString);
    items.push_back(item.get<std::string>());
  }
  return items;
}

Read<std::size_t> read_variant(const Json& value, std::span<const std::string_view> names) {
  auto index_of = [&](std::string_view given) -> Read<std::size_t> {
    auto it = std::ranges::find(names, given);
    if (it == names.end()) return unknown_variant(given, names);
    return static_cast<std::size_t>(it - names.begin());
  };
  if (value.is_string()) return index_of(value.get_ref<const std::string&>());
  if (!value.is_object()) return invalid_type(value, "string or map");
  // An empty object is refused here as well, so the first entry below exists.
  if (value.size() != 1) return invalid_value(value, "map with a single key");
  const auto entry = value.items().begin();
  auto index = index_of(entry.key());
  // The name is judged before its value, so an unknown name with a payload is reported as an
  // unknown variant.
  if (!index) return index;
  // A unit variant carries nothing.
  if (!entry.value().is_null()) return invalid_type(entry.value(), "unit");
  return index;
}

}  // namespace orvalquin::json_reader
