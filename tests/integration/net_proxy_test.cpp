// The target client through a forward proxy: absolute form for http, CONNECT for https with the
// target's own TLS checks, Basic credentials for the proxy only, the no-proxy list, a fresh
// decision at every redirect hop, and the failure texts.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "net/target_proxy.hpp"
#include "net/trust.hpp"
#include "net_harness.hpp"
#include "support/certificates.hpp"
#include "support/proxy_server.hpp"
#include "support/test_server.hpp"

namespace tavrin::nettest {
namespace {

using testing::ClientCerts;
using testing::ProxyServer;
using testing::RecordedRequest;
using testing::Reply;
using testing::Step;
using testing::TestServer;
using testing::Tls;

// "Basic " + base64("proxy-user:p@ss word"), the credentials of proxyUrlOf below.
constexpr const char* kProxyAuthorization = "Basic cHJveHktdXNlcjpwQHNzIHdvcmQ=";

std::string proxyUrlOf(std::uint16_t port, bool credentials = true) {
  return std::string("http://") + (credentials ? "proxy-user:p%40ss%20word@" : "") +
         "127.0.0.1:" + std::to_string(port);
}

std::shared_ptr<const net::TargetProxy> proxyFor(std::string url, std::vector<std::string> noProxy = {}) {
  auto proxy = net::TargetProxy::make({.target = std::move(url), .targetNoProxy = std::move(noProxy)});
  if (!proxy) throw std::runtime_error(proxy.error().message);
  return proxy.value();
}

std::shared_ptr<const net::TrustSettings> trust(const net::TrustOptions& options) {
  auto loaded = net::TrustSettings::load(options);
  if (!loaded) throw std::runtime_error(loaded.error().message);
  return loaded.value();
}

// "http://localhost:PORT": a name that the proxy resolves itself (to loopback).
std::string viaName(const TestServer& server, std::string_view path = "/") {
  const bool tls = server.url().starts_with("https");
  return std::string(tls ? "https" : "http") + "://localhost:" + std::to_string(server.port()) + std::string(path);
}

// A loopback port that nothing listens on.
std::uint16_t closedPort() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor acceptor(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

TEST(TargetProxy, HttpGoesToTheProxyInAbsoluteFormWithItsCredentialsOnly) {
  ProxyServer proxy;
  TestServer target;
  Harness h;
  net::TargetClient client(h.engine(), {.limit = 5s, .proxy = proxyFor(proxyUrlOf(proxy.port()))});
  auto req = request("POST", viaName(target, "/p?q=1"), "body");
  req.setHeader("Proxy-Authorization", "Basic caller-given");  // must not ride along with ours
  req.setHeader("Authorization", "Bearer for-the-target");
  auto out = h.run(fetch(client, std::move(req)));
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(out.body, "ok");

  ASSERT_EQ(proxy.requestCount(), 1u);
  const auto atProxy = proxy.requests()[0];
  EXPECT_EQ(atProxy.target, viaName(target, "/p?q=1"));
  EXPECT_EQ(atProxy.values("Proxy-Authorization"), std::vector<std::string>{kProxyAuthorization});
  EXPECT_EQ(atProxy.header("Host"), "localhost:" + std::to_string(target.port()));
  ASSERT_EQ(target.requestCount(), 1u);
  EXPECT_EQ(target.requests()[0].body, "body");
  EXPECT_EQ(target.requests()[0].header("Authorization"), "Bearer for-the-target");
  EXPECT_FALSE(target.requests()[0].has("Proxy-Authorization"));
}

TEST(TargetProxy, HttpsTunnelsWithTheTargetsOwnCertificateChecks) {
  const auto& certs = testing::TestCertificates::get();
  struct Case {
    const char* label;
    Tls served;
    net::TrustOptions trust;
    ClientCerts clientCerts;
    std::string failure;  // empty: succeeds
  };
  const std::vector<Case> cases = {
      {"verified", Tls::Leaf, {.caFiles = {certs.caFile}}, ClientCerts::None, ""},
      {"untrusted",
       Tls::SelfSigned,
       {.caFiles = {certs.caFile}},
       ClientCerts::None,
       "tls: failed to verify certificate"},
      {"insecure target", Tls::SelfSigned, {.insecureHosts = {"localhost"}}, ClientCerts::None, ""},
      // Trust hangs on the target's name, never on the proxy's.
      {"insecure proxy",
       Tls::SelfSigned,
       {.insecureHosts = {"127.0.0.1"}},
       ClientCerts::None,
       "tls: failed to verify certificate"},
      {"client certificate",
       Tls::Leaf,
       {.caFiles = {certs.caFile}, .clientCert = certs.client.certFile, .clientKey = certs.client.keyFile},
       ClientCerts::Require,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ProxyServer proxy;
    TestServer target(TestServer::Handler{}, {.tls = c.served, .clientCerts = c.clientCerts});
    Harness h;
    h.engine().setTrust(trust(c.trust));
    net::TargetClient client(h.engine(), {.limit = 5s, .proxy = proxyFor(proxyUrlOf(proxy.port()))});
    auto out = h.run(fetch(client, request("GET", viaName(target, "/secure"))));

    ASSERT_EQ(proxy.requestCount(), 1u);
    const auto connect = proxy.requests()[0];
    EXPECT_EQ(connect.method, "CONNECT");
    EXPECT_EQ(connect.target, "localhost:" + std::to_string(target.port()));
    EXPECT_EQ(connect.header("Proxy-Authorization"), kProxyAuthorization);
    if (!c.failure.empty()) {
      EXPECT_NE(out.error.find(c.failure), std::string::npos) << out.error;
      EXPECT_EQ(target.requestCount(), 0u);
      continue;
    }
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(out.body, "ok");
    ASSERT_EQ(target.requestCount(), 1u);
    EXPECT_FALSE(target.requests()[0].has("Proxy-Authorization"));
    if (c.clientCerts != ClientCerts::None) {
      EXPECT_EQ(target.requests()[0].clientCertificate, "tavrin-client");
    }
  }
}

TEST(TargetProxy, NoProxyListGoesDirect) {
  struct Case {
    std::string host;  // of the target URL
    bool direct;
  };
  // Names that the proxy must resolve itself are limited to what loopback offers; the matching
  // rules in full are the unit test's.
  const std::vector<Case> cases = {
      {"direct.test", true}, {"DIRECT.test.", true}, {"corp.test", true},  {"deep.a.corp.test", true},
      {"[::1]", true},       {"127.0.0.1", false},   {"localhost", false},
  };
  ProxyServer proxy;
  TestServer v4;
  TestServer v6(TestServer::Handler{}, {.address = "::1"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const TestServer& target = c.host == "[::1]" ? v6 : v4;
    const auto port = std::to_string(target.port());
    Harness h;
    h.engine().setResolveOverrides({"direct.test:" + port + ":127.0.0.1", "direct.test.:" + port + ":127.0.0.1",
                                    "corp.test:" + port + ":127.0.0.1", "deep.a.corp.test:" + port + ":127.0.0.1"});
    net::TargetClient client(
        h.engine(),
        {.limit = 5s, .proxy = proxyFor(proxyUrlOf(proxy.port()), {"direct.test", " .Corp.Test ,0:0:0:0:0:0:0:1"})});
    const auto before = proxy.requestCount();
    auto out = h.run(fetch(client, request("GET", "http://" + c.host + ":" + port + "/n")));
    EXPECT_EQ(proxy.requestCount() - before, c.direct ? 0u : 1u) << out.error;
    if (c.direct) {
      EXPECT_EQ(out.body, "ok") << out.error;
    }
  }
}

TEST(TargetProxy, EveryRedirectHopDecidesAgain) {
  ProxyServer proxy;
  TestServer direct;  // on the no-proxy list by its address
  TestServer proxied([&](const RecordedRequest& r) {
    if (r.target == "/first") return Reply::redirect(302, direct.url() + "/middle");
    return Reply::text(200, "final");
  });
  direct.setHandler([&](const RecordedRequest&) { return Reply::redirect(307, viaName(proxied, "/last")); });
  Harness h;
  net::TargetClient client(h.engine(), {.limit = 5s, .proxy = proxyFor(proxyUrlOf(proxy.port()), {"127.0.0.1"})});
  auto out = h.run(fetch(client, request("GET", viaName(proxied, "/first"))));
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(out.body, "final");

  const auto atProxy = proxy.requests();
  ASSERT_EQ(atProxy.size(), 2u);
  EXPECT_EQ(atProxy[0].target, viaName(proxied, "/first"));
  EXPECT_EQ(atProxy[1].target, viaName(proxied, "/last"));
  EXPECT_EQ(atProxy[1].header("Proxy-Authorization"), kProxyAuthorization);
  ASSERT_EQ(direct.requestCount(), 1u);
  EXPECT_EQ(direct.requests()[0].target, "/middle");
  EXPECT_FALSE(direct.requests()[0].has("Proxy-Authorization"));
}

TEST(TargetProxy, FailuresNameTheProxyWithItsPasswordMasked) {
  const auto refused = closedPort();
  const auto refusedText =
      "proxyconnect tcp: dial tcp 127.0.0.1:" + std::to_string(refused) + ": connect: connection refused";
  TestServer wantsNtlm([](const RecordedRequest&) {
    auto reply = Reply::text(407, "no");
    reply.headers.push_back({"Proxy-Authenticate", "NTLM"});
    reply.headers.push_back({"Proxy-Authenticate", "Negotiate, Basic realm=\"corp, west\""});
    return reply;
  });
  ProxyServer proxy;  // refuses CONNECT to addresses beyond loopback with 403
  const auto ntlmProxy = "http://proxy-user:***@127.0.0.1:" + std::to_string(wantsNtlm.port());
  const auto authText = "proxy " + ntlmProxy + ": proxy authentication required (offered: NTLM, Negotiate, Basic)";
  struct Case {
    std::string proxyUrl;
    std::string url;
    std::string error;
  };
  const std::vector<Case> cases = {
      {proxyUrlOf(refused), "http://localhost:1/r", "Get \"http://localhost:1/r\": " + refusedText},
      {proxyUrlOf(refused), "https://localhost:1/r", "Get \"https://localhost:1/r\": " + refusedText},
      {proxyUrlOf(wantsNtlm.port()), "http://localhost:1/a", "Get \"http://localhost:1/a\": " + authText},
      {proxyUrlOf(wantsNtlm.port()), "https://localhost:1/a", "Get \"https://localhost:1/a\": " + authText},
      {proxyUrlOf(proxy.port()), "https://192.0.2.1/c",
       "Get \"https://192.0.2.1/c\": proxy http://proxy-user:***@127.0.0.1:" + std::to_string(proxy.port()) +
           ": CONNECT 192.0.2.1:443 refused: 403 Forbidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " via " + c.proxyUrl);
    Harness h;
    net::TargetClient client(h.engine(), {.limit = 5s, .proxy = proxyFor(c.proxyUrl)});
    auto out = h.run(fetch(client, request("GET", c.url)));
    EXPECT_EQ(out.error, c.error);
  }
}

// A proxy that takes the connection and then says nothing: the exchange's limit covers the wait
// for its answer, CONNECT included.
TEST(TargetProxy, TheLimitCoversASilentProxy) {
  TestServer silent([](const RecordedRequest&) {
    Reply reply;
    reply.steps = {Step::hold()};
    return reply;
  });
  for (const char* url : {"http://localhost:1/s", "https://localhost:1/s"}) {
    SCOPED_TRACE(url);
    Harness h;
    net::TargetClient client(h.engine(), {.limit = 300ms, .proxy = proxyFor(proxyUrlOf(silent.port(), false))});
    auto out = h.run(fetch(client, request("GET", url)));
    EXPECT_EQ(out.error, "Get \"" + std::string(url) + "\": timeout exceeded while awaiting headers");
  }
  silent.release();
}

}  // namespace
}  // namespace tavrin::nettest
