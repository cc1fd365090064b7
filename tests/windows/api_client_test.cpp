// The API-server client on Windows, where curl's sockets are watched by the readiness poller:
// pooled connections handed back and forth, refused connects, and many sockets at once, against
// a local keep-alive server.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "net/proxy_finder.hpp"
#include "net_harness.hpp"

namespace tavrin::nettest {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// An HTTP/1.1 server on 127.0.0.1 that keeps connections open and answers each request with
// its own target as the body.
class EchoServer {
 public:
  EchoServer() : acceptor_(ioc_, {asio::ip::make_address("127.0.0.1"), 0}) {
    asio::co_spawn(ioc_, accept(), asio::detached);
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~EchoServer() {
    ioc_.stop();
    thread_.join();
  }
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  int connections() const { return connections_; }

 private:
  asio::awaitable<void> accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(kTuple);
      if (ec) co_return;
      ++connections_;
      asio::co_spawn(ioc_, serve(std::move(socket)), asio::detached);
    }
  }
  static asio::awaitable<void> serve(tcp::socket socket) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> request;
      if (auto [ec, n] = co_await http::async_read(socket, buffer, request, kTuple); ec) co_return;
      http::response<http::string_body> response{http::status::ok, request.version()};
      response.body() = std::string(request.target());
      response.keep_alive(request.keep_alive());
      response.prepare_payload();
      if (auto [ec, n] = co_await http::async_write(socket, response, kTuple); ec) co_return;
    }
  }

  asio::io_context ioc_{1};
  tcp::acceptor acceptor_;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// Straight to the server, whatever the machine's proxy settings say.
std::shared_ptr<net::ProxyFinder> direct() {
  auto setting = net::parseProxySetting("direct");
  return std::make_shared<net::ProxyFinder>(setting.value(), net::ProxyFallback::Direct, utils::Logger(), "API server");
}

// curl stops watching a pooled connection's socket between requests and watches it again when
// it reuses it: every request is answered over the one connection.
TEST(WindowsApiClient, ReusesOnePooledConnection) {
  EchoServer server;
  Harness h;
  net::ApiClient api(h.engine(), direct());
  for (const std::string path : {"/first", "/second", "/third"}) {
    auto out = h.run(fetch(api, request("GET", server.url() + path)));
    ASSERT_EQ(out.error, "") << path;
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(out.body, path);
  }
  EXPECT_EQ(server.connections(), 1);
}

// A refused connect is told as refused, not left to wait for the connect time limit.
TEST(WindowsApiClient, ARefusedConnectIsToldAsRefused) {
  tcp::endpoint closed;
  {
    asio::io_context ioc;
    tcp::acceptor taken(ioc, {asio::ip::make_address("127.0.0.1"), 0});
    closed = taken.local_endpoint();
  }
  Harness h;
  net::ApiClient api(h.engine(), direct());
  auto out = h.run(fetch(api, request("GET", "http://127.0.0.1:" + std::to_string(closed.port()) + "/")));
  EXPECT_NE(out.error.find("connection refused"), std::string::npos) << out.error;
}

// "/N", built by appending: g++ 12 takes `"/" + std::to_string(n)` for an overlapping copy.
std::string numberedPath(std::size_t n) {
  std::string path = "/";
  path += std::to_string(n);
  return path;
}

// Far more connections at once than Windows' fd_set declares (64), each on its own socket.
TEST(WindowsApiClient, ServesManyConnectionsAtOnce) {
  EchoServer server;
  Harness h;
  net::ApiClient api(h.engine(), direct());
  std::vector<std::future<Outcome>> pending;
  for (std::size_t i = 0; i < 300; ++i)
    pending.push_back(
        asio::co_spawn(h.ioc(), fetch(api, request("GET", server.url() + numberedPath(i))), asio::use_future));
  for (std::size_t i = 0; i < pending.size(); ++i) {
    ASSERT_EQ(pending[i].wait_for(60s), std::future_status::ready) << i;
    const Outcome out = pending[i].get();
    EXPECT_EQ(out.error, "") << i;
    EXPECT_EQ(out.body, numberedPath(i));
  }
}

}  // namespace
}  // namespace tavrin::nettest
