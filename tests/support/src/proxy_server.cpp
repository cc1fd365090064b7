/*
 * Runs a plain HTTP proxy for tests that records requests and passes them on to loopback
 * destinations. A connection carries one request: serve() reads and logs it, then tunnel() handles
 * CONNECT and forward() handles the rest. Both reach the destination through connectLoopback() and
 * copy bytes with pump(). If no connection can be made, its error text becomes the status line of
 * an empty reply.
 */
#include "support/proxy_server.hpp"

#include <strings.h>

#include <fmt/format.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/url/parse.hpp>

#include "http_io.hpp"
#include "request_log.hpp"
#include "server_base.hpp"

namespace tavrin::testing {

using namespace detail;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

// These are left out when forwarding: they concern only the link to the proxy, or forward() writes
// them anew. Transfer-Encoding must go because the body is sent on with a Content-Length.
bool hopByHop(const std::string& name) {
  static const char* const names[] = {"Connection",        "Proxy-Connection", "Keep-Alive", "Proxy-Authorization",
                                      "Transfer-Encoding", "Content-Length",   "TE",         "Upgrade"};
  for (const char* n : names) {
    if (::strcasecmp(name.c_str(), n) == 0) return true;
  }
  return false;
}

// Copies bytes one way until the source ends, then ends the destination's sending side.
asio::awaitable<void> pump(tcp::socket& from, tcp::socket& to) {
  std::vector<char> buf(64 * 1024);
  for (;;) {
    auto [ec, n] = co_await from.async_read_some(asio::buffer(buf), kTuple);
    // What was read is passed on before ec is looked at, so an ending source loses no bytes.
    if (n > 0) {
      auto [wec, written] = co_await asio::async_write(to, asio::buffer(buf.data(), n), kTuple);
      if (wec) break;
    }
    if (ec) break;
  }
  beast::error_code ignored;
  // Only the sending side is shut, so the opposite direction of a tunnel can go on.
  to.shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> answer(tcp::socket& client, std::string_view statusLine) {
  const std::string text = fmt::format("HTTP/1.1 {}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", statusLine);
  co_await asio::async_write(client, asio::buffer(text), kTuple);
  co_await closeGracefully(client);
}

// Connects to a loopback destination; an error text when it is not one or cannot be reached.
asio::awaitable<std::string> connectLoopback(tcp::socket& upstream, const std::string& host, const std::string& port) {
  tcp::resolver resolver(upstream.get_executor());
  auto [rec, endpoints] = co_await resolver.async_resolve(host, port, kTuple);
  if (rec) co_return "502 Bad Gateway";
  // One address outside loopback rejects the whole name, as async_connect may choose among all the
  // endpoints.
  for (const auto& e : endpoints) {
    if (!e.endpoint().address().is_loopback()) co_return "403 Forbidden";
  }
  auto [cec, ep] = co_await asio::async_connect(upstream, endpoints, kTuple);
  if (cec) co_return "502 Bad Gateway";
  co_return "";
}

}  // namespace

struct ProxyServer::Impl : ServerBase {
  Impl() : ServerBase(Tls::None, "127.0.0.1", 1) {
    start([this](tcp::socket socket, std::size_t id) { return serve(std::move(socket), id); });
  }
  // Stopping is done here because the base destructor runs only after log is gone, and serve()
  // uses log.
  ~Impl() { stop(); }

  asio::awaitable<void> serve(tcp::socket client, std::size_t id) {
    beast::flat_buffer buf;
    IncomingRequest in;
    if (!co_await readRequest(client, buf, in)) co_return;
    in.record.connection = id;
    // The log takes the record by move, so a copy stays for the work below. Logging comes before
    // any reply, so a client that has its answer can expect its request to be listed.
    RecordedRequest request = in.record;
    log.add(std::move(in.record));
    if (request.method == "CONNECT") {
      co_await tunnel(client, buf, request.target);
    } else {
      co_await forward(client, request);
    }
  }

  asio::awaitable<void> tunnel(tcp::socket& client, beast::flat_buffer& early, const std::string& authority) {
    // The last colon parts host from port: [::1]:443 gives [::1] and 443, and the brackets then
    // come off for the resolver.
    const auto colon = authority.rfind(':');
    if (colon == std::string::npos) co_return co_await answer(client, "400 Bad Request");
    std::string host = authority.substr(0, colon);
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    tcp::socket upstream(client.get_executor());
    const std::string failure = co_await connectLoopback(upstream, host, authority.substr(colon + 1));
    if (!failure.empty()) co_return co_await answer(client, failure);
    const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    co_await asio::async_write(client, asio::buffer(established), kTuple);
    // Bytes sent right behind the CONNECT head are already in the buffer, where pump() would not
    // see them. They must go out first to keep the order.
    if (early.size() > 0) co_await asio::async_write(upstream, early.data(), kTuple);
    // Waits for both directions to end, since both sockets are in use until then.
    co_await (pump(client, upstream) && pump(upstream, client));
  }

  asio::awaitable<void> forward(tcp::socket& client, const RecordedRequest& request) {
    auto url = boost::urls::parse_absolute_uri(request.target);
    if (!url || url->scheme() != "http" || !url->has_authority()) co_return co_await answer(client, "400 Bad Request");
    tcp::socket upstream(client.get_executor());
    const std::string port = url->has_port() ? std::string(url->port()) : "80";
    const std::string failure = co_await connectLoopback(upstream, url->host_address(), port);
    if (!failure.empty()) co_return co_await answer(client, failure);

    std::string target = url->encoded_resource().empty() ? "/" : std::string(url->encoded_resource());
    if (target.front() != '/') target.insert(0, "/");
    std::string head = fmt::format("{} {} HTTP/1.1\r\n", request.method, target);
    for (const auto& [name, value] : request.headers) {
      if (!hopByHop(name)) head += fmt::format("{}: {}\r\n", name, value);
    }
    // A stated length of 0 is kept, so an empty POST still tells the destination that no body
    // follows.
    if (!request.body.empty() || hasHeader(request.headers, "Content-Length")) {
      head += fmt::format("Content-Length: {}\r\n", request.body.size());
    }
    // Asking the destination to close makes the end of its stream the end of the response, so
    // pump() can copy it unparsed.
    head += "Connection: close\r\n\r\n";
    head += request.body;
    auto [wec, n] = co_await asio::async_write(upstream, asio::buffer(head), kTuple);
    if (wec) co_return co_await answer(client, "502 Bad Gateway");
    co_await pump(upstream, client);
    co_await closeGracefully(client);
  }

  RequestLog log;
};

ProxyServer::ProxyServer() : impl_(std::make_unique<Impl>()) {}
ProxyServer::~ProxyServer() = default;

std::uint16_t ProxyServer::port() const { return impl_->port(); }
std::string ProxyServer::url() const { return impl_->url(); }

std::vector<RecordedRequest> ProxyServer::requests() const { return impl_->log.all(); }
std::size_t ProxyServer::requestCount() const { return impl_->log.count(); }
bool ProxyServer::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  return impl_->log.waitFor(n, timeout);
}

}  // namespace tavrin::testing
