#pragma once
// Failures as values: an Error is a chain of messages, outermost first, and
// Result<T> is std::expected<T, Error>. g++ 12 has no monadic expected, so
// propagation goes through the OQ_TRY macros below.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace orvalquin {

class Error {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  template <class... Args>
  static Error format(fmt::format_string<Args...> f, Args&&... args) {
    return Error(fmt::format(f, std::forward<Args>(args)...));
  }

  // The error of errno `code` as "<what>: <strerror>".
  static Error from_errno(std::string what, int code);

  // A new error that explains this one: "outer: <this chain>".
  [[nodiscard]] Error context(std::string outer) const& {
    Error e = *this;
    e.chain_.insert(e.chain_.begin(), std::move(outer));
    return e;
  }
  [[nodiscard]] Error context(std::string outer) && {
    chain_.insert(chain_.begin(), std::move(outer));
    return std::move(*this);
  }

  // The outermost message: what a command or the overlay shows.
  [[nodiscard]] const std::string& message() const { return chain_.front(); }
  // The innermost message: the root cause.
  [[nodiscard]] const std::string& root() const { return chain_.back(); }
  [[nodiscard]] const std::vector<std::string>& chain() const { return chain_; }
  // The whole chain, "what failed: cause: root": what the logs carry.
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::vector<std::string> chain_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

template <class... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<Error>(Error::format(f, std::forward<Args>(args)...));
}

// Adds `outer` in front of the error of `result`, if it failed.
template <class T>
Result<T> with_context(Result<T>&& result, std::string outer) {
  if (!result) return std::unexpected<Error>(std::move(result).error().context(std::move(outer)));
  return std::move(result);
}

inline Status ok() { return {}; }

}  // namespace orvalquin

template <>
struct fmt::formatter<orvalquin::Error> : fmt::formatter<std::string_view> {
  auto format(const orvalquin::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
  }
};

#define OQ_CONCAT_INNER(a, b) a##b
#define OQ_CONCAT(a, b) OQ_CONCAT_INNER(a, b)

// OQ_TRY(expr): evaluates a Result and returns its error from the enclosing function.
#define OQ_TRY(expr)                                                                 \
  do {                                                                               \
    if (auto oq_try_result_ = (expr); !oq_try_result_)                               \
      return std::unexpected<::orvalquin::Error>(std::move(oq_try_result_).error()); \
  } while (false)

// OQ_TRY_CTX(expr, outer): the same, with `outer` added in front of the error.
#define OQ_TRY_CTX(expr, outer)                                                                     \
  do {                                                                                              \
    if (auto oq_try_result_ = (expr); !oq_try_result_)                                              \
      return std::unexpected<::orvalquin::Error>(std::move(oq_try_result_).error().context(outer)); \
  } while (false)

// `lhs` may be a declaration and `tmp` is a name made by OQ_CONCAT: neither can take the
// parentheses bugprone-macro-parentheses asks for.
// NOLINTBEGIN(bugprone-macro-parentheses)

// OQ_TRY_ASSIGN(lhs, expr): `lhs = *expr` on success (lhs may declare: `auto x`),
// otherwise returns the error.
#define OQ_TRY_ASSIGN(lhs, expr) OQ_TRY_ASSIGN_IMPL(OQ_CONCAT(oq_try_, __LINE__), lhs, expr)
#define OQ_TRY_ASSIGN_IMPL(tmp, lhs, expr)                                      \
  auto tmp = (expr);                                                            \
  if (!tmp) return std::unexpected<::orvalquin::Error>(std::move(tmp).error()); \
  lhs = std::move(*tmp)

// OQ_TRY_ASSIGN_CTX(lhs, expr, outer): the same, with `outer` added in front of the error.
#define OQ_TRY_ASSIGN_CTX(lhs, expr, outer) OQ_TRY_ASSIGN_CTX_IMPL(OQ_CONCAT(oq_try_, __LINE__), lhs, expr, outer)
#define OQ_TRY_ASSIGN_CTX_IMPL(tmp, lhs, expr, outer)                                          \
  auto tmp = (expr);                                                                           \
  if (!tmp) return std::unexpected<::orvalquin::Error>(std::move(tmp).error().context(outer)); \
  lhs = std::move(*tmp)
// NOLINTEND(bugprone-macro-parentheses)
