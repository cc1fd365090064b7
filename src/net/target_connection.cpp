// Reaching a target: the name lookup, a race between its addresses, and the TLS handshake.
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/failure_words.hpp"
#include "net/socket_connect.hpp"
#include "net/sockets.hpp"
#include "net/target_exchange_impl.hpp"
#include "net/url_rules.hpp"
#include "utils/error_texts.hpp"
#include "utils/use_tuple.hpp"

#include <boost/url/url_view.hpp>

namespace tavrin::net {

using tcp = boost::asio::ip::tcp;

namespace asio = boost::asio;

namespace {

using namespace std::chrono_literals;

using utils::kUseTuple;
// How long an address may stay silent before the next one is tried beside it.
constexpr auto kAttemptDelay = 250ms;
constexpr auto kHandshakeLimit = 10s;

std::string endpointText(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address().to_string();
  const auto port = std::to_string(endpoint.port());
  return endpoint.address().is_v6() ? "[" + address + "]:" + port : address + ":" + port;
}

// Alternates address families, starting with the system's first choice, so that a broken
// family costs one attempt delay at most.
std::vector<tcp::endpoint> interleaveFamilies(const std::vector<tcp::endpoint>& endpoints) {
  std::vector<tcp::endpoint> first, second;
  const bool firstIsV6 = endpoints.front().address().is_v6();
  for (const auto& e : endpoints) (e.address().is_v6() == firstIsV6 ? first : second).push_back(e);
  std::vector<tcp::endpoint> out;
  out.reserve(endpoints.size());
  for (std::size_t i = 0; i < std::max(first.size(), second.size()); ++i) {
    if (i < first.size()) out.push_back(first[i]);
    if (i < second.size()) out.push_back(second[i]);
  }
  return out;
}

// "127.0.0.2,127.0.0.1" or "[::1]": the addresses a resolve override gives.
std::vector<tcp::endpoint> overriddenEndpoints(std::string_view list, std::uint16_t port) {
  std::vector<tcp::endpoint> endpoints;
  while (!list.empty()) {
    auto item = list.substr(0, list.find(','));
    list.remove_prefix(std::min(list.size(), item.size() + 1));
    if (item.starts_with('[') && item.ends_with(']')) item = item.substr(1, item.size() - 2);
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(item, ec);
    if (!ec) endpoints.emplace_back(address, port);
  }
  return endpoints;
}

// The addresses that need no lookup: those of a resolve override, or the IP literal itself;
// nullopt when the name must be looked up.
std::optional<std::vector<tcp::endpoint>> knownEndpoints(const TargetSupport& support, const std::string& host,
                                                         std::uint16_t port) {
  if (const std::string* forced = support.overrideFor(host, port)) return overriddenEndpoints(*forced, port);
  boost::system::error_code notLiteral;
  const auto literal = asio::ip::make_address(host, notLiteral);
  if (notLiteral) return std::nullopt;
  return std::vector<tcp::endpoint>{tcp::endpoint(literal, port)};
}

}  // namespace

// step names the call that failed, so that running out of descriptors reads "socket: too many
// open files", and never like a target that cannot be reached.
std::string dialError(const tcp::endpoint& endpoint, const boost::system::error_code& ec, std::string_view step) {
  return dialFailure(endpointText(endpoint), step, text::lowerFirst(utils::errorMessage(ec)));
}

// Each hop decides its proxy again: a redirect may lead to a host on the no-proxy list, or away
// from one. Over a proxy, an http request goes to it in absolute form and an https one through
// a CONNECT tunnel; TLS, its checks and the client certificate are the target's either way.
asio::awaitable<std::optional<std::string>> TargetExchange::open(const Hop& hop) {
  const std::string host = hostName(boost::urls::url_view(hop.url));
  const bool https = hop.url.scheme_id() == boost::urls::scheme::https;
  const std::uint16_t port = hop.url.has_port() ? hop.url.port_number() : (https ? 443 : 80);

  proxy_ = nullptr;
  if (options_.proxy && !options_.proxy->bypasses(host)) {
    proxy_ = options_.proxy->fixed();
    if (!proxy_)
      if (auto failure = co_await askFinder(hop)) co_return failure;
  }
  const std::string& dialHost = proxy_ ? proxy_->host : host;
  const std::uint16_t dialPort = proxy_ ? *proxy_->port : port;  // a target proxy always has its port
  auto endpoints = knownEndpoints(support_, dialHost, dialPort);
  if (!endpoints) {
    auto found = co_await lookUp(dialHost, dialPort);
    if (!found) co_return viaProxy(found.error().message);
    endpoints = std::move(found.value());
  }
  if (endpoints->empty()) co_return viaProxy(lookupFailure(dialHost));
  if (auto failure = co_await connect(*endpoints, https)) co_return viaProxy(*failure);
  if (proxy_ && https)
    if (auto failure = co_await tunnel(host, port)) co_return failure;
  if (https) co_return co_await handshake(host);
  co_return std::nullopt;
}

asio::awaitable<utils::Result<std::vector<tcp::endpoint>>> TargetExchange::lookUp(const std::string& host,
                                                                                  std::uint16_t port) {
  using Found = std::optional<utils::Result<std::vector<tcp::endpoint>>>;
  auto found = std::make_shared<Found>();
  lookUpHost(support_.executor(), host, port, [found, weak = weak_from_this()](auto result) {
    *found = std::move(result);
    if (auto self = weak.lock()) self->wake_.cancel();
  });
  while (!*found && stopped_ == Stop::None) {
    wake_.expires_at(Clock::time_point::max());
    co_await wake_.async_wait(kUseTuple);
  }
  if (stopped_ != Stop::None) co_return utils::Error{stopCause()};
  if (!found->value()) co_return utils::Error{"dial tcp: " + found->value().error().message};
  co_return std::move(found->value().value());
}

// One address: the connect is started and, over plain HTTP where the system lets a write wait
// for it (socket_connect.hpp), not waited for: the request's write waits for the connection,
// and a refused connection fails that write (see writeRequest). This spares a wait and three
// system calls on every exchange. Several addresses: each starts when the one before it has
// failed or has been silent for kAttemptDelay, and the first to connect wins.
asio::awaitable<std::optional<std::string>> TargetExchange::connect(const std::vector<tcp::endpoint>& endpoints,
                                                                    bool waitForConnection) {
  if (endpoints.size() == 1) {
    peer_ = endpoints.front();
    boost::system::error_code ec;
    openSocket(socket_, peer_.protocol(), ec);
    if (!ec) socket_.non_blocking(true, ec);
    if (ec) co_return dialError(peer_, ec, "socket");
    auto started = co_await connectSocket(socket_, peer_, waitForConnection);
    if (stopped_ != Stop::None) co_return stopCause();
    if (started.error) co_return dialError(peer_, started.error);
    connecting_ = started.underWay;
    co_return std::nullopt;
  }

  struct Race {
    int pending = 0;
    std::optional<std::size_t> winner;
    std::optional<std::size_t> firstFailed;
    boost::system::error_code firstError;
    const char* firstStep = "connect";
  };
  auto race = std::make_shared<Race>();
  const auto order = interleaveFamilies(endpoints);
  auto start = [&](std::size_t i) {
    auto& attempt = *attempts_.emplace_back(std::make_unique<tcp::socket>(support_.executor()));
    boost::system::error_code opened;
    if (openSocket(attempt, order[i].protocol(), opened); opened) {
      if (!race->firstFailed) race->firstFailed = i, race->firstError = opened, race->firstStep = "socket";
      return;
    }
    ++race->pending;
    attempt.async_connect(order[i], [race, i, weak = weak_from_this()](boost::system::error_code ec) {
      --race->pending;
      if (!ec && !race->winner) race->winner = i;
      if (ec && !race->firstFailed) race->firstFailed = i, race->firstError = ec;
      if (auto self = weak.lock()) self->wake_.cancel();
    });
  };

  attempts_.clear();
  std::size_t next = 0;
  start(next++);
  while (!race->winner && stopped_ == Stop::None) {
    if (race->pending == 0) {
      if (next == order.size()) break;
      start(next++);
      continue;
    }
    if (next < order.size())
      wake_.expires_after(kAttemptDelay);
    else
      wake_.expires_at(Clock::time_point::max());
    auto [ec] = co_await wake_.async_wait(kUseTuple);
    if (!ec && next < order.size() && !race->winner) start(next++);
  }
  if (race->winner) {
    socket_ = std::move(*attempts_[*race->winner]);
    peer_ = order[*race->winner];
  }
  for (auto& attempt : attempts_) {
    boost::system::error_code ignored;
    if (attempt->is_open()) attempt->close(ignored);
  }
  attempts_.clear();
  if (stopped_ != Stop::None) co_return stopCause();
  if (!race->winner) co_return dialError(order[race->firstFailed.value_or(0)], race->firstError, race->firstStep);
  co_return std::nullopt;
}

asio::awaitable<std::optional<std::string>> TargetExchange::handshake(const std::string& host) {
  const TrustSettings* trust = support_.trust();
  const bool verify = options_.checkCertificates && !(trust && trust->skipsVerification(host));
  const bool clientCertificate = trust && trust->offersCertificateTo(host);
  tls_ = std::make_unique<asio::ssl::stream<tcp::socket>>(std::move(socket_), support_.tls(verify, clientCertificate));
  SSL* ssl = tls_->native_handle();
  boost::system::error_code notLiteral;
  asio::ip::make_address(host, notLiteral);
  if (notLiteral)  // SNI; the macro form casts in the old style
    SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(host.c_str()));
  if (verify) {
    if (notLiteral)
      SSL_set1_host(ssl, host.c_str());
    else
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  }

  const auto handshakeDeadline = Clock::now() + kHandshakeLimit;
  const bool ownLimit = handshakeDeadline < deadline_;
  if (ownLimit) armTimer(handshakeDeadline);
  inHandshake_ = true;
  auto [ec] = co_await tls_->async_handshake(asio::ssl::stream_base::client, kUseTuple);
  inHandshake_ = false;
  if (stopped_ != Stop::None) co_return stopCause();
  if (ownLimit) armTimer(deadline_);
  if (!ec) co_return std::nullopt;
  if (const long verdict = SSL_get_verify_result(ssl); verify && verdict != X509_V_OK)
    co_return certificateFailure(verdict, host);
  co_return "tls: " + text::lowerFirst(utils::errorMessage(ec));
}

}  // namespace tavrin::net
