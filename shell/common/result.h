#pragma once
// The one error type of the shell: every fallible step answers a Result, whose error carries a
// kind (for decisions) and the text the page sees (made by the functions in errors.h).

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tw {

enum class ErrorKind {
  NotFound,   // no such file, command or resource
  Exists,     // the target is taken
  Forbidden,  // refused by the access check or a scope
  Invalid,    // a malformed argument or input
  Changed,    // the file no longer holds what the caller expected
  Io,         // the system refused (disk, network, another program)
  Unavailable // nothing here can do it (no window, no credential store)
};

struct Error {
  ErrorKind kind = ErrorKind::Io;
  std::string text;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}
  // Anything the value type is made from (a handler returns Json for an Answer).
  template <typename U>
    requires(!std::is_same_v<std::decay_t<U>, T> && !std::is_same_v<std::decay_t<U>, Error> &&
             std::is_constructible_v<T, U>)
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const T& value() const& { return std::get<0>(v_); }
  T* operator->() { return &value(); }
  T& operator*() & { return value(); }
  const Error& error() const { return std::get<1>(v_); }
  bool failed_with(ErrorKind kind) const { return !ok() && error().kind == kind; }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { return error_; }
  bool failed_with(ErrorKind kind) const { return !ok_ && error_.kind == kind; }

 private:
  Error error_;
  bool ok_ = true;
};

using Status = Result<void>;

}  // namespace tw

// Early return of a failed Result from a function that itself answers a Result.
#define TW_CONCAT_INNER_(a, b) a##b
#define TW_CONCAT_(a, b) TW_CONCAT_INNER_(a, b)
#define TW_ASSIGN_OR_RETURN(lhs, expr) TW_ASSIGN_OR_RETURN_IMPL_(TW_CONCAT_(tw_result_, __LINE__), lhs, expr)
#define TW_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr) \
  auto tmp = (expr);                              \
  if (!tmp.ok()) return tmp.error();              \
  lhs = std::move(tmp).value()
#define TW_RETURN_IF_ERROR(expr)              \
  do {                                        \
    auto tw_status_ = (expr);                 \
    if (!tw_status_.ok()) return tw_status_.error(); \
  } while (0)
