// The redirect policy: which answers lead to a next request, what that request keeps of the
// first one, and when the chain stops.
#include "net/redirect_chain.hpp"

#include <boost/url/parse.hpp>

#include "net/headers.hpp"
#include "net/url_rules.hpp"

namespace tavrin::net {

namespace {

constexpr int kMaxRedirects = 10;

bool isDomainOrSubdomain(std::string_view sub, std::string_view parent) {
  if (sub == parent) return true;
  if (sub.find(':') != std::string_view::npos) return false;  // IPv6 literals have no subdomains
  return sub.size() > parent.size() && sub.ends_with(parent) && sub[sub.size() - parent.size() - 1] == '.';
}

// The hop after current toward target, for a redirect with status.
Hop nextHop(const Hop& current, boost::urls::url target, int status, const boost::urls::url& firstUrl) {
  Hop next = current;
  next.url = std::move(target);
  if (status != 307 && status != 308) {
    if (next.method != "GET" && next.method != "HEAD") next.method = "GET";
    next.body.reset();
  }
  next.dropCredentials = current.dropCredentials || !isDomainOrSubdomain(hostName(next.url), hostName(firstUrl));
  next.referer.clear();
  const bool downgrade =
      current.url.scheme_id() == boost::urls::scheme::https && next.url.scheme_id() == boost::urls::scheme::http;
  if (!downgrade && !findHeader(current.headers, "Referer")) {
    boost::urls::url referer = current.url;
    referer.remove_userinfo();
    referer.remove_fragment();
    next.referer = std::string(referer.buffer());
  }
  next.askGzip = next.mayAskGzip();
  return next;
}

}  // namespace

utils::Result<RedirectChain> RedirectChain::start(Request& request) {
  auto first = firstHop(request);
  if (!first) return first.error();
  return RedirectChain(std::move(first.value()));
}

RedirectChain::Next RedirectChain::follow(int status, const Headers& headers) {
  ++sent_;
  const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  const std::string* location = redirect ? findHeader(headers, "Location") : nullptr;
  if (!location || location->empty()) return Final{};

  const auto unparsable = [&](std::string_view cause) {
    return Failure{"failed to parse Location header \"" + *location + "\": " + std::string(cause),
                   std::string(hop_.url.buffer())};
  };
  auto reference = parseUrl(*location);
  if (!reference) return unparsable(reference.error().message);
  boost::urls::url target;
  if (auto resolved = boost::urls::resolve(hop_.url, reference.value(), target); !resolved)
    return unparsable(resolved.error().message());
  if (sent_ >= kMaxRedirects) return Failure{"stopped after 10 redirects", std::string(target.buffer())};

  hop_ = nextHop(hop_, std::move(target), status, firstUrl_);
  return hop_;
}

}  // namespace tavrin::net
