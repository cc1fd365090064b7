// The proxy decision: the user's value, then (toward the API server) the environment, then the
// system's settings, else direct; lookups cached per scheme, host and port.
#include "net/proxy_finder.hpp"

#include <algorithm>
#include <cstdlib>

#include <boost/asio/append.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/system_proxy.hpp"
#include "net/url_rules.hpp"
#include "platform/stop_signals.hpp"
#include "text/text.hpp"

namespace tavrin::net {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::seconds kLookupLimit{10};
constexpr std::chrono::seconds kCacheTime{60};
// System lookups that may run at once; more wait for a free thread.
constexpr std::size_t kLookupThreads = 2;

asio::thread_pool& lookupThreads() {
  // Made on the first lookup, so that an agent that never needs one starts no thread. Never
  // destroyed: a lookup still running at exit must not hold the exit up.
  static auto* pool = new asio::thread_pool(kLookupThreads);
  return *pool;
}

std::string firstEnv(const char* upper, const char* lower) {
  if (const char* v = std::getenv(upper); v && *v) return v;
  if (const char* v = std::getenv(lower); v && *v) return v;
  return {};
}

// A proxy variable's value; curl takes one without a scheme for an http proxy. A value that is
// no URL names no proxy.
std::optional<ProxyEndpoint> environmentProxy(const std::string& value) {
  if (value.empty()) return std::nullopt;
  const bool schemeless = value.find("://") == std::string::npos;
  auto proxy = parseProxyEndpoint(schemeless ? "http://" + value : value);
  if (!proxy || proxy->host.empty()) return std::nullopt;
  proxy->shown = redactUrl(value);  // as the user wrote it
  return std::move(proxy.value());
}

std::uint16_t portOf(const boost::urls::url_view& url) {
  if (url.has_port()) return url.port_number();
  return url.scheme_id() == boost::urls::scheme::https ? 443 : 80;
}

// The cache's key and what the system is asked: the scheme, host and port alone. Appended piece by
// piece: g++ 12 misreads "[" + … as overlapping copies in Release builds.
std::string originOf(const boost::urls::url_view& url) {
  const bool ipv6 = url.host_type() == boost::urls::host_type::ipv6;
  std::string origin(url.scheme());
  origin.append(ipv6 ? "://[" : "://").append(hostName(url)).append(ipv6 ? "]:" : ":");
  return origin.append(std::to_string(portOf(url))).append("/");
}

}  // namespace

ProxyFinder::ProxyFinder(ProxySetting setting, ProxyFallback fallback, utils::Logger logger, std::string peer)
    : setting_(std::move(setting)), fallback_(fallback), logger_(std::move(logger)), peer_(std::move(peer)) {
  if (setting_.kind == ProxySetting::Kind::Unset && fallback_ == ProxyFallback::EnvironmentThenSystem) {
    const std::string http = firstEnv("HTTP_PROXY", "http_proxy");
    const std::string https = firstEnv("HTTPS_PROXY", "https_proxy");
    useEnvironment_ = !http.empty() || !https.empty();
    httpProxy_ = environmentProxy(http);
    httpsProxy_ = environmentProxy(https);
    noProxy_ = firstEnv("NO_PROXY", "no_proxy");
    noProxyList_.add(noProxy_);
  }
  systemSettings_ = hasSystemProxySettings();
}

ProxyFinder::~ProxyFinder() = default;

std::optional<ProxyChoice> ProxyFinder::known(const boost::urls::url_view& url) {
  switch (setting_.kind) {
    case ProxySetting::Kind::Direct: return ProxyChoice{};
    case ProxySetting::Kind::Proxy: return ProxyChoice{setting_.proxy, "", "settings"};
    case ProxySetting::Kind::Pac: return cached(originOf(url));
    case ProxySetting::Kind::System: return systemSettings_ ? cached(originOf(url)) : ProxyChoice{};
    case ProxySetting::Kind::Unset: break;
  }
  if (fallback_ == ProxyFallback::Direct) return ProxyChoice{};
  if (!useEnvironment_) return systemSettings_ ? cached(originOf(url)) : ProxyChoice{};
  const bool https = url.scheme_id() == boost::urls::scheme::https;
  ProxyChoice choice{https ? httpsProxy_ : httpProxy_, noProxy_, "environment"};
  // curl applies the list itself; here it tells only whether a proxy is used.
  if (!choice.proxy || noProxyList_.matches(hostName(url))) choice.source.clear();
  return choice;
}

