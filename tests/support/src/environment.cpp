#include "support/environment.hpp"

#include <stdlib.h>

#include <algorithm>

namespace tavrin::testing {

ScopedEnvironment::ScopedEnvironment(const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    const auto equals = entry.find('=');
    std::string name = entry.substr(0, equals);
    const char* earlier = ::getenv(name.c_str());
    saved_.emplace_back(name, earlier ? std::optional<std::string>(earlier) : std::nullopt);
    if (equals == std::string::npos) {
      ::unsetenv(name.c_str());
    } else {
      ::setenv(name.c_str(), entry.c_str() + equals + 1, 1);
    }
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  // In reverse, so that a name given twice ends with its first saved value.
  std::for_each(saved_.rbegin(), saved_.rend(), [](const auto& entry) {
    const auto& [name, value] = entry;
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  });
}

std::vector<std::string> proxyVariableNames() {
  return {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
          "all_proxy",  "NO_PROXY",   "no_proxy",    "FTP_PROXY",   "ftp_proxy"};
}

}  // namespace tavrin::testing
