#include "net/target_proxy.hpp"

#include <algorithm>
#include <optional>

#include <boost/url/url_view.hpp>

#include "net/redirect_chain.hpp"
#include "net/url_rules.hpp"
#include "text/text.hpp"

namespace tavrin::net {

namespace {

// An IP literal with or without brackets, or nullopt.
std::optional<boost::asio::ip::address> addressOf(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  boost::system::error_code notLiteral;
  auto address = boost::asio::ip::make_address(std::string(host), notLiteral);
  if (notLiteral) return std::nullopt;
  return address;
}

}  // namespace

utils::Result<ProxyEndpoint> parseProxyUrl(std::string_view raw) {
  const auto fault = [&](std::string_view cause) {
    return utils::Error{"proxy URL \"" + redactUrl(raw) + "\": " + std::string(cause)};
  };
  if (raw.find("://") == std::string_view::npos) return fault("not an http://host:port URL");
  auto parsed = parseUrl(raw);
  if (!parsed) return fault(parsed.error().message);
  const auto& url = parsed.value();
  if (url.scheme_id() != boost::urls::scheme::http)
    return fault("scheme \"" + std::string(url.scheme()) + "\" is not supported for targets; use http://");
  if (!url.has_authority() || url.host().empty()) return fault("no host");
  if (!url.has_port() || url.port().empty()) return fault("no port");
  if ((!url.encoded_path().empty() && url.encoded_path() != "/") || url.has_query() || url.has_fragment())
    return fault("a proxy URL holds only user information, host and port");

  ProxyEndpoint endpoint;
  endpoint.host = hostName(boost::urls::url_view(url));
  endpoint.port = url.port_number();
  if (url.has_userinfo()) endpoint.authorization = basicAuthorization(url);
  endpoint.shown = redactUrl(raw);
  return endpoint;
}

utils::Result<std::shared_ptr<const TargetProxy>> TargetProxy::make(const ProxyOptions& options, ProxyLookup finder) {
  const std::string& value = options.target;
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

  for (const auto& entry : options.targetNoProxy) {
    for (std::string_view rest = entry; !rest.empty();) {  // an entry may itself be a comma-separated list
      const auto comma = rest.find(',');
      const auto item = text::trimAsciiSpace(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      if (item.empty()) continue;
      if (item == "*") {
        proxy->bypassAll_ = true;
      } else if (auto address = addressOf(item)) {
        proxy->addresses_.push_back(*address);
      } else if (item.starts_with('.')) {
        proxy->domains_.push_back(text::lowerAscii(text::trimEnd(item.substr(1), ".")));
      } else {
        proxy->names_.push_back(text::lowerAscii(text::trimEnd(item, ".")));
      }
    }
  }
  return std::shared_ptr<const TargetProxy>(std::move(proxy));
}

bool TargetProxy::bypasses(std::string_view host) const {
  if (bypassAll_) return true;
  host = text::trimEnd(host, ".");
  if (std::find(names_.begin(), names_.end(), host) != names_.end()) return true;
  for (const auto& domain : domains_)
    if (host == domain ||
        (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.'))
      return true;
  if (addresses_.empty()) return false;
  const auto address = addressOf(host);
  return address && std::find(addresses_.begin(), addresses_.end(), *address) != addresses_.end();
}

}  // namespace tavrin::net
