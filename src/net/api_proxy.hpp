#pragma once
// The API-server client's proxy on the wire: curl's proxy options for one transfer, and failure
// texts that name the proxy (never its password).
#include <string>

#include <curl/curl.h>

#include "net/client.hpp"
#include "net/proxy_finder.hpp"

namespace tavrin::net {

// Sets the transfer's proxy: none (curl then reads no variable of its own), or choice.proxy with
// its user name and password for whichever of Negotiate, NTLM, Digest and Basic the proxy
// offers. Without a password, Negotiate uses the user's Kerberos ticket.
void useProxy(CURL* easy, const ProxyChoice& choice);

// The cause of a failed transfer when the proxy is to blame, worded as Go words it where it has
// a wording ("proxyconnect tcp: dial tcp 127.0.0.1:9: connect: connection refused"); empty when
// the failure lies elsewhere. Call before the easy handle is cleaned up.
std::string transferProxyFailure(CURL* easy, CURLcode result, const ProxyEndpoint& proxy);

// The cause when the proxy answered 407 to a request sent through it: the schemes it offered
// (its Proxy-Authenticate headers) could not be satisfied.
std::string proxyAuthenticationFailure(const ProxyEndpoint& proxy, const Headers& headers);

}  // namespace tavrin::net
