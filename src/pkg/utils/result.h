// Errors as values: an Error carries its text and, optionally, the error it wraps.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace utils {

class Error {
 public:
  // The empty error: "no error".
  Error() = default;
  explicit Error(std::string message)
      : state_(std::make_shared<State>(State{std::move(message), {}})) {}
  // An error whose text already holds the cause's text ("...: %w"), keeping the cause.
  Error(std::string message, Error cause)
      : state_(std::make_shared<State>(State{std::move(message), std::move(cause.state_)})) {}

  // True when an error is present.
  explicit operator bool() const { return state_ != nullptr; }
  bool ok() const { return state_ == nullptr; }

  const std::string& message() const {
    static const std::string kEmpty;
    return state_ ? state_->message : kEmpty;
  }
  // The wrapped cause, or the empty error.
  Error cause() const {
    Error e;
    if (state_) e.state_ = state_->cause;
    return e;
  }

 private:
  struct State {
    std::string message;
    std::shared_ptr<const State> cause;
  };
  std::shared_ptr<const State> state_;
};

// A value or an error.
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }

 private:
  std::optional<T> value_;
  Error error_;
};

}  // namespace utils
