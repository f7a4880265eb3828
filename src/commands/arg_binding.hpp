#pragma once
// Binding a command's arguments from its call: each argument is read from the key
// of the call's JSON object that names it, by the rules of its kind.
//
//   kind              C++ type                        absent key   null
//   boolean           bool                            rejected     rejected
//   integer           std::int64_t                    rejected     rejected
//   number            double                          rejected     rejected
//   optional number   std::optional<double>           none         none
//   string            std::string                     rejected     rejected
//   optional string   std::optional<std::string>      none         none
//   record            a type with its own ArgKind      rejected     rejected
//
// Keys that no argument names are ignored. Every failure rejects the call with
// "invalid args `{key}` for command `{command}`: {what failed}", and the command
// does not run.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/json_reader.hpp"
#include "platform/shell.hpp"

namespace orvalquin::commands {

// How an argument of type T is read. Specialise it for a record type next to the
// record (see SettingsPatch).
template <class T>
struct ArgKind;

template <>
struct ArgKind<bool> {
  static json_reader::Read<bool> read(const json::Json& value) { return json_reader::read_bool(value); }
};
template <>
struct ArgKind<std::int64_t> {
  static json_reader::Read<std::int64_t> read(const json::Json& value) { return json_reader::read_i64(value); }
};
template <>
struct ArgKind<double> {
  static json_reader::Read<double> read(const json::Json& value) { return json_reader::read_f64(value); }
};
template <>
struct ArgKind<std::string> {
  static json_reader::Read<std::string> read(const json::Json& value) { return json_reader::read_string(value); }
};

template <class T>
inline constexpr bool kOptionalArg = false;
template <class T>
inline constexpr bool kOptionalArg<std::optional<T>> = true;

// The three messages of a failed binding.
std::string missing_key_message(std::string_view command, std::string_view key);
std::string bytes_payload_message(std::string_view command, std::string_view key);
std::string invalid_args_message(std::string_view key, std::string_view command, std::string_view failure);

// The value under `key` in the call's argument object; null when the payload is
// not an object or lacks the key.
const json::Json* find_arg(const platform::CommandCall& call, std::string_view key);

// Binds the argument `key` of `command` from `call`: the value, or the whole
// rejection message.
template <class T>
std::expected<T, std::string> bind_arg(const platform::CommandCall& call, std::string_view command,
                                       std::string_view key) {
  auto reject = [&](std::string_view failure) { return std::unexpected(invalid_args_message(key, command, failure)); };
  if (call.raw_payload) return reject(bytes_payload_message(command, key));
  const json::Json* value = find_arg(call, key);
  if constexpr (kOptionalArg<T>) {
    if (value == nullptr || value->is_null()) return T{};
    auto read = ArgKind<typename T::value_type>::read(*value);
    if (!read) return reject(read.error());
    return T{std::move(*read)};
  } else {
    if (value == nullptr) return reject(missing_key_message(command, key));
    auto read = ArgKind<T>::read(*value);
    if (!read) return reject(read.error());
    return std::move(*read);
  }
}

}  // namespace orvalquin::commands
