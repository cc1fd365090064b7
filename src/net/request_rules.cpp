// Building an outgoing request (client.hpp) and the checks made before anything is sent.
#include "net/request_rules.hpp"

#include "net/url_rules.hpp"
#include "text/text.hpp"
#include "utils/header_names.hpp"

namespace tavrin::net {

// Compares canonical names, so setting a header again replaces its value in place and keeps its
// position.
void Request::setHeader(std::string_view name, std::string value) {
  auto canonical = utils::canonicalHeaderName(name);
  for (auto& [n, v] : headers)
    if (n == canonical) {
      v = std::move(value);
      return;
    }
  headers.emplace_back(std::move(canonical), std::move(value));
}

utils::Result<Request> makeRequest(std::string method, std::string url, std::string body) {
  if (!method.empty() && !utils::isToken(method)) return utils::Error{"net/http: invalid method \"" + method + "\""};
  // Parsed only as a check: the Request keeps the URL text as given, while the error quotes it
  // redacted.
  if (auto parsed = parseUrl(url); !parsed)
    return utils::Error{"parse \"" + redactUrl(url) + "\": " + parsed.error().message};
  return Request{std::move(method), std::move(url), std::move(body), {}};
}

// TargetExchange::send asks this before taking a slot and again for each redirected hop, since a
// redirect can change scheme and host.
std::string sendRefusal(const boost::urls::url& url, const Request& request) {
  const std::string scheme = text::lowerAscii(url.scheme());
  if (scheme != "http" && scheme != "https") return "unsupported protocol scheme \"" + scheme + "\"";
  if (!url.has_authority() || url.host().empty()) return "http: no Host in request URL";
  for (const auto& [name, value] : request.headers) {
    if (!utils::isToken(name)) return "net/http: invalid header field name \"" + name + "\"";
    // CR and LF must not pass, as requestHead writes values unescaped and they would end the line
    // early. Unsigned matters: as a negative char, a UTF-8 byte such as 0xC3 would fall below 0x20
    // and be refused.
    for (unsigned char c : value)
      if ((c < 0x20 && c != '\t') || c == 0x7f) return "net/http: invalid header field value for \"" + name + "\"";
  }
  return {};
}

}  // namespace tavrin::net
