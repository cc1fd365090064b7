// The redirect policy: which answers lead to a next request, what that request keeps of the
// first one, and when the chain stops.
#include "net/redirect_chain.hpp"

#include <algorithm>
#include <array>

#include <boost/url/parse.hpp>

#include "net/url_rules.hpp"
#include "text/text.hpp"
#include "utils/header_names.hpp"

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

namespace {

std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  if (const auto rest = in.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool asksGzip(const Hop& hop) {
  return hop.method != "HEAD" && !findHeader(hop.headers, "Accept-Encoding") && !findHeader(hop.headers, "Range");
}

}  // namespace

utils::Result<Hop> firstHop(Request& request) {
  auto parsed = parseUrl(request.url);
  if (!parsed) return parsed.error();
  Hop hop;
  hop.method = request.method.empty() ? "GET" : request.method;
  hop.url = std::move(parsed.value());
  if (!request.body.empty()) hop.body = std::make_shared<const std::string>(std::move(request.body));
  hop.headers = request.headers;
  hop.askGzip = asksGzip(hop);
  return hop;
}

std::string basicAuthorization(const boost::urls::url& url) {
  return "Basic " + base64(std::string(url.user()) + ":" + std::string(url.password()));
}

const std::string* findHeader(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (n == name) return &v;
  return nullptr;
}

const std::string* findHeader(const Headers& headers, std::string_view name) {
  auto it = headers.find(std::string(name));
  return it == headers.end() || it->second.empty() ? nullptr : &it->second.front();
}

namespace {

bool isDomainOrSubdomain(std::string_view sub, std::string_view parent) {
  if (sub == parent) return true;
  if (sub.find(':') != std::string_view::npos) return false;  // IPv6 literals have no subdomains
  return sub.size() > parent.size() && sub.ends_with(parent) && sub[sub.size() - parent.size() - 1] == '.';
}

}  // namespace

RedirectStep followRedirect(const Hop& current, const boost::urls::url& firstUrl, int status, const Headers& headers,
                            int requestsSent) {
  RedirectStep step;
  const bool keepsMethod = status == 307 || status == 308;
  if (!keepsMethod && status != 301 && status != 302 && status != 303) return step;
  const std::string* location = findHeader(headers, "Location");
  if (!location || location->empty()) return step;

  auto reference = parseUrl(*location);
  if (!reference) {
    step.failure = "failed to parse Location header \"" + *location + "\": " + reference.error().message;
    step.failedUrl = std::string(current.url.buffer());
    return step;
  }
  boost::urls::url target;
  if (auto resolved = boost::urls::resolve(current.url, reference.value(), target); !resolved) {
    step.failure = "failed to parse Location header \"" + *location + "\": " + resolved.error().message();
    step.failedUrl = std::string(current.url.buffer());
    return step;
  }
  if (requestsSent >= 10) {
    step.failure = "stopped after 10 redirects";
    step.failedUrl = std::string(target.buffer());
    return step;
  }

  Hop next = current;
  next.url = target;
  if (!keepsMethod) {
    if (next.method != "GET" && next.method != "HEAD") next.method = "GET";
    next.body.reset();
  }
  next.dropCredentials = current.dropCredentials || !isDomainOrSubdomain(hostName(target), hostName(firstUrl));
  next.referer.clear();
  const bool downgrade =
      current.url.scheme_id() == boost::urls::scheme::https && target.scheme_id() == boost::urls::scheme::http;
  if (!downgrade && !findHeader(current.headers, "Referer")) {
    boost::urls::url referer = current.url;
    referer.remove_userinfo();
    referer.remove_fragment();
    next.referer = std::string(referer.buffer());
  }
  next.askGzip = asksGzip(next);
  step.next = std::move(next);
  return step;
}

}  // namespace tavrin::net
