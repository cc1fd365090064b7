// The API-server client: pooled connections, proxies from the environment, the target rules
// it shares (redirects, gzip, product token), no request sent twice, idle connections closed on
// time, and the properties of its sockets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include <boost/asio/steady_timer.hpp>

#include "net_harness.hpp"
#include "support/certificates.hpp"
#include "support/environment.hpp"
#include "support/process.hpp"
#include "support/proxy_server.hpp"
#include "support/test_server.hpp"
#include "tavrin/version.hpp"

namespace tavrin::nettest {
namespace {

using testing::RecordedRequest;
using testing::Reply;
using testing::Step;
using testing::TestServer;

// For one test: the given NAME=VALUE entries, every other proxy variable and SSL_CERT_FILE unset.
testing::ScopedEnvironment proxyEnvironment(const std::vector<std::string>& given = {}) {
  std::vector<std::string> entries = testing::proxyVariableNames();
  entries.push_back("SSL_CERT_FILE");
  entries.insert(entries.end(), given.begin(), given.end());
  return testing::ScopedEnvironment(entries);
}

TEST(ApiClient, ReusesConnectionsAcrossRequests) {
  const auto env = proxyEnvironment();
  TestServer server;
  Harness h;
  net::ApiClient api(h.engine());
  for (int i = 0; i < 5; ++i) {
    auto req = request(i % 2 ? "POST" : "GET", server.url() + "/atg/" + std::to_string(i), i % 2 ? "{}\n" : "");
    req.setHeader("Authorization", "token");
    auto out = h.run(fetch(api, std::move(req)));
    ASSERT_EQ(out.error, "");
  }
  EXPECT_EQ(server.requestCount(), 5u);
  EXPECT_EQ(server.connectionCount(), 1u);
  const auto r = server.requests().at(1);
  EXPECT_EQ(r.header("Content-Length"), "3");
  EXPECT_EQ(r.header("User-Agent"), tavrin::kUserAgent);
  EXPECT_EQ(r.header("Accept-Encoding"), "gzip");
  EXPECT_FALSE(r.has("Accept"));
  EXPECT_FALSE(r.has("Content-Type"));
}

TEST(ApiClient, UsesTheProxyFromTheEnvironmentTargetsNever) {
  testing::ProxyServer proxy;
  TestServer server;
  const auto env = proxyEnvironment({"http_proxy=" + proxy.url()});
  Harness h;
  net::ApiClient api(h.engine());
  net::TargetClient target(h.engine(), {.limit = 5s});
  auto viaProxy = h.run(fetch(api, request("GET", server.url() + "/via")));
  auto direct = h.run(fetch(target, request("GET", server.url() + "/direct")));
  EXPECT_EQ(viaProxy.error + direct.error, "");
  // Only the API client's request goes through the proxy. (A GET may be sent again once when
  // its connection dies before an answer; it failed that way once under ThreadSanitizer.)
  const auto proxied = proxy.requests();
  ASSERT_FALSE(proxied.empty());
  for (const auto& r : proxied) EXPECT_EQ(r.target, server.url() + "/via");
  std::size_t directs = 0;
  for (const auto& r : server.requests()) directs += r.target == "/direct";
  EXPECT_EQ(directs, 1u);
}

TEST(ApiClient, TunnelsHttpsThroughTheProxyAndVerifies) {
  testing::ProxyServer proxy;
  TestServer server(TestServer::Handler{}, {.tls = testing::Tls::Leaf});
  const auto env =
      proxyEnvironment({"HTTPS_PROXY=" + proxy.url(), "SSL_CERT_FILE=" + testing::TestCertificates::get().caFile});
  Harness h;
  net::ApiClient api(h.engine());
  auto out = h.run(fetch(api, request("GET", server.url() + "/secure")));
  EXPECT_EQ(out.error, "");
  EXPECT_EQ(out.body, "ok");
  ASSERT_EQ(proxy.requestCount(), 1u);
  EXPECT_EQ(proxy.requests()[0].method, "CONNECT");
}

TEST(ApiClient, NoProxyNamesGoDirect) {
  testing::ProxyServer proxy;
  TestServer server;
  const auto env = proxyEnvironment({"HTTP_PROXY=" + proxy.url(), "NO_PROXY=127.0.0.1"});
  Harness h;
  net::ApiClient api(h.engine());
  auto out = h.run(fetch(api, request("GET", server.url() + "/direct")));
  EXPECT_EQ(out.error, "");
  EXPECT_EQ(proxy.requestCount(), 0u);
}

TEST(ApiClient, FollowsRedirectsAndDecodesGzip) {
  const auto env = proxyEnvironment();
  TestServer server([](const RecordedRequest& r) {
    if (r.target == "/old") return Reply::redirect(308, "/new");
    return Reply::gzipped("{\"req_id\":\"1\"}\n");
  });
  Harness h;
  net::ApiClient api(h.engine());
  auto req = request("POST", server.url() + "/old", "{}");
  req.setHeader("Authorization", "token");
  auto out = h.run(fetch(api, std::move(req)));
  ASSERT_EQ(out.error + out.bodyError, "");
  EXPECT_EQ(out.body, "{\"req_id\":\"1\"}\n");
  const auto rs = server.requests();
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[1].method, "POST");
  EXPECT_EQ(rs[1].body, "{}");
  EXPECT_EQ(rs[1].header("Authorization"), "token");
}

TEST(ApiClient, StreamsTheBodyAsItArrives) {
  const auto env = proxyEnvironment();
  TestServer server([](const RecordedRequest&) {
    auto reply = Reply::text(200, "{\"a\":1}\n{\"b\":2}\n");
    reply.framing = testing::Framing::Chunked;
    reply.trickleBytes = 8;
    reply.trickleDelay = 30ms;
    return reply;
  });
  Harness h;
  net::ApiClient api(h.engine());
  auto parts = h.run([&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> seen;
    auto reply = co_await api.send(request("GET", server.url()), {});
    if (!reply) co_return seen;
    while (true) {
      auto part = co_await reply->readSome();
      if (!part || part->empty()) break;
      seen.push_back(std::move(part.value()));
    }
    co_return seen;
  }());
  std::string joined;
  for (const auto& p : parts) joined += p;
  EXPECT_EQ(joined, "{\"a\":1}\n{\"b\":2}\n");
  EXPECT_GT(parts.size(), 1u);  // not held back until the end
}

// The server reads the request in full on a kept-alive connection, then drops the connection
// without answering. curl would send it again on a fresh connection; a result post must fail
// instead (the API server would record the result twice), while a GET may go again.
TEST(ApiClient, ARequestThatChangesStateIsNeverSentTwice) {
  const auto env = proxyEnvironment();
  struct Case {
    const char* name;
    std::string method;
    std::string body;
    Step drop;
    bool sentAgain;
  };
  const std::string record = "{\"req_id\":\"7\",\"status\":200}\n";
  for (const auto& c : std::vector<Case>{{"post, then close", "POST", record, Step::close(), false},
                                         {"post, then reset", "POST", record, Step::reset(), false},
                                         {"stream request, then close", "GET", "", Step::close(), true},
                                         {"stream request, then reset", "GET", "", Step::reset(), true}}) {
    SCOPED_TRACE(c.name);
    std::atomic<int> dropped{0};
    TestServer server([&](const RecordedRequest& r) {
      if (r.target != "/drop" || dropped++ > 0) return Reply::text(200, "ok");
      Reply reply;
      reply.steps = {c.drop};
      return reply;
    });
    Harness h;
    net::ApiClient api(h.engine());
    ASSERT_EQ(h.run(fetch(api, request("GET", server.url() + "/warm"))).error, "");
    auto out = h.run(fetch(api, request(c.method, server.url() + "/drop", c.body)));

    std::vector<RecordedRequest> seen;
    for (auto& r : server.requests())
      if (r.target == "/drop") seen.push_back(r);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].connection, 1u);  // it went out on the reused connection
    EXPECT_EQ(seen[0].body, c.body);
    if (c.sentAgain) {
      EXPECT_EQ(out.error, "");
      EXPECT_EQ(out.body, "ok");
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_EQ(seen[1].connection, 2u);
    } else {
      EXPECT_EQ(out.error, "Post \"" + server.url() +
                               "/drop\": connection closed before an answer arrived; the request is not sent again");
      EXPECT_EQ(seen.size(), 1u);
    }
  }
}

