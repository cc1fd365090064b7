#include "proxy_lists.hpp"

#include <optional>
#include <utility>

#include "text/text.hpp"

namespace tavrin::net {

namespace {

constexpr std::string_view kSeparators = ";, \t\r\n";
constexpr auto npos = std::string_view::npos;

// Calls visit with each entry of a list until it returns true; whether one did.
template <class Visit>
bool anyEntry(std::string_view list, Visit visit) {
  for (auto start = list.find_first_not_of(kSeparators); start != npos; start = list.find_first_not_of(kSeparators)) {
    list.remove_prefix(start);
    const auto end = list.find_first_of(kSeparators);
    if (visit(list.substr(0, end))) return true;
    list = end == npos ? std::string_view() : list.substr(end);
  }
  return false;
}

// A proxy address of the list in curl's form, "" for one curl cannot use. Without a scheme it
// names an HTTP proxy, or a SOCKS one (version 4, as Windows speaks it) for the socks entry.
std::string curlForm(std::string_view address, bool socks) {
  if (address.empty()) return {};
  const auto separator = address.find("://");
  if (separator == npos) return (socks ? "socks4a://" : "http://") + std::string(address);
  static constexpr std::pair<std::string_view, std::string_view> kSchemes[] = {
      {"http", "http://"},      {"https", "https://"},     {"socks", "socks4a://"},
      {"socks4", "socks4a://"}, {"socks4a", "socks4a://"}, {"socks5", "socks5h://"}};
  const auto scheme = address.substr(0, separator);
  const auto rest = address.substr(separator + 3);
  if (rest.empty()) return {};
  for (const auto& [name, curlScheme] : kSchemes)
    if (text::equalsIgnoreCase(scheme, name)) return std::string(curlScheme).append(rest);
  return {};
}

// Whether text matches pattern, ignoring ASCII case; '*' matches any run of characters.
bool wildcardMatch(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && text::toLowerAscii(pattern[p]) == text::toLowerAscii(text[t])) {
      ++p;
      ++t;
    } else if (star != npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool entryNames(std::string_view entry, std::string_view scheme, std::string_view host, std::uint16_t port) {
  if (text::equalsIgnoreCase(entry, "<local>")) return host.find('.') == npos && host.find(':') == npos;
  if (const auto separator = entry.find("://"); separator != npos) {
    if (!text::equalsIgnoreCase(entry.substr(0, separator), scheme)) return false;
    entry.remove_prefix(separator + 3);
  }
  // A port follows the last colon, unless that colon is part of an IPv6 address.
  const bool bracketed = entry.starts_with('[');
  const auto colon = entry.rfind(':');
  std::optional<std::string_view> portPattern;
  if (colon != npos && (bracketed ? colon > 0 && entry[colon - 1] == ']' : entry.find(':') == colon)) {
    portPattern = entry.substr(colon + 1);
    entry = entry.substr(0, colon);
  }
  if (bracketed && entry.size() >= 2 && entry.ends_with(']')) entry = entry.substr(1, entry.size() - 2);
  if (portPattern && !wildcardMatch(*portPattern, std::to_string(port))) return false;
  return wildcardMatch(entry, host);
}

// The names and addresses of this machine that Windows sends past the proxy unless the list says
// "<-loopback>": localhost, loopback, 127.0.0.1 and ::1 (not the rest of 127.0.0.0/8).
bool loopback(std::string_view host) {
  return text::equalsIgnoreCase(host, "localhost") || text::equalsIgnoreCase(host, "loopback") || host == "127.0.0.1" ||
         host == "::1";
}

}  // namespace

std::string proxyForScheme(std::string_view list, std::string_view scheme) {
  std::string own, common, socks;
  anyEntry(list, [&](std::string_view entry) {
    const auto equals = entry.find('=');
    if (equals == npos) {
      if (common.empty()) common = curlForm(entry, false);
    } else if (own.empty() && text::equalsIgnoreCase(entry.substr(0, equals), scheme)) {
      own = curlForm(entry.substr(equals + 1), false);
    } else if (socks.empty() && text::equalsIgnoreCase(entry.substr(0, equals), "socks")) {
      socks = curlForm(entry.substr(equals + 1), true);
    }
    return false;
  });
  if (!own.empty()) return own;
  return common.empty() ? socks : common;
}

bool bypassesProxy(std::string_view list, std::string_view scheme, std::string_view host, std::uint16_t port) {
  if (loopback(host) && !anyEntry(list, [](std::string_view entry) { return entry == "<-loopback>"; })) return true;
  return anyEntry(list, [&](std::string_view entry) { return entryNames(entry, scheme, host, port); });
}

}  // namespace tavrin::net
