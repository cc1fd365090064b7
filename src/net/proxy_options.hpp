#pragma once
// Where outbound connections find their proxy, as given on the command line or in the settings
// file, and the reading of those values.
#include <string>
#include <string_view>
#include <vector>

#include "net/proxy_endpoint.hpp"
#include "utils/result.hpp"

namespace tavrin::net {

struct ProxyOptions {
  // Toward the API server, a value for parseProxySetting. "": the environment (HTTP_PROXY,
  // HTTPS_PROXY, NO_PROXY), else the system's settings, else direct.
  std::string api{};
  // Toward targets, the same values. "": direct; targets never use the environment's proxy.
  std::string target{};
  // Targets that always go direct: entries of a NoProxyList (host names, ".domain" suffixes, IP
  // literals, "*"), each possibly a comma-separated list itself.
  std::vector<std::string> targetNoProxy{};
};

// One proxy value.
struct ProxySetting {
  enum class Kind {
    Unset,   // "": the fallback decides
    Proxy,   // an http://, https:// or socks5h:// URL with its port; `url` holds it, credentials too, and `proxy` its
             // parts
    Pac,     // pac+http:// or pac+https://; `url` holds the PAC file's address (without "pac+")
    Direct,  // "direct"
    System,  // "system": the desktop's settings
  };
  Kind kind = Kind::Unset;
  std::string url;
  ProxyEndpoint proxy;  // Kind::Proxy only
};

// The value's meaning, or an error text that shows no password.
utils::Result<ProxySetting> parseProxySetting(std::string_view value);

}  // namespace tavrin::net
