#pragma once
// The exception guard: code that runs where nothing may unwind further (a thread's
// body, a task, the event loop's closures, a C library's callback) must not tear
// the application down when a library call throws. `run_guarded` runs such a body
// and turns an exception into a logged error and an Error result. An exception
// that nobody catches reaches the terminate handler, which logs it before the
// process ends.

#include <exception>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "support/error.hpp"

namespace orvalquin::exception_guard {

inline constexpr std::string_view kLogTarget = "orvalquin_lib::exception_guard";
inline constexpr std::string_view kExceptionCaught = "exception caught";
inline constexpr std::string_view kUncaughtException = "uncaught exception";
inline constexpr std::string_view kInstalledLine = "terminate handler installed";
inline constexpr std::string_view kNoPanicInfo = "<no panic info captured>";
inline constexpr std::string_view kNonStringPayload = "<non-string panic payload>";

// Name, reason and call stack (one frame per line) of an exception.
struct ExceptionDescription {
  std::string name;
  std::string reason;
  std::string stack;
};

// Describes a thrown exception: its type as name and its what() as reason.
// A null pointer gives "<null>", "<null>" and an empty stack.
ExceptionDescription describe_exception(const std::exception_ptr& exception);

// Text from a C string an exception carries: "<null>" for null, "<no utf8>" when
// empty, otherwise the bytes with every invalid UTF-8 sequence replaced by U+FFFD.
std::string exception_message(const char* text);

// Installs the terminate handler; only the first call in the process does
// anything, concurrent first calls included.
void install_uncaught_handler();

// The terminate handler: logs the exception in flight (if any), then hands over to
// the handler that was installed before.
[[noreturn]] void uncaught_handler();

namespace detail {
// Log the failure under `label` and give back what the caller is told: the
// exception's reason, or for a thrown value of no exception type
// "<non-string panic payload>". Neither throws.
Error report_exception(std::string_view label, const std::exception_ptr& exception) noexcept;
Error report_non_exception(std::string_view label) noexcept;
}  // namespace detail

// What a guarded body gives back: its value (true for a void body), or the
// exception's reason as an Error.
template <class F>
using Guarded =
    std::expected<std::conditional_t<std::is_void_v<std::invoke_result_t<F>>, bool, std::invoke_result_t<F>>, Error>;

// The one place where an exception stops: a thread's body, a task, a closure on
// the main thread, a callback from a C library (GTK, GLib, whisper.cpp), a job of
// the blocking pool. Runs `body` on the calling thread and returns its result; an
// exception is logged with `label` (the place) and comes back as an Error, so the
// caller can carry on or report it.
template <class F>
Guarded<F> run_guarded(std::string_view label, F&& body) noexcept {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      std::forward<F>(body)();
      return true;
    } else {
      return std::forward<F>(body)();
    }
  } catch (const std::exception&) {
    return std::unexpected(detail::report_exception(label, std::current_exception()));
  } catch (...) {
    // A thrown value of no exception type carries no text to report.
    return std::unexpected(detail::report_non_exception(label));
  }
}

}  // namespace orvalquin::exception_guard
