/*
 * Serializes one hop into the text of its HTTP/1.1 head, from the request line to the closing
 * blank line, as one string that TargetExchange::writeRequest sends ahead of the body.
 */
#include "net/request_head.hpp"

#include "net/basic_auth.hpp"
#include "net/headers.hpp"
#include "net/proxy_endpoint.hpp"
#include "tavrin/version.hpp"

namespace tavrin::net {

namespace {

void addLine(std::string& head, std::string_view name, std::string_view value) {
  head.append(name).append(": ").append(value).append("\r\n");
}

}  // namespace

std::string requestHead(const Hop& hop, const ProxyEndpoint* forwardProxy) {
  std::string head;
  head.reserve(256);
  head.append(hop.method).append(" ");
  if (forwardProxy) head.append("http://").append(hop.url.encoded_host_and_port());
  // The request target may not be empty: a URL with no path and the query x=1 gives "/?x=1".
  if (hop.url.encoded_path().empty()) head += '/';
  head.append(hop.url.encoded_path());
  if (hop.url.has_query()) head.append("?").append(hop.url.encoded_query());
  head.append(" HTTP/1.1\r\n");
  addLine(head, "Host", hop.url.encoded_host_and_port());

  // A User-Agent given empty is still found here, so no default is added, and the loop then drops
  // it.
  const std::string* userAgent = findHeader(hop.headers, "User-Agent");
  if (!userAgent) addLine(head, "User-Agent", kUserAgent);
  bool hasAuthorization = false;
  const bool ownProxyCredentials = forwardProxy && !forwardProxy->authorization.empty();
  // The comparisons below are case-sensitive and so count on canonical names, as
  // Request::setHeader stores them.
  for (const auto& [name, value] : hop.headers) {
    if (!hop.forwards(name)) continue;
    if (name == "User-Agent" && value.empty()) continue;
    if (ownProxyCredentials && name == "Proxy-Authorization") continue;
    // Reached only by forwarded headers, so a withheld Authorization does not keep the URL's
    // userinfo from being used.
    hasAuthorization |= name == "Authorization";
    addLine(head, name, value);
  }
  if (hop.sendsLength()) addLine(head, "Content-Length", std::to_string(hop.bodyText().size()));
  if (hop.askGzip) addLine(head, "Accept-Encoding", "gzip");
  if (!hasAuthorization && hop.url.has_userinfo()) addLine(head, "Authorization", basicAuthorization(hop.url));
  if (!hop.referer.empty()) addLine(head, "Referer", hop.referer);
  if (ownProxyCredentials) addLine(head, "Proxy-Authorization", forwardProxy->authorization);
  head.append("\r\n");
  return head;
}

}  // namespace tavrin::net
