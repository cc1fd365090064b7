#include "http/cors.hpp"

#include <algorithm>

#include "text/text.hpp"
#include "utils/header_names.hpp"

namespace tavrin::http {
namespace {

// Replaces every header named in the set by the set's lines, in the set's order.
void applySet(Exchange& exchange, const HeaderList& set) {
  for (const auto& entry : set) exchange.removeHeader(entry.first);
  for (const auto& [name, value] : set) exchange.addHeader(name, value);
}

}  // namespace

std::string originOf(std::string_view uri) {
  const auto schemeEnd = uri.find("://");
  if (schemeEnd == std::string_view::npos) return text::lowerAscii(uri);
  std::string_view authority = uri.substr(schemeEnd + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return text::lowerAscii(uri.substr(0, schemeEnd + 3)) + text::lowerAscii(authority);
}

std::string normalizedList(const std::vector<std::string>& entries, ListKind kind) {
  std::vector<std::string> seen;
  for (const auto& entry : entries) {
    std::string value = text::lowerAscii(text::trimAsciiSpace(entry));
    if (std::find(seen.begin(), seen.end(), value) == seen.end()) seen.push_back(std::move(value));
  }
  std::string out;
  for (const auto& value : seen) {
    if (!out.empty()) out.push_back(',');
    out.append(kind == ListKind::Methods ? text::upperAscii(value) : utils::canonicalHeaderName(value));
  }
  return out;
}

CorsFilter::CorsFilter(const CorsPolicy& policy) : origin_(originOf(policy.consoleURI)) {
  if (policy.allowCredentials) normal_.emplace_back("Access-Control-Allow-Credentials", "true");
  if (!policy.exposeHeaders.empty())
    normal_.emplace_back("Access-Control-Expose-Headers", normalizedList(policy.exposeHeaders, ListKind::HeaderNames));
  normal_.emplace_back("Vary", "Origin");

  if (policy.allowCredentials) preflight_.emplace_back("Access-Control-Allow-Credentials", "true");
  if (!policy.allowMethods.empty())
    preflight_.emplace_back("Access-Control-Allow-Methods", normalizedList(policy.allowMethods, ListKind::Methods));
  if (!policy.allowHeaders.empty())
    preflight_.emplace_back("Access-Control-Allow-Headers", normalizedList(policy.allowHeaders, ListKind::HeaderNames));
  if (policy.maxAge.count() > 0)
    preflight_.emplace_back("Access-Control-Max-Age", std::to_string(policy.maxAge.count()));
  if (policy.allowPrivateNetwork) preflight_.emplace_back("Access-Control-Allow-Private-Network", "true");
  preflight_.emplace_back("Vary", "Origin");
  preflight_.emplace_back("Vary", "Access-Control-Request-Method");
  preflight_.emplace_back("Vary", "Access-Control-Request-Headers");
}

bool CorsFilter::apply(Exchange& exchange) const {
  const std::string_view origin = exchange.header("Origin");
  if (origin.empty()) return true;
  const std::string_view host = exchange.header("Host");
  for (std::string_view scheme : {"http://", "https://"})
    if (origin.size() == scheme.size() + host.size() && origin.starts_with(scheme) && origin.ends_with(host))
      return true;
  if (origin != origin_) {
    exchange.commit(403);
    return false;
  }
  if (exchange.request().method == "OPTIONS") {
    applySet(exchange, preflight_);
    exchange.setHeader("Access-Control-Allow-Origin", std::string(origin));
    exchange.commit(204);
    return false;
  }
  applySet(exchange, normal_);
  exchange.setHeader("Access-Control-Allow-Origin", std::string(origin));
  return true;
}

}  // namespace tavrin::http
