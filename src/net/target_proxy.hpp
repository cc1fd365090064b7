#pragma once
// The target client's proxy: none (the default), one proxy URL, or a finder that answers for
// each URL (a PAC file, the desktop's settings); hosts on the no-proxy list always go direct.
// Made once at start from the options; every hop of an exchange asks it again.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "net/proxy_options.hpp"
#include "utils/result.hpp"

namespace tavrin::net {

// A proxy that one hop goes through.
struct ProxyEndpoint {
  std::string host;  // a name, or an IP literal without brackets
  std::uint16_t port = 0;
  std::string authorization;  // "Basic …" from the URL's user information, percent-decoded; empty for none
  std::string shown;          // the URL for texts, its password masked
};

// Reads "http://[user:password@]host:port" (a trailing "/" allowed). Other schemes, a missing
// port, a path, query or fragment are refused with the cause.
utils::Result<ProxyEndpoint> parseProxyUrl(std::string_view url);

// The proxy URL for a target URL, "direct://" or empty for none. The finder is made by the
// caller for a "pac+URL" or "system" value; it is awaited on the exchange's loop and must not
// block it (PAC files and WPAD are fetched elsewhere).
using ProxyLookup = std::function<boost::asio::awaitable<std::string>(std::string url)>;

class TargetProxy {
 public:
  // Null for a direct connection ("" or "direct"). A proxy URL is parsed here, once; "pac+…" and
  // "system" need the finder, and fail without one.
  static utils::Result<std::shared_ptr<const TargetProxy>> make(const ProxyOptions& options, ProxyLookup finder = {});

  // Whether the no-proxy list sends host (lower case, without brackets) direct: the same name,
  // a name under a ".domain" entry (the domain itself too), the same address for an IP literal
  // ("::1" is "0:0::1"), or anything for "*".
  bool bypasses(std::string_view host) const;
  // The one proxy for every other host; null when the finder decides.
  const ProxyEndpoint* fixed() const { return finder_ ? nullptr : &fixed_; }
  // Set for "pac+…" and "system": asked for every hop not on the no-proxy list.
  const ProxyLookup& finder() const { return finder_; }

 private:
  ProxyEndpoint fixed_;
  ProxyLookup finder_;
  bool bypassAll_ = false;
  std::vector<std::string> names_;    // exact host names
  std::vector<std::string> domains_;  // ".domain" entries without the dot
  std::vector<boost::asio::ip::address> addresses_;
};

}  // namespace tavrin::net
