#include "net/proxy_endpoint.hpp"

#include "net/basic_auth.hpp"
#include "net/url_rules.hpp"
#include "text/text.hpp"

namespace tavrin::net {

utils::Result<ProxyEndpoint> parseProxyEndpoint(std::string_view raw) {
  auto parsed = parseUrl(raw);
  if (!parsed) return parsed.error();
  boost::urls::url& url = parsed.value();
  ProxyEndpoint proxy;
  proxy.scheme = text::lowerAscii(url.scheme());
  proxy.host = hostName(url);
  if (url.has_port() && !url.port().empty()) proxy.port = url.port_number();
  proxy.credentials = url.has_userinfo();
  if (proxy.credentials) {
    proxy.user = url.user();
    proxy.password = url.password();
    proxy.authorization = basicAuthorization(proxy.user, proxy.password);
  }
  proxy.beyondAuthority =
      (!url.encoded_path().empty() && url.encoded_path() != "/") || url.has_query() || url.has_fragment();
  url.remove_userinfo();
  proxy.address = std::string(url.buffer());
  proxy.shown = redactUrl(raw);
  return proxy;
}

}  // namespace tavrin::net
