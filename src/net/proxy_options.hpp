#pragma once
// Where outbound connections find their proxy, as given on the command line or in the settings
// file. Each value is one of: "" (the default; see below), a proxy URL
// ("http://[user:password@]host:port", "https://…", "socks5h://…"), "pac+http://…" or
// "pac+https://…" (a PAC file at that address), "direct", or "system" (the desktop's settings).
#include <string>
#include <vector>

namespace tavrin::net {

struct ProxyOptions {
  // Toward the API server. "": the environment (HTTP_PROXY, HTTPS_PROXY, NO_PROXY), else the
  // system's settings, else direct.
  std::string api{};
  // Toward targets. "": direct; targets never use the environment's proxy.
  std::string target{};
  // Targets that always go direct: host names, ".domain" suffixes and IP literals.
  std::vector<std::string> targetNoProxy{};
};

}  // namespace tavrin::net
