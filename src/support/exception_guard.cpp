#include "support/exception_guard.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeinfo>

#include <unicode/unistr.h>

#include "support/log.hpp"
#include "support/unicode.hpp"

namespace orvalquin::exception_guard {

namespace {

std::terminate_handler g_previous_terminate = nullptr;
std::once_flag g_once;  // ONCE

std::string demangle(const char* mangled) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(mangled);
}

std::string exception_text(const ExceptionDescription& d) {
  return fmt::format("name={} reason={}\nstack:\n{}", d.name, d.reason, d.stack);
}

}  // namespace

std::string exception_message(const char* text) {
  if (text == nullptr) return "<null>";
  if (*text == '\0') return "<no utf8>";
  return unicode::to_valid_utf8(text);
}

ExceptionDescription describe_exception(const std::exception_ptr& exception) {
  if (!exception) return {"<null>", "<null>", ""};
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& e) {
    // C++ exceptions carry no call stack; the stack part stays empty.
    return {demangle(typeid(e).name()), exception_message(e.what()), ""};
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return {type ? demangle(type->name()) : "<null>", "<null>", ""};
  }
}

namespace detail {

namespace {

// Reporting must not throw in its turn: it runs inside the guard's handlers.
void report(const std::string& text) noexcept {
  try {
    log::error(kLogTarget, "{}", text);
  } catch (...) {
    // The log could not take the line; standard error still gets it.
  }
  std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace

Error report_exception(std::string_view label, const std::exception_ptr& exception) noexcept {
  try {
    const ExceptionDescription description = describe_exception(exception);
    report(fmt::format("[{}] {}: {}", label, kExceptionCaught, exception_text(description)));
    return Error(description.reason);
  } catch (...) {
    return Error(std::string(kNoPanicInfo));
  }
}

Error report_non_exception(std::string_view label) noexcept {
  try {
    report(fmt::format("[{}] panic caught in guarded call: {}", label, kNonStringPayload));
    return Error(std::string(kNonStringPayload));
  } catch (...) {
    return Error(std::string(kNoPanicInfo));
  }
}

}  // namespace detail

void uncaught_handler() {
  try {
    const std::string text =
        fmt::format("{} {}", kUncaughtException, exception_text(describe_exception(std::current_exception())));
    log::error(kLogTarget, "{}", text);
    std::fprintf(stderr, "%s\n", text.c_str());
  } catch (...) {
    // Nothing may escape a terminate handler: end at once.
    std::abort();
  }
  if (g_previous_terminate != nullptr && g_previous_terminate != &uncaught_handler) g_previous_terminate();
  std::abort();
}

void install_uncaught_handler() {
  std::call_once(g_once, [] {
    g_previous_terminate = std::set_terminate(&uncaught_handler);
    log::info(kLogTarget, "{}", kInstalledLine);
  });
}

}  // namespace orvalquin::exception_guard
