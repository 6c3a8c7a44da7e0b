// Error values: every fallible operation returns a Result; nothing throws
// across a module boundary.
#pragma once

#include <string>
#include <utility>

#if __has_include(<expected>)
#include <expected>
#endif

namespace kivra {

// The message is what the user sees (Thai where the program gives one) or,
// for failures of the system, the system's own description.
struct Error {
  std::string message;

  bool operator==(const Error&) const = default;
};

}  // namespace kivra

#if defined(__cpp_lib_expected)

namespace kivra {
template <class T>
using Result = std::expected<T, Error>;
using Unexpected = std::unexpected<Error>;
}  // namespace kivra

#else
// clang 14 with libstdc++ 12 (the fuzz build) lacks std::expected: a minimal
// stand-in with the parts of its interface this code base uses.
#include <optional>
#include <variant>

namespace kivra {

class Unexpected {
 public:
  explicit Unexpected(Error e) : error_(std::move(e)) {}
  const Error& error() const& { return error_; }
  Error&& error() && { return std::move(error_); }

 private:
  Error error_;
};

template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  Result() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
  // clang-format off
  // The constraint keeps copies and moves of Result itself away from here.
  template <class U = T>
    requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::remove_cvref_t<U>, Unexpected>) &&
             (!std::is_same_v<std::remove_cvref_t<U>, Result>)
  Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}  // NOLINT(bugprone-forwarding-reference-overload)
  // clang-format on
  Result(Unexpected u) : v_(std::in_place_index<1>, std::move(u).error()) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }
  T&& operator*() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }
  template <class U>
  T value_or(U&& d) const& {
    return has_value() ? **this : static_cast<T>(std::forward<U>(d));
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;
  Result() = default;
  Result(Unexpected u) : e_(std::move(u).error()) {}
  bool has_value() const { return !e_; }
  explicit operator bool() const { return has_value(); }
  void operator*() const {}
  void value() const {}
  const Error& error() const& { return *e_; }
  Error&& error() && { return std::move(*e_); }

 private:
  std::optional<Error> e_;
};

}  // namespace kivra
#endif

namespace kivra {

// Status of an operation that returns nothing but may fail.
using Status = Result<void>;

// The error branch of a Result, from a message.
inline Unexpected fail(std::string message) { return Unexpected(Error{std::move(message)}); }
inline Unexpected fail(Error e) { return Unexpected(std::move(e)); }

}  // namespace kivra
