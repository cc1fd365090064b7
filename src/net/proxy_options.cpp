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
  auto proxy = parseProxyEndpoint(address);
  if (!proxy || proxy->host.empty()) return utils::Error{shown + " is neither a proxy URL, pac+URL, direct nor system"};
  setting.url = std::string(address);
  if (pac) {
    if (proxy->scheme != "http" && proxy->scheme != "https")
      return utils::Error{shown + ": a PAC file needs an http or https address"};
    setting.kind = ProxySetting::Kind::Pac;
  } else {
    static constexpr std::string_view kSchemes[] = {"http", "https", "socks5h", "socks5", "socks4a", "socks4"};
    if (std::find(std::begin(kSchemes), std::end(kSchemes), proxy->scheme) == std::end(kSchemes))
      return utils::Error{shown + ": the proxy's scheme must be http, https or socks5h"};
    if (!proxy->port) return utils::Error{shown + ": the proxy's port is missing"};
    setting.kind = ProxySetting::Kind::Proxy;
    setting.proxy = std::move(proxy.value());
  }
  return setting;
}

}  // namespace tavrin::net
