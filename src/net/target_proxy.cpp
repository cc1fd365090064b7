/*
 * Turns the target proxy option into a TargetProxy, or into an error. make has three outcomes: a
 * null pointer for a direct connection, an object that holds the caller's finder, or one that
 * holds the endpoint parseProxyUrl read. That endpoint and the ones a finder gives later go
 * through the same check, unusableBecause, so both are refused in the same words.
 */
#include "net/target_proxy.hpp"

#include "net/url_rules.hpp"
#include "text/text.hpp"

namespace tavrin::net {

namespace {

// Why the target client cannot use proxy; empty when it can.
std::string unusableBecause(const ProxyEndpoint& proxy) {
  // The first cause found is the one reported: an https proxy without a port is refused for its
  // scheme.
  if (proxy.scheme != "http") {
    const auto written = std::string_view(proxy.shown).substr(0, proxy.shown.find(':'));  // the scheme's case kept
    return "scheme \"" + std::string(written) + "\" is not supported for targets; use http://";
  }
  if (proxy.host.empty()) return "no host";
  if (!proxy.port) return "no port";
  if (proxy.beyondAuthority) return "a proxy URL holds only user information, host and port";
  return {};
}

utils::Error fault(std::string_view shown, std::string_view cause) {
  return utils::Error{"proxy URL \"" + std::string(shown) + "\": " + std::string(cause)};
}

}  // namespace

utils::Result<ProxyEndpoint> parseProxyUrl(std::string_view raw) {
  // A bare "proxy:3128" stops here, before parseProxyEndpoint sees it.
  if (raw.find("://") == std::string_view::npos) return fault(redactUrl(raw), "not an http://host:port URL");
  auto proxy = parseProxyEndpoint(raw);
  if (!proxy) return fault(redactUrl(raw), proxy.error().message);
  if (auto cause = unusableBecause(proxy.value()); !cause.empty()) return fault(proxy->shown, cause);
  return proxy;
}

std::string targetProxyFault(const ProxyEndpoint& proxy) {
  const auto cause = unusableBecause(proxy);
  return cause.empty() ? cause : fault(proxy.shown, cause).message;
}

utils::Result<std::shared_ptr<const TargetProxy>> TargetProxy::make(const ProxyOptions& options, ProxyLookup finder) {
  const std::string& value = options.target;
  // The null pointer stands for "direct", so the caller must test it before asking for bypasses,
  // fixed or finder.
  if (value.empty() || text::equalsIgnoreCase(value, "direct")) return std::shared_ptr<const TargetProxy>();

  auto proxy = std::make_shared<TargetProxy>();
  if (text::startsWithIgnoreCase(value, "pac+") || text::equalsIgnoreCase(value, "system")) {
    if (!finder) return utils::Error{"target proxy \"" + redactUrl(value) + "\": no proxy finder in this program"};
    proxy->finder_ = std::move(finder);
  } else {
    auto endpoint = parseProxyUrl(value);
    if (!endpoint) return utils::Error{"target proxy: " + endpoint.error().message};
    proxy->fixed_ = std::move(endpoint.value());
  }
  // The list is filled while the object is still mutable; it is handed out as const.
  for (const auto& entry : options.targetNoProxy) proxy->noProxy_.add(entry);
  return std::shared_ptr<const TargetProxy>(std::move(proxy));
}

}  // namespace tavrin::net
