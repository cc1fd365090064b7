#pragma once
// A proxy as its URL names it, read once: what a connection to it needs, and how texts show it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.hpp"

namespace tavrin::net {

struct ProxyEndpoint {
  std::string scheme;  // lower case: "http", "https", "socks5h", …
  std::string host;    // lower case; an IP literal without brackets; empty when the URL names none
  std::optional<std::uint16_t> port;
  bool credentials = false;      // the URL holds user information (an empty one too)
  std::string user;              // percent-decoded
  std::string password;          // percent-decoded
  std::string authorization;     // "Basic …" from user and password; empty without credentials
  bool beyondAuthority = false;  // a path other than "/", a query or a fragment follows the port
  std::string address;           // the URL without its user information
  std::string shown;             // the URL for log lines and error texts, its password masked
};

// Reads a proxy's URL, any scheme; the error holds the URL parser's cause. Callers check what
// they need of the parts.
utils::Result<ProxyEndpoint> parseProxyEndpoint(std::string_view url);

}  // namespace tavrin::net
