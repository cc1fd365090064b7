#pragma once
// Sets environment variables for as long as it lives, then puts back what was there.
//
//   ScopedEnvironment env(realm.clientEnvironment());     // {"KRB5_CONFIG=/tmp/...", ...}
//   ScopedEnvironment clean({"HTTP_PROXY", "http_proxy"});  // a bare name unsets the variable
//
// setenv() is not safe while other threads read the environment: make it before starting the
// servers and clients of a test, and let it end after they stopped.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::testing {

class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::vector<std::string>& entries);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;  // name, earlier value
};

// Every spelling of the proxy variables that curl and libproxy read, for ScopedEnvironment.
std::vector<std::string> proxyVariableNames();

}  // namespace tavrin::testing
