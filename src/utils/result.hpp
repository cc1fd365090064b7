#pragma once
// Error values: operations report failure by returning one, never by unwinding.
#include <string>
#include <utility>
#include <variant>

namespace tavrin::utils {

struct Error {
  std::string message;
  bool tooLarge = false;  // the peer sent more than a size cap admits: its fault, not ours
};

// A value or an error.
template <class T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error) : state_(std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace tavrin::utils