std::string ProxyFinder::pacAddress() const {
  return setting_.kind == ProxySetting::Kind::Pac ? setting_.url : std::string();
}

asio::awaitable<utils::Result<ProxyChoice>> ProxyFinder::find(boost::urls::url_view url) {
  if (auto choice = known(url)) co_return std::move(*choice);
  const std::string origin = originOf(url);
  const std::string pac = pacAddress();
  // A named initiation: GCC 12 destroys a lambda's captured temporaries twice when the lambda is
  // made inside a co_await expression.
  auto askOnLookupThread = [&origin, &pac](auto handler) {
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    asio::post(lookupThreads(), [origin, pac, handler = std::move(handler), work = std::move(work)]() mutable {
      // A child that dies before reading its input must not end the agent by SIGPIPE.
      platform::ignoreBrokenPipesOnThisThread();
      auto found = askSystemProxy(origin, pac, kLookupLimit);
      auto executor = work.get_executor();
      asio::post(executor, asio::append(std::move(handler), std::move(found)));
    });
  };
  auto answer = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(utils::Result<std::string>)>(
      askOnLookupThread, asio::use_awaitable);

  ProxyChoice choice;
  if (answer && !answer->empty()) {
    auto proxy = parseProxyEndpoint(answer.value());
    if (proxy)
      choice = {std::move(proxy.value()), "", pac.empty() ? "system" : "PAC at " + redactUrl(pac)};
    else
      answer = proxy.error();
  }
  if (!answer) {
    logger_.warn("could not find the proxy for the " + peer_ + "; connecting directly",
                 {utils::text("url", origin), utils::error(answer.error().message)});
  }
  remember(origin, choice);  // a failure too, so that a hanging PAC file is not asked at every call
  if (!answer) co_return answer.error();
  co_return choice;
}

std::optional<ProxyChoice> ProxyFinder::cached(const std::string& key) {
  const std::lock_guard lock(mutex_);
  auto it = cache_.find(key);
  if (it == cache_.end()) return std::nullopt;
  if (std::chrono::steady_clock::now() >= it->second.until) {
    cache_.erase(it);
    return std::nullopt;
  }
  return it->second.choice;
}

void ProxyFinder::remember(const std::string& key, const ProxyChoice& choice) {
  const std::lock_guard lock(mutex_);
  cache_[key] = Cached{choice, std::chrono::steady_clock::now() + kCacheTime};
}

void ProxyFinder::noteUse(const ProxyChoice& choice) {
  if (!choice.proxy || choice.source.empty()) return;
  const std::string& shown = choice.proxy->shown;
  {
    const std::lock_guard lock(mutex_);
    if (!announced_.insert(shown + "\n" + choice.source).second) return;
  }
  logger_.info("using a proxy for the " + peer_, {utils::text("proxy", shown), utils::text("source", choice.source)});
}

namespace {

asio::awaitable<std::optional<ProxyEndpoint>> proxyForTarget(std::shared_ptr<ProxyFinder> finder, std::string url) {
  auto parsed = parseUrl(url);
  if (!parsed) co_return std::nullopt;
  auto choice = co_await finder->find(parsed.value());
  if (!choice || !choice->proxy) co_return std::nullopt;
  finder->noteUse(choice.value());
  co_return std::move(choice->proxy);
}

}  // namespace

std::function<asio::awaitable<std::optional<ProxyEndpoint>>(std::string url)> lookupFor(
    std::shared_ptr<ProxyFinder> finder) {
  return [finder = std::move(finder)](std::string url) { return proxyForTarget(finder, std::move(url)); };
}

}  // namespace tavrin::net
