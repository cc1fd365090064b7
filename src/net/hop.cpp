#include "net/hop.hpp"

#include <algorithm>
#include <array>

#include "net/headers.hpp"
#include "net/url_rules.hpp"

namespace tavrin::net {

namespace {

constexpr std::array<std::string_view, 6> kCredentialHeaders = {
    "Authorization", "Www-Authenticate", "Cookie", "Cookie2", "Proxy-Authorization", "Proxy-Authenticate"};
// Framing and routing are the client's own.
constexpr std::array<std::string_view, 4> kClientOwnedHeaders = {"Host", "Content-Length", "Transfer-Encoding",
                                                                 "Trailer"};

template <std::size_t N>
bool isOneOf(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool Hop::forwards(std::string_view name) const {
  return !isOneOf(name, kClientOwnedHeaders) && !(dropCredentials && isOneOf(name, kCredentialHeaders));
}

bool Hop::mayAskGzip() const {
  return method != "HEAD" && !findHeader(headers, "Accept-Encoding") && !findHeader(headers, "Range");
}

utils::Result<Hop> firstHop(Request& request) {
  auto parsed = parseUrl(request.url);
  if (!parsed) return parsed.error();
  Hop hop;
  hop.method = request.method.empty() ? "GET" : request.method;
  hop.url = std::move(parsed.value());
  if (!request.body.empty()) hop.body = std::make_shared<const std::string>(std::move(request.body));
  hop.headers = request.headers;
  hop.askGzip = hop.mayAskGzip();
  return hop;
}

}  // namespace tavrin::net
