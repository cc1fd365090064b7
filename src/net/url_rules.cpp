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
  const auto schemeEnd = raw.find("://");
  if (schemeEnd == std::string_view::npos) return std::string(raw);
  const auto authorityStart = schemeEnd + 3;
  const auto authorityEnd = raw.find_first_of("/?#", authorityStart);
  const auto authority = raw.substr(authorityStart, authorityEnd == std::string_view::npos ? std::string_view::npos
                                                                                          : authorityEnd - authorityStart);
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(raw);
  const auto colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(raw);
  std::string out(raw.substr(0, authorityStart + colon + 1));
  out += "***";
  out += raw.substr(authorityStart + at);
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
