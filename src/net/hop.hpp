#pragma once
// One request of an outbound exchange: the first, or a redirect's follow-up (redirect_chain.hpp).
// Both clients send it: the target client on Beast, the API-server client on curl.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/url/url.hpp>

#include "net/client.hpp"
#include "utils/result.hpp"

namespace tavrin::net {

struct Hop {
  std::string method;  // never empty
  boost::urls::url url;
  // Shared, never copied, by the hops that send it (a 307 or 308 sends it again) and by the
  // transfer that reads it in place; null for none.
  std::shared_ptr<const std::string> body;
  // The first request's headers under canonical names, one value each.
  std::vector<std::pair<std::string, std::string>> headers;
  bool dropCredentials = false;  // a hop left the first request's host
  std::string referer;           // empty: none added
  bool askGzip = false;          // add "Accept-Encoding: gzip" and decode a gzip answer

  std::string_view bodyText() const { return body ? std::string_view(*body) : std::string_view(); }
  // A body, or a method that expects one, goes out with its Content-Length.
  bool sendsLength() const { return !bodyText().empty() || method == "POST" || method == "PUT" || method == "PATCH"; }
  // Whether the caller's header `name` (canonical) goes out on this hop: never the framing and
  // routing headers, which are the client's own, nor credentials once the chain left the first
  // request's host.
  bool forwards(std::string_view name) const;
  // Gzip is asked for unless the method is HEAD or the caller gave Accept-Encoding or Range.
  bool mayAskGzip() const;
};

// The first hop of a request, its body moved out: an empty method becomes GET. Fails with the
// URL's parse error.
utils::Result<Hop> firstHop(Request& request);

}  // namespace tavrin::net