// A burst of posts fills the pool; with nothing else going on (or only a quiet job stream that
// stays open), the idle connections close once the idle limit has passed and the process's
// descriptor count returns to where it was.
TEST(ApiClient, IdleConnectionsCloseOnTimeWhenNothingElseHappens) {
  const auto env = proxyEnvironment();
  for (const bool quietStream : {false, true}) {
    SCOPED_TRACE(quietStream ? "while a quiet stream stays open" : "with nothing else open");
    TestServer server([](const RecordedRequest& r) {
      auto reply = Reply::text(200, "ok");
      if (r.target == "/stream") reply.fault = testing::Fault::StallAfterHead;
      reply.headDelay = 100ms;  // keeps the posts of the burst in flight together
      return reply;
    });
    Harness h(0, 1s);
    net::ApiClient api(h.engine());
    // The engine makes its curl state (which holds a socket pair) for its first exchange; a
    // refused one leaves no connection behind.
    h.run(fetch(api, request("GET", "http://127.0.0.1:9/")));
    std::future<Outcome> stream;
    if (quietStream) {
      stream = asio::co_spawn(h.ioc(), fetch(api, request("GET", server.url() + "/stream")), asio::use_future);
      ASSERT_TRUE(server.waitForRequests(1, 5s));
      std::this_thread::sleep_for(300ms);  // its head has arrived; the body stays pending
    }
    const auto before = testing::openDescriptorCount();
    constexpr int kBurst = 20;
    const int posted = h.run([&]() -> asio::awaitable<int> {
      std::vector<std::future<Outcome>> posts;
      for (int i = 0; i < kBurst; ++i)
        posts.push_back(
            asio::co_spawn(h.ioc(), fetch(api, request("POST", server.url() + "/post", "{}\n")), asio::use_future));
      asio::steady_timer wait(h.ioc());
      int ok = 0;
      for (auto& p : posts) {
        while (p.wait_for(0s) != std::future_status::ready) {
          wait.expires_after(5ms);
          co_await wait.async_wait(asio::use_awaitable);
        }
        ok += p.get().error.empty();
      }
      co_return ok;
    }());
    ASSERT_EQ(posted, kBurst);
    // The pool holds the burst's connections (each with the server's side of it) for now.
    EXPECT_GE(testing::openDescriptorCount(), before + kBurst);
    auto now = testing::openDescriptorCount();
    for (int i = 0; i < 100 && now > before; ++i) {
      std::this_thread::sleep_for(100ms);
      now = testing::openDescriptorCount();
    }
    EXPECT_LE(now, before);
    if (quietStream) {
      server.release();
      ASSERT_EQ(stream.wait_for(10s), std::future_status::ready);
      EXPECT_EQ(stream.get().bodyError, "");
    }
  }
}

