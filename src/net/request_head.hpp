#pragma once
// The HTTP/1.1 head that the target client writes for one hop.
#include <string>

#include "net/hop.hpp"

namespace tavrin::net {

struct ProxyEndpoint;

// Request line, Host from the URL, our User-Agent unless the caller gave one (none when given
// empty), the caller's headers less framing and (after leaving the first host) credentials,
// the body's exact length when one is sent, and the headers the client adds itself. Toward a
// forward proxy (http targets only): the absolute form, and the proxy's own credentials in place
// of any Proxy-Authorization the caller gave.
std::string requestHead(const Hop& hop, const ProxyEndpoint* forwardProxy = nullptr);

}  // namespace tavrin::net
