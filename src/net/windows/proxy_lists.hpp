// The two lists of Windows' Internet settings, read as WinHTTP gives them: the proxy list
// ("host:port", or per scheme "http=host:port;https=host:port;socks=host:port") and the list of
// hosts that bypass it ("*.corp.example;10.*;<local>").
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin::net {

// The proxy that the list names for a URL of scheme, in curl's form ("http://host:port",
// "socks4a://host:port"), or "" for a direct connection: the scheme's own entry, else the first
// usable entry for every scheme, else the socks entry. Entries are separated by ';', ',' or
// whitespace.
std::string proxyForScheme(std::string_view list, std::string_view scheme);

// Whether the bypass list names the host: entries separated by ';', ',' or whitespace, each a host
// pattern with '*' wildcards, optionally after "scheme://" and before ":port"; "<local>" names
// every host without a dot. localhost and the loopback addresses are named unless the list holds
// "<-loopback>", as on Windows.
bool bypassesProxy(std::string_view list, std::string_view scheme, std::string_view host, std::uint16_t port);

}  // namespace tavrin::net
