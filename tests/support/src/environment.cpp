#include "support/environment.hpp"

#include <stdlib.h>

#include <algorithm>

namespace tavrin::testing {

namespace {

void setValue(const std::string& name, const char* value) {
#ifdef _WIN32
  ::_putenv_s(name.c_str(), value ? value : "");  // an empty value removes the name there
#else
  if (value)
    ::setenv(name.c_str(), value, 1);
  else
    ::unsetenv(name.c_str());
#endif
}

}  // namespace

ScopedEnvironment::ScopedEnvironment(const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    const auto equals = entry.find('=');
    std::string name = entry.substr(0, equals);
    const char* earlier = ::getenv(name.c_str());
    saved_.emplace_back(name, earlier ? std::optional<std::string>(earlier) : std::nullopt);
    setValue(name, equals == std::string::npos ? nullptr : entry.c_str() + equals + 1);
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  // In reverse, so that a name given twice ends with its first saved value.
  std::for_each(saved_.rbegin(), saved_.rend(), [](const auto& entry) {
    const auto& [name, value] = entry;
    setValue(name, value ? value->c_str() : nullptr);
  });
}

std::vector<std::string> proxyVariableNames() {
  return {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
          "all_proxy",  "NO_PROXY",   "no_proxy",    "FTP_PROXY",   "ftp_proxy"};
}

}  // namespace tavrin::testing
