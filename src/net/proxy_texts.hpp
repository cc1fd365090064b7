#pragma once
// The texts of proxy failures, the same toward the API server and toward targets.
#include <string>
#include <string_view>
#include <vector>

#include "net/proxy_endpoint.hpp"

namespace tavrin::net {

// "proxy authentication required (offered: NTLM, Negotiate)": the schemes of the proxy's
// Proxy-Authenticate values in the order offered, each once; without "(offered: …)" when the
// proxy named none.
std::string proxyAuthRequired(const std::vector<std::string>& proxyAuthenticate);

// The proxy's own connection failed: "proxyconnect tcp: dial tcp 127.0.0.1:9: connect:
// connection refused".
std::string proxyConnectFailure(std::string_view dialCause);

// A failure at the proxy, once it was reached: "proxy http://user:***@host:3128: cause", the
// proxy's password masked.
std::string failureAtProxy(const ProxyEndpoint& proxy, std::string_view cause);

}  // namespace tavrin::net
