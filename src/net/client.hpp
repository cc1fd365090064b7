#pragma once
// Outbound HTTP: the target client (Beast, a fresh connection per call, on the caller's loop)
// and the API-server client (curl, one multi handle per loop: the Engine).
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "relay_models/atg.hpp"
#include "utils/context.hpp"
#include "utils/result.hpp"

namespace tavrin::net {

// Header names in canonical form to all their values in the order received.
using Headers = relay::atg::MultiHeaderMap;

// An outgoing request made by makeRequest.
struct Request {
  std::string method;  // as given; empty means GET
  std::string url;
  std::string body;                                          // empty: no body
  std::vector<std::pair<std::string, std::string>> headers;  // canonical names, one value each

  // Sets the header under the canonical form of name, replacing any earlier value.
  void setHeader(std::string_view name, std::string value);
};

// Builds a request; fails when the method is not an HTTP token or the URL does not parse.
// Everything else (scheme, host, header names and values) is checked when it is sent.
utils::Result<Request> makeRequest(std::string method, std::string url, std::string body = {});

class Engine;
class ProxyFinder;
class ReplySource;
class TargetProxy;

// An answer whose head has arrived. The body goes on arriving until it is read or the reply is
// dropped; dropping the reply abandons the exchange. A reply must not outlive its Engine.
// Body errors read like exchange errors: `Get "URL": cause`.
class Reply {
 public:
  explicit Reply(std::shared_ptr<ReplySource> source);
  Reply(Reply&&) noexcept;
  Reply& operator=(Reply&&) noexcept;
  ~Reply();

  int status() const;
  const Headers& headers() const;

  // The next part of the body as it arrives; an empty string marks its end.
  boost::asio::awaitable<utils::Result<std::string>> readSome();
  // The rest of the body.
  boost::asio::awaitable<utils::Result<std::string>> readAll();

 private:
  std::shared_ptr<ReplySource> source_;
};

// What a target client does. Filled once at start (agent::Run); each use sets its own limit.
struct TargetOptions {
  std::chrono::milliseconds limit{0};  // the whole exchange, every hop and the body; zero: none
  bool checkCertificates = true;       // the chain and the host name (--insecure-host still exempts)
  // The most body bytes a reply may deliver, zero: no cap; the excess fails the reading with
  // Error::tooLarge set.
  std::uint64_t maxBody = 0;
  // Decides each hop's proxy (a fixed URL, or a finder for PAC and the system's settings); null:
  // every hop goes direct, at no cost.
  std::shared_ptr<const TargetProxy> proxy{};
};

// The per-call client toward a target: HTTP/1.1 only, no shared connection, the options above.
class TargetClient {
 public:
  TargetClient(Engine& engine, TargetOptions options);
  // Sends the request and waits for the head of the final answer, following redirects. Errors
  // read `Get "URL": cause`. The limit covers every hop and the reading of the body.
  boost::asio::awaitable<utils::Result<Reply>> send(Request request, utils::Context ctx);

 private:
  Engine& engine_;
  TargetOptions options_;
};

// The one client toward the API server: HTTP/2 when offered (through a proxy's tunnel too),
// the proxy that a ProxyFinder decides for each hop, pooled connections, verified certificates,
// a 30-second connect limit and no overall limit. Safe for use by many tasks at once.
class ApiClient {
 public:
  // proxies: null for the default, which reads HTTP_PROXY, HTTPS_PROXY and NO_PROXY (or their
  // lower-case forms) now, else asks the system's settings, and logs nothing.
  explicit ApiClient(Engine& engine, std::shared_ptr<ProxyFinder> proxies = nullptr);
  // limit: for the whole exchange (zero: none), as a result post has; a stream has none.
  boost::asio::awaitable<utils::Result<Reply>> send(
      Request request, utils::Context ctx, std::chrono::milliseconds limit = std::chrono::milliseconds::zero());

 private:
  Engine& engine_;
  std::shared_ptr<ProxyFinder> proxies_;
};

}  // namespace tavrin::net
