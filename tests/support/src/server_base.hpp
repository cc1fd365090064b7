#pragma once
// Internal: the listening part shared by the test servers: its own io_context and threads, an
// acceptor on a loopback address with port 0, optional TLS, one coroutine per connection on a
// strand, and a stop that destroys every connection before the owner's state goes away.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "http_io.hpp"
#include "support/test_server.hpp"

namespace tavrin::testing::detail {

class ServerBase {
 public:
  using Session = std::function<boost::asio::awaitable<void>(boost::asio::ip::tcp::socket, std::size_t)>;

  ServerBase(Tls tls, const std::string& address, int threads, ClientCerts clientCerts = ClientCerts::None);
  ~ServerBase();

  std::uint16_t port() const { return port_; }
  std::string host() const;
  std::string url() const;

  std::unique_ptr<boost::asio::ssl::context> ssl;  // set when serving TLS
  ReleaseGate gate;                                // opened by release(): held answers go on
  std::atomic<std::size_t> connectionCount{0};

 protected:
  // Starts accepting; each connection is served by session(socket, connection number).
  void start(Session session);
  // Stops the loop, joins the threads and destroys every connection. Call it from the
  // derived destructor, before the state that connections use goes away.
  void stop();

 private:
  boost::asio::awaitable<void> acceptLoop();

  std::optional<boost::asio::io_context> ioc_;
  std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
  Session session_;
  std::vector<std::thread> threads_;
  int threadCount_;
  std::uint16_t port_ = 0;
  bool v6_ = false;
};

}  // namespace tavrin::testing::detail
