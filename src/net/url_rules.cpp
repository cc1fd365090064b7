#include "net/url_rules.hpp"

#include <cctype>

#include <boost/url/parse.hpp>

namespace tavrin::net {

namespace {

bool needsEscape(unsigned char c) {
  if (c >= 0x80) return true;
  switch (c) {
    case ' ': case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}':
      return true;
    default:
      return false;
  }
}

// Escapes bytes that may not appear in a URL; '%' not followed by two hex digits too.
std::string escapeLoose(std::string_view raw) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    const bool strayPercent = c == '%' && !(i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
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
  if (auto direct = boost::urls::parse_uri_reference(raw)) return boost::urls::url(*direct);
  const std::string escaped = escapeLoose(raw);
  auto parsed = boost::urls::parse_uri_reference(escaped);
  if (!parsed) return utils::Error{"invalid URL: " + parsed.error().message()};
  return boost::urls::url(*parsed);
}

std::string redactUrl(std::string_view raw) {
  constexpr auto npos = std::string_view::npos;
  // The authority follows "scheme://" or a leading "//"; a URL without "//" (such as
  // "user:pass@host/x", read as a scheme "user") is examined from its start.
  std::size_t start = 0;
  if (const auto slashes = raw.find("//"); slashes != npos && slashes == raw.find_first_of("/?#")) start = slashes + 2;
  const auto rest = raw.substr(start);
  const auto authorityEnd = rest.find_first_of("/?#");
  auto at = rest.substr(0, authorityEnd).rfind('@');
  // A password holding '/', '?' or '#' ends the authority early, leaving "user:pa" with a port
  // that is no number. Then everything up to the last '@' is taken as user information.
  if (at == npos && authorityEnd != npos && !plausibleHostPort(rest.substr(0, authorityEnd))) at = rest.rfind('@');
  if (at == npos) return std::string(raw);
  // A password is shown as "***" after its user name; a user part alone may be a token, so it
  // is masked whole.
  const auto colon = rest.substr(0, at).find(':');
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
    for (std::size_t i = 1; i < op.size(); ++i) op[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(op[i])));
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
  for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

}  // namespace tavrin::net
