#include "support/exception_guard.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <typeinfo>

#include <unicode/unistr.h>

#include "support/log.hpp"
#include "support/runtime.hpp"
#include "support/unicode.hpp"

namespace orvalquin::exception_guard {

namespace {

thread_local std::optional<std::string> t_last_panic;  // LAST_PANIC

using PanicHook = std::function<void(const Panic&)>;
std::mutex g_hook_mutex;
PanicHook g_hook;  // empty: the standard report only
std::terminate_handler g_previous_terminate = nullptr;
std::once_flag g_once;  // ONCE

std::string panic_location(const std::source_location& where) {
  return fmt::format("{}:{}", where.file_name(), where.line());
}

// The standard panic report, which every panic gets.
void standard_report(const Panic& p) {
  std::string thread = runtime::current_thread_name();
  std::fprintf(stderr, "thread '%s' panicked at %s:\n%s\n", thread.empty() ? "<unnamed>" : thread.c_str(),
               panic_location(p.where()).c_str(), p.payload_text().c_str());
}

[[noreturn]] void raise(Panic p) {
  PanicHook hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_hook;
  }
  try {
    if (hook) {
      hook(p);
    } else {
      standard_report(p);
    }
  } catch (...) {
    // A failing report must not turn the panic into something else.
  }
  throw p;
}

std::string demangle(const char* mangled) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(mangled);
}

std::string exception_text(const ExceptionDescription& d) {
  return fmt::format("name={} reason={}\nstack:\n{}", d.name, d.reason, d.stack);
}

}  // namespace

std::string Panic::payload_text() const {
  if (const auto* s = std::any_cast<std::string>(&payload_)) return *s;
  if (const auto* c = std::any_cast<const char*>(&payload_)) return *c ? std::string(*c) : std::string();
  return std::string(kNonStringPayload);
}

void panic(std::string message, std::source_location where) { raise(Panic(std::move(message), where)); }

void panic_any(std::any payload, std::source_location where) { raise(Panic(std::move(payload), where)); }

std::optional<std::string> take_last_panic() { return std::exchange(t_last_panic, std::nullopt); }

std::string exception_message(const char* text) {
  if (text == nullptr) return "<null>";
  if (*text == '\0') return "<no utf8>";
  return unicode::to_valid_utf8(text);
}

ExceptionDescription describe_exception(const std::exception_ptr& exception) {
  if (!exception) return {"<null>", "<null>", ""};
  try {
    std::rethrow_exception(exception);
  } catch (const Panic& p) {
    return {"panic", fmt::format("{}: {}", panic_location(p.where()), p.payload_text()), ""};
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

Error report_panic(std::string_view label, std::string_view logged, std::string_view payload) noexcept {
  try {
    report(fmt::format("[{}] panic caught in guarded call: {}", label, logged));
    return Error(std::string(payload));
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
    std::lock_guard lock(g_hook_mutex);
    PanicHook previous = g_hook ? g_hook : PanicHook(&standard_report);
    g_hook = [previous](const Panic& p) {
      std::string text = fmt::format("{}: {}", panic_location(p.where()), p.payload_text());
      std::fprintf(stderr, "panic at %s\n", text.c_str());
      t_last_panic = std::move(text);
      previous(p);
    };
    log::info(kLogTarget, "{}", kInstalledLine);
  });
}

}  // namespace orvalquin::exception_guard
