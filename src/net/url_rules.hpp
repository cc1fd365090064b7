#pragma once
// URL parsing and the error texts of outbound exchanges.
#include <cstddef>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>

#include "utils/result.hpp"

namespace tavrin::net {

// Answer heads larger than this fail the exchange, in both clients.
inline constexpr std::size_t kMaxHeadBytes = 10u << 20;
inline constexpr const char* kHeadTooLarge = "server response headers exceeded 10485760 bytes; aborted";

// Parses an absolute URL or a reference, as lenient as browsers and common HTTP clients: bytes
// that are not allowed in a URL (blank, quote, braces, non-ASCII and the like) are
// percent-encoded first, and the authority's last '@' ends the user information. Control
// characters and malformed authorities are refused; the error holds the cause only.
utils::Result<boost::urls::url> parseUrl(std::string_view raw);

// The URL with its user information masked for logs and error texts: "user:***@" for a
// password, "***@" for a user part alone. Broken URLs are masked too, including passwords
// that hold '/', '?' or '#': after "//", everything up to the last '@' is masked, since such a
// password cannot be told from a path holding '@'.
std::string redactUrl(std::string_view raw);

// `Method "URL": cause`, the method with its first letter unchanged and the rest in lower case.
std::string exchangeError(std::string_view method, std::string_view url, std::string_view cause);

// The host name in lower case, without brackets or port.
std::string hostName(const boost::urls::url_view& url);

}  // namespace tavrin::net
