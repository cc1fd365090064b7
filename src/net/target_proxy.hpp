#pragma once
// The target client's proxy: none (the default), one proxy URL, or a finder that answers for
// each URL (a PAC file, the desktop's settings); hosts on the no-proxy list always go direct.
// Made once at start from the options; every hop of an exchange asks it again.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "net/no_proxy_list.hpp"
#include "net/proxy_endpoint.hpp"
#include "net/proxy_options.hpp"
#include "utils/result.hpp"

namespace tavrin::net {

// Reads "http://[user:password@]host:port" (a trailing "/" allowed). Other schemes, a missing
// port, a path, query or fragment are refused with the cause.
utils::Result<ProxyEndpoint> parseProxyUrl(std::string_view url);

// Why the target client cannot use proxy, which a finder gave, worded as parseProxyUrl words it;
// empty when it can.
std::string targetProxyFault(const ProxyEndpoint& proxy);

// The proxy for a target URL, none for a direct connection. The finder is made by the caller for
// a "pac+URL" or "system" value; it is awaited on the exchange's loop and must not block it (PAC
// files and WPAD are fetched elsewhere).
using ProxyLookup = std::function<boost::asio::awaitable<std::optional<ProxyEndpoint>>(std::string url)>;

class TargetProxy {
 public:
  // Null for a direct connection ("" or "direct"). A proxy URL is parsed here, once; "pac+…" and
  // "system" need the finder, and fail without one.
  static utils::Result<std::shared_ptr<const TargetProxy>> make(const ProxyOptions& options, ProxyLookup finder = {});

  // Whether the no-proxy list sends host (lower case, without brackets) direct: the same name,
  // a name under a ".domain" entry (the domain itself too), the same address for an IP literal
  // ("::1" is "0:0::1"), or anything for "*".
  bool bypasses(std::string_view host) const { return noProxy_.matches(host); }
  // The one proxy for every other host; null when the finder decides.
  const ProxyEndpoint* fixed() const { return finder_ ? nullptr : &fixed_; }
  // Set for "pac+…" and "system": asked for every hop not on the no-proxy list.
  const ProxyLookup& finder() const { return finder_; }

 private:
  ProxyEndpoint fixed_;
  ProxyLookup finder_;
  NoProxyList noProxy_{NoProxyList::Names::Exact};
};

}  // namespace tavrin::net
