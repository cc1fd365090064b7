#include "net/proxy_options.hpp"

#include <algorithm>
#include <iterator>

#include "net/url_rules.hpp"
#include "text/text.hpp"

namespace tavrin::net {

utils::Result<ProxySetting> parseProxySetting(std::string_view value) {
  ProxySetting setting;
  if (value.empty()) return setting;
  if (text::equalsIgnoreCase(value, "direct")) {
    setting.kind = ProxySetting::Kind::Direct;
    return setting;
  }
  if (text::equalsIgnoreCase(value, "system")) {
    setting.kind = ProxySetting::Kind::System;
    return setting;
  }
  const bool pac = text::startsWithIgnoreCase(value, "pac+");
  const std::string_view address = pac ? value.substr(4) : value;
  // Appended rather than "\"" + …: g++ 12 misreads that form as overlapping copies in Release builds.
  std::string shown = "\"";
  shown.append(redactUrl(value)).push_back('"');
  auto url = parseUrl(address);
  if (!url || !url->has_authority() || url->encoded_host().empty())
    return utils::Error{shown + " is neither a proxy URL, pac+URL, direct nor system"};
  const std::string scheme = text::lowerAscii(url->scheme());
  if (pac) {
    if (scheme != "http" && scheme != "https")
      return utils::Error{shown + ": a PAC file needs an http or https address"};
    setting.kind = ProxySetting::Kind::Pac;
  } else {
    static constexpr std::string_view kSchemes[] = {"http", "https", "socks5h", "socks5", "socks4a", "socks4"};
    if (std::find(std::begin(kSchemes), std::end(kSchemes), scheme) == std::end(kSchemes))
      return utils::Error{shown + ": the proxy's scheme must be http, https or socks5h"};
    if (!url->has_port() || url->port().empty()) return utils::Error{shown + ": the proxy's port is missing"};
    setting.kind = ProxySetting::Kind::Proxy;
  }
  setting.url = std::string(address);
  return setting;
}

utils::Result<std::vector<std::string>> parseNoProxyList(std::string_view list) {
  std::vector<std::string> hosts;
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string entry = text::lowerAscii(text::trimAsciiSpace(list.substr(0, comma)));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
    if (entry.empty()) continue;
    const std::string_view name = entry.starts_with('.') ? std::string_view(entry).substr(1) : entry;
    const bool hostName = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    });
    if (!hostName && entry != "*" && !text::isIPLiteral(entry))
      return utils::Error{"\"" + entry + "\" is neither a host name, a .domain nor an IP address"};
    hosts.push_back(std::move(entry));
  }
  return hosts;
}

}  // namespace tavrin::net