// A loopback listener that never accepts, with its queue full: further connects stay pending.
class FullListener {
 public:
  FullListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(fd_, 0);
    socklen_t size = sizeof(address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    for (int i = 0; i < 4; ++i) {  // fill the accept queue
      const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&address), sizeof(address));
      fillers_.push_back(c);
    }
  }
  ~FullListener() {
    for (const int c : fillers_) ::close(c);
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
};

// curl gives up a connect attempt that has not completed with a plain close of its own, not
// through our close callback. Cancelling such attempts must leave no descriptor of ours behind,
// and the loop must go on serving other exchanges.
TEST(ApiClient, CancelledPendingConnectsLeaveNothingBehind) {
  const auto env = proxyEnvironment();
  FullListener listener;
  TestServer server;
  Harness h;
  net::ApiClient api(h.engine());
  const std::string pending = "http://127.0.0.1:" + std::to_string(listener.port()) + "/never";
  ASSERT_EQ(h.run(fetch(api, request("GET", server.url() + "/warm"))).error, "");
  const auto before = testing::openDescriptorCount();
  for (int i = 0; i < 10; ++i) {
    utils::Context ctx;
    auto attempt = asio::co_spawn(h.ioc(), fetch(api, request("POST", pending, "{}\n"), ctx), asio::use_future);
    std::this_thread::sleep_for(50ms);
    ctx.cancel();
    ASSERT_EQ(attempt.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(attempt.get().error, "Post \"" + pending + "\": context canceled");
    EXPECT_EQ(h.run(fetch(api, request("GET", server.url() + "/between"))).body, "ok");
  }
  auto now = testing::openDescriptorCount();
  for (int i = 0; i < 50 && now > before; ++i) {
    std::this_thread::sleep_for(100ms);
    now = testing::openDescriptorCount();
  }
  EXPECT_LE(now, before);
}

// The client-side sockets of the connections this process holds to `port`.
std::vector<int> socketsConnectedTo(std::uint16_t port) {
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in peer{};
    socklen_t size = sizeof(peer);
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 && peer.sin_family == AF_INET &&
        ntohs(peer.sin_port) == port)
      found.push_back(fd);
  }
  return found;
}

int intOption(int fd, int level, int name) {
  int value = -1;
  socklen_t size = sizeof(value);
  getsockopt(fd, level, name, &value, &size);
  return value;
}

// Child processes must not inherit the connections, and a dead peer of a long, quiet job
// stream is noticed through keep-alive probes.
TEST(ApiClient, ConnectionsAreCloseOnExecAndProbeTheirPeer) {
  const auto env = proxyEnvironment();
  TestServer server([](const RecordedRequest&) {
    auto reply = Reply::text(200, "{}\n");
    reply.fault = testing::Fault::StallAfterHead;
    return reply;
  });
  Harness h;
  net::ApiClient api(h.engine());
  auto stream = asio::co_spawn(h.ioc(), fetch(api, request("GET", server.url() + "/stream")), asio::use_future);
  ASSERT_TRUE(server.waitForRequests(1, 5s));
  const auto sockets = socketsConnectedTo(server.port());
  ASSERT_FALSE(sockets.empty());
  for (const int fd : sockets) {
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
    EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1) << fd;
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 15) << fd;
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 15) << fd;
  }
  server.release();
  ASSERT_EQ(stream.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace tavrin::nettest
