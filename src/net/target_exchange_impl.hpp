#pragma once
// The state of one target call. Included by the target client's own sources only.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "net/answer_parser.hpp"
#include "net/gunzip.hpp"
#include "net/redirect_chain.hpp"
#include "net/reply_source.hpp"
#include "net/slots.hpp"
#include "net/target_exchange.hpp"
#include "net/target_proxy.hpp"
#include "net/target_support.hpp"
#include "text/text.hpp"

namespace tavrin::net {

// Lifetime: owned by shared pointers (the sending coroutine, then the Reply). Timers and
// cancellation callbacks hold weak pointers only, so dropping the Reply ends the call at once.
// Each coroutine called from outside (send, readSome, readAll) first takes
// `self = shared_from_this()` and keeps it until it returns; the coroutines they await (open,
// lookUp, connect, handshake, writeRequest, readHead, readBodyPart) borrow `this` from them.
class TargetExchange final : public ReplySource, public std::enable_shared_from_this<TargetExchange> {
 public:
  using Clock = std::chrono::steady_clock;

  TargetExchange(TargetSupport& support, std::string method, TargetOptions options);
  ~TargetExchange() override;
  TargetExchange(const TargetExchange&) = delete;
  TargetExchange& operator=(const TargetExchange&) = delete;

  boost::asio::awaitable<utils::Result<Reply>> send(Request request, utils::Context ctx);
  int status() const override { return status_; }
  const Headers& headers() const override { return headers_; }
  boost::asio::awaitable<utils::Result<std::string>> readSome() override;
  boost::asio::awaitable<utils::Result<std::string>> readAll() override;

 private:
  enum class Stop { None, Timeout, HandshakeTimeout, Canceled };

  // Connecting (target_connection.cpp).
  boost::asio::awaitable<std::optional<std::string>> open(const Hop& hop);
  boost::asio::awaitable<utils::Result<std::vector<boost::asio::ip::tcp::endpoint>>> lookUp(const std::string& host,
                                                                                            std::uint16_t port);
  boost::asio::awaitable<std::optional<std::string>> connect(
      const std::vector<boost::asio::ip::tcp::endpoint>& endpoints, bool waitForConnection);
  boost::asio::awaitable<std::optional<std::string>> handshake(const std::string& host);

  // The hop's proxy (target_tunnel.cpp): the finder's answer, the CONNECT tunnel toward an https
  // target, and the proxy's refusal of an http request.
  boost::asio::awaitable<std::optional<std::string>> askFinder(const Hop& hop);
  boost::asio::awaitable<std::optional<std::string>> tunnel(const std::string& host, std::uint16_t port);
  std::optional<std::string> forwardRefusal() const;
  // A failure to reach the hop's proxy reads "proxyconnect tcp: …"; stop causes stay as they are.
  std::string viaProxy(std::string cause) const;

  // The exchange itself (target_exchange.cpp).
  boost::asio::awaitable<std::optional<std::string>> writeRequest(const Hop& hop);
  boost::asio::awaitable<std::optional<std::string>> readHead(const Hop& hop);
  boost::asio::awaitable<std::optional<std::string>> readBodyPart(std::string& into);
  // The next part of the body as it came (still encoded); empty at its end.
  boost::asio::awaitable<utils::Result<std::string>> readRawPart();
  void bodyEnded();

  // Ends every operation in flight; later ones fail with the stop's cause.
  void stop(Stop why);
  void closeConnection();
  void armTimer(Clock::time_point when);
  // Why an operation failed: the stop's cause when one came, otherwise the error's own text.
  std::string cause(const boost::system::error_code& ec, std::string_view operation) const;
  std::string stopCause() const;
  utils::Error failed(std::string_view cause) const;
  // Ends the exchange for a body over the cap.
  utils::Error overCap();

  // Calls f with the connection's stream, TLS or plain.
  template <class F>
  auto withStream(F&& f) {
    return tls_ ? f(*tls_) : f(socket_);
  }

  TargetSupport& support_;
  std::string method_;  // of the first request, for error texts
  std::string url_;     // of the current request
  TargetOptions options_;
  Clock::time_point deadline_ = Clock::time_point::max();
  boost::asio::steady_timer timer_;
  unsigned timerGeneration_ = 0;
  boost::asio::steady_timer wake_;  // lookups and connection races sleep on it
  Stop stopped_ = Stop::None;
  bool inHandshake_ = false;
  bool headDone_ = false;
  bool bodyDone_ = false;
  std::uint64_t delivered_ = 0;  // body bytes handed out by readSome
  Slots::Slot slot_;
  utils::Context::Registration cancelRegistration_;

  const ProxyEndpoint* proxy_ = nullptr;  // this hop's proxy; null: direct
  std::optional<ProxyEndpoint> found_;    // the finder's answer for this hop
  boost::asio::ip::tcp::socket socket_;   // the connection, or the one the TLS stream took over
  boost::asio::ip::tcp::endpoint peer_;
  bool connecting_ = false;  // connect started and not yet known to have succeeded
  std::unique_ptr<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> tls_;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> attempts_;  // a connection race in progress
  boost::beast::flat_buffer buffer_;
  std::optional<AnswerParser> parser_;
  int status_ = 0;
  Headers headers_;
  std::unique_ptr<Gunzip> gunzip_;
};

// "dial tcp 127.0.0.1:1: connect: connection refused", or with step "socket" when no socket could
// be opened: "dial tcp 127.0.0.1:1: socket: too many open files".
std::string dialError(const boost::asio::ip::tcp::endpoint& endpoint, const boost::system::error_code& ec,
                      std::string_view step = "connect");

}  // namespace tavrin::net
