// The API-server client: pooled connections, proxies from the environment, the target rules
// it shares (redirects, gzip, product token).
#include <gtest/gtest.h>

#include <cstdlib>

#include "net_harness.hpp"
#include "support/certificates.hpp"
#include "support/proxy_server.hpp"
#include "support/test_server.hpp"

namespace tavrin::nettest {
namespace {

using testing::RecordedRequest;
using testing::Reply;
using testing::TestServer;

// Sets proxy variables for one test and clears them after.
class ProxyEnv {
 public:
  explicit ProxyEnv(std::vector<std::pair<const char*, std::string>> vars) : vars_(std::move(vars)) {
    clear();
    for (const auto& [name, value] : vars_) setenv(name, value.c_str(), 1);
  }
  ~ProxyEnv() { clear(); }

 private:
  static void clear() {
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy",
                             "SSL_CERT_FILE"})
      unsetenv(name);
  }
  std::vector<std::pair<const char*, std::string>> vars_;
};

TEST(ApiClient, ReusesConnectionsAcrossRequests) {
  ProxyEnv env({});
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
  EXPECT_EQ(r.header("User-Agent"), "Tavrin-Agent/" TAVRIN_VERSION);
  EXPECT_EQ(r.header("Accept-Encoding"), "gzip");
  EXPECT_FALSE(r.has("Accept"));
  EXPECT_FALSE(r.has("Content-Type"));
}

TEST(ApiClient, UsesTheProxyFromTheEnvironmentTargetsNever) {
  testing::ProxyServer proxy;
  TestServer server;
  ProxyEnv env({{"http_proxy", proxy.url()}});
  Harness h;
  net::ApiClient api(h.engine());
  net::TargetClient target(h.engine(), 5s, false);
  auto viaProxy = h.run(fetch(api, request("GET", server.url() + "/via")));
  auto direct = h.run(fetch(target, request("GET", server.url() + "/direct")));
  EXPECT_EQ(viaProxy.error + direct.error, "");
  ASSERT_EQ(proxy.requestCount(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, server.url() + "/via");
  EXPECT_EQ(server.requestCount(), 2u);
}

TEST(ApiClient, TunnelsHttpsThroughTheProxyAndVerifies) {
  testing::ProxyServer proxy;
  TestServer server(TestServer::Handler{}, {.tls = testing::Tls::Leaf});
  ProxyEnv env({{"HTTPS_PROXY", proxy.url()}, {"SSL_CERT_FILE", testing::TestCertificates::get().caFile}});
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
  ProxyEnv env({{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", "127.0.0.1"}});
  Harness h;
  net::ApiClient api(h.engine());
  auto out = h.run(fetch(api, request("GET", server.url() + "/direct")));
  EXPECT_EQ(out.error, "");
  EXPECT_EQ(proxy.requestCount(), 0u);
}

TEST(ApiClient, FollowsRedirectsAndDecodesGzip) {
  ProxyEnv env({});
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
  ProxyEnv env({});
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

}  // namespace
}  // namespace tavrin::nettest
