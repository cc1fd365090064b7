#include "net/url_rules.hpp"

#include <algorithm>
#include <optional>

#include <boost/url/parse.hpp>

#include "text/text.hpp"

namespace tavrin::net {

namespace {

bool needsEscape(unsigned char c) {
  if (c >= 0x80) return true;
  constexpr std::string_view kUnsafe = " \"<>\\^`{|}";
  return kUnsafe.find(static_cast<char>(c)) != std::string_view::npos;
}

// Escapes bytes that may not appear in a URL; '%' not followed by two hex digits too.
std::string escapeLoose(std::string_view raw) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    const bool strayPercent =
        c == '%' && !(i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
                      std::isxdigit(static_cast<unsigned char>(raw[i + 2])));
    if (needsEscape(c) || strayPercent) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Where the authority begins: after "scheme://" or a leading "//"; npos when there is none.
std::size_t authorityStart(std::string_view raw) {
  const auto slashes = raw.find("//");
  return slashes != std::string_view::npos && slashes == raw.find_first_of("/?#") ? slashes + 2
                                                                                  : std::string_view::npos;
}

// Boost.URL 1.81 ends an authority at a colon that no digit follows, so "h:port/x" would become
// host "h" with the path "port/x", and a request would go to the default port. The port is
// therefore checked in the text itself: digits only (or none), at most 65535.
std::string portFault(std::string_view text) {
  const auto start = authorityStart(text);
  if (start == std::string_view::npos) return {};
  auto authority = text.substr(start);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) authority.remove_prefix(std::min(authority.size(), authority.find(']')));
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos) return {};
  const auto port = authority.substr(colon + 1);
  const bool digits = std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits && port.size() < 6 && (port.empty() || std::stoul(std::string(port)) <= 65535)) return {};
  // With an '@' further on, the "port" may be the start of a password that holds '/', '?' or
  // '#' ("user:S3CRET#PW@host"): it is masked like one.
  const auto portEnd = static_cast<std::size_t>(port.data() + port.size() - text.data());
  const bool mayBePassword = text.find('@', portEnd) != std::string_view::npos;
  return "invalid port \":" + (mayBePassword ? std::string("***") : std::string(port)) + "\" after host";
}

utils::Result<boost::urls::url> checkedUrl(std::string_view text, boost::urls::url_view parsed) {
  if (parsed.has_authority())
    if (auto fault = portFault(text); !fault.empty()) return utils::Error{std::move(fault)};
  return boost::urls::url(parsed);
}

// Browsers and common HTTP clients end the user information at the authority's last '@'
// ("a:p@ss@host" has the password "p@ss"), while the URL parser ends it at the first and would
// send the request, with part of the password, to "ss". The URL with every earlier '@' of the
// authority escaped, or nullopt when it has at most one.
std::optional<std::string> escapeInnerAts(std::string_view raw) {
  const auto start = authorityStart(raw);
  if (start == std::string_view::npos) return std::nullopt;
  const auto end = std::min(raw.find_first_of("/?#", start), raw.size());
  const auto last = raw.substr(0, end).rfind('@');
  if (last == std::string_view::npos || last < start ||
      raw.substr(start, last - start).find('@') == std::string_view::npos)
    return std::nullopt;
  std::string out(raw.substr(0, start));
  for (auto i = start; i < last; ++i) {
    if (raw[i] == '@')
      out += "%40";
    else
      out += raw[i];
  }
  out += raw.substr(last);
  return out;
}

// False for "user:pa" and the like: a host followed by a port that is not a number.
bool plausibleHostPort(std::string_view authority) {
  std::size_t hostEnd = 0;
  if (authority.starts_with('[')) hostEnd = authority.find(']');
  if (hostEnd == std::string_view::npos) return false;
  const auto colon = authority.find(':', hostEnd);
  return colon == std::string_view::npos ||
         authority.find_first_not_of("0123456789", colon + 1) == std::string_view::npos;
}

}  // namespace

utils::Result<boost::urls::url> parseUrl(std::string_view raw) {
  for (unsigned char c : raw)
    if (c < 0x20 || c == 0x7f) return utils::Error{"net/url: invalid control character in URL"};
  const auto singleAt = escapeInnerAts(raw);
  if (singleAt) raw = *singleAt;
  if (auto direct = boost::urls::parse_uri_reference(raw)) return checkedUrl(raw, *direct);
  const std::string escaped = escapeLoose(raw);
  auto parsed = boost::urls::parse_uri_reference(escaped);
  if (!parsed) return utils::Error{"invalid URL: " + parsed.error().message()};
  return checkedUrl(escaped, *parsed);
}

std::string redactUrl(std::string_view raw) {
  constexpr auto npos = std::string_view::npos;
  // A URL without "//" (such as "user:pass@host/x", read as a scheme "user") is examined from
  // its start.
  const auto found = authorityStart(raw);
  const auto start = found == npos ? 0 : found;
  const auto rest = raw.substr(start);
  const auto authorityEnd = rest.find_first_of("/?#");
  auto at = rest.substr(0, authorityEnd).rfind('@');
  // A password holding '/', '?' or '#' ends the authority early ("user:S3CRET#PW@host",
  // "user:123/x@host"), and from the text alone it cannot be told from a path, query or
  // fragment holding '@'. So after "//", everything up to the last '@' is taken as user
  // information; without "//", only when what precedes the first '/' is no host and port.
  if (at == npos && authorityEnd != npos && (found != npos || !plausibleHostPort(rest.substr(0, authorityEnd))))
    at = rest.rfind('@');
  if (at == npos) return std::string(raw);
  // A password is shown as "***" after its user name; a user part alone may be a token, so it
  // is masked whole, and so is a user name that holds '@', '/', '?', '#' or '[' (where the user
  // part ends is then unsure).
  auto colon = rest.substr(0, at).find(':');
  if (colon != npos && rest.substr(0, colon).find_first_of("@/?#[") != npos) colon = npos;
  std::string out(raw.substr(0, start));
  if (colon != npos) out += rest.substr(0, colon + 1);
  out += "***";
  out += rest.substr(at);
  return out;
}

std::string exchangeError(std::string_view method, std::string_view url, std::string_view cause) {
  std::string op;
  if (method.empty()) {
    op = "Get";
  } else {
    op = method;
    for (std::size_t i = 1; i < op.size(); ++i) op[i] = text::toLowerAscii(op[i]);
  }
  std::string out = op;
  out += " \"";
  out += redactUrl(url);
  out += "\": ";
  out += cause;
  return out;
}

std::string hostName(const boost::urls::url_view& url) {
  std::string host = url.host_type() == boost::urls::host_type::ipv6 ? std::string(url.encoded_host_address())
                                                                     : std::string(url.host());
  return text::lowerAscii(host);
}

}  // namespace tavrin::net
