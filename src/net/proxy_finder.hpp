#pragma once
// Which proxy an outbound connection uses, and where that choice came from.
//
//   auto setting = net::parseProxySetting("pac+http://wpad.corp/proxy.pac");   // or an error text
//   auto finder = std::make_shared<net::ProxyFinder>(setting.value(), net::ProxyFallback::EnvironmentThenSystem,
//                                                   logger, "API server");
//   if (auto choice = finder->known(url)) ...                // no lookup needed: the common path
//   auto choice = co_await finder->find(url);                // from any loop; never blocks it
//
// The system's settings and PAC files are read through the system (net/system_proxy.hpp), on a
// worker thread, with a 10-second limit; answers are cached per scheme, host and port for 60
// seconds.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <boost/asio/awaitable.hpp>
#include <boost/url/url_view.hpp>

#include "net/no_proxy_list.hpp"
#include "net/proxy_endpoint.hpp"
#include "net/proxy_options.hpp"
#include "utils/logger.hpp"
#include "utils/result.hpp"

namespace tavrin::net {

// What an unset value means.
enum class ProxyFallback {
  Direct,                 // targets: a direct connection
  EnvironmentThenSystem,  // the API server: HTTP(S)_PROXY and NO_PROXY, else the system's settings
};

// A decision for one URL.
struct ProxyChoice {
  std::optional<ProxyEndpoint> proxy;  // the proxy to use; none for a direct connection
  std::string noProxy;                 // hosts that bypass `proxy` (NO_PROXY of the environment), as curl reads it
  std::string source;                  // "settings", "environment", "system" or "PAC at URL"; empty when direct
};

// Safe for use from any thread.
class ProxyFinder {
 public:
  // peer: whom the connections go to, for the log line ("API server", "targets").
  ProxyFinder(ProxySetting setting, ProxyFallback fallback, utils::Logger logger, std::string peer);
  ~ProxyFinder();
  ProxyFinder(const ProxyFinder&) = delete;
  ProxyFinder& operator=(const ProxyFinder&) = delete;

  // The decision when it needs no lookup (given proxy, environment, direct, or cached); nullopt
  // when only find() can tell.
  std::optional<ProxyChoice> known(const boost::urls::url_view& url);

  // The decision for url, looked up from the system off the caller's loop when needed; the
  // coroutine resumes on the caller's executor. An error when the system gave no answer in time
  // or could not be asked; the caller then goes direct.
  boost::asio::awaitable<utils::Result<ProxyChoice>> find(boost::urls::url_view url);

  // Writes the info line naming the proxy and its source the first time that proxy is used.
  void noteUse(const ProxyChoice& choice);

 private:
  struct Cached {
    ProxyChoice choice;
    std::chrono::steady_clock::time_point until;
  };
  // The PAC file's address that lookups give the system; empty for the system's settings.
  std::string pacAddress() const;
  std::optional<ProxyChoice> cached(const std::string& key);
  void remember(const std::string& key, const ProxyChoice& choice);

  ProxySetting setting_;
  ProxyFallback fallback_;
  utils::Logger logger_;
  std::string peer_;
  // HTTP_PROXY, HTTPS_PROXY and NO_PROXY (or their lower-case forms), read when made.
  std::optional<ProxyEndpoint> httpProxy_;
  std::optional<ProxyEndpoint> httpsProxy_;
  std::string noProxy_;
  NoProxyList noProxyList_{NoProxyList::Names::AndBelow};
  bool useEnvironment_ = false;
  bool systemSettings_ = false;  // the system has proxy settings to ask; read when made
  std::mutex mutex_;
  std::unordered_map<std::string, Cached> cache_;  // by "scheme://host:port/"
  std::unordered_set<std::string> announced_;      // proxies (and sources) already named in the log
};

// The finder as the target client asks it: each hop's URL to its proxy, or none for a direct
// connection (also when the lookup failed). Each proxy is named in the log when first used.
std::function<boost::asio::awaitable<std::optional<ProxyEndpoint>>(std::string url)> lookupFor(
    std::shared_ptr<ProxyFinder> finder);

}  // namespace tavrin::net
