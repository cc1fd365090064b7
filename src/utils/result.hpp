#pragma once
// Error values: operations report failure by returning one, never by unwinding.
#include <string>
#include <utility>
#include <variant>

namespace tavrin::utils {

// The wording of error and log texts is deliberate and must not be "improved": the console and
// its users match them as the Go HTTP stack words them. Among them: `net/http: invalid method
// "X"` and the other request checks (net/request.cpp), `Get "URL": cause` (net/url_rules.cpp),
// "context canceled", "unexpected EOF", "stopped after 10 redirects" and the TLS and dial causes
// (net/target_*.cpp, net/client.cpp, net/redirect_chain.cpp), "listen tcp ADDR: bind: ..." and "context
// deadline exceeded" (http/server.cpp), and the "[Recovery] ... panic recovered:" log block
// (http/router.cpp). Change one only together with the console.
struct Error {
  std::string message;
  bool tooLarge = false;  // the peer sent more than a size cap admits: its fault, not ours
};

// A value or an error.
template <class T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}      // NOLINT: implicit on purpose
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
