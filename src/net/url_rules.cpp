#include "net/url_rules.hpp"

#include <algorithm>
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

// Boost.URL 1.81 ends an authority at a colon that no digit follows, so "h:port/x" would become
// host "h" with the path "port/x", and a request would go to the default port. The port is
// therefore checked in the text itself: digits only (or none), at most 65535.
std::string portFault(std::string_view text) {
  const auto start = text.find("//");
  if (start == std::string_view::npos) return {};
  auto authority = text.substr(start + 2);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) authority.remove_prefix(std::min(authority.size(), authority.find(']')));
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos) return {};
  const auto port = authority.substr(colon + 1);
  const bool digits = std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits && port.size() < 6 && (port.empty() || std::stoul(std::string(port)) <= 65535)) return {};
  return "invalid port \":" + std::string(port) + "\" after host";
}

utils::Result<boost::urls::url> checkedUrl(std::string_view text, boost::urls::url_view parsed) {
  if (parsed.has_authority())
    if (auto fault = portFault(text); !fault.empty()) return utils::Error{std::move(fault)};
  return boost::urls::url(parsed);
}

}  // namespace

utils::Result<boost::urls::url> parseUrl(std::string_view raw) {
  for (unsigned char c : raw)
    if (c < 0x20 || c == 0x7f) return utils::Error{"net/url: invalid control character in URL"};
  if (auto direct = boost::urls::parse_uri_reference(raw)) return checkedUrl(raw, *direct);
  const std::string escaped = escapeLoose(raw);
  auto parsed = boost::urls::parse_uri_reference(escaped);
  if (!parsed) return utils::Error{"invalid URL: " + parsed.error().message()};
  return checkedUrl(escaped, *parsed);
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
