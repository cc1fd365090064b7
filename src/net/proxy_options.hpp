#pragma once
// Where outbound connections find their proxy, as given on the command line or in the settings
// file, and the reading of those values.
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.hpp"

namespace tavrin::net {

struct ProxyOptions {
  // Toward the API server, a value for parseProxySetting. "": the environment (HTTP_PROXY,
  // HTTPS_PROXY, NO_PROXY), else the system's settings, else direct.
  std::string api{};
  // Toward targets, the same values. "": direct; targets never use the environment's proxy.
  std::string target{};
  // Targets that always go direct: host names, ".domain" suffixes and IP literals, in lower case.
  std::vector<std::string> targetNoProxy{};
};

// One proxy value.
struct ProxySetting {
  enum class Kind {
    Unset,   // "": the fallback decides
    Proxy,   // an http://, https:// or socks5h:// URL with its port; `url` holds it, credentials too
    Pac,     // pac+http:// or pac+https://; `url` holds the PAC file's address (without "pac+")
    Direct,  // "direct"
    System,  // "system": the desktop's settings
  };
  Kind kind = Kind::Unset;
  std::string url;
};

// The value's meaning, or an error text that shows no password.
utils::Result<ProxySetting> parseProxySetting(std::string_view value);

// A comma-separated list of hosts, ".domain" suffixes, IP literals (IPv6 with or without
// brackets) and "*" (every host), in lower case; blank entries are skipped. An error names the first bad entry.
utils::Result<std::vector<std::string>> parseNoProxyList(std::string_view list);

}  // namespace tavrin::net
