// Redirects followed by the client itself, and the certificate policy.
#include <gtest/gtest.h>

#include <cstdlib>

#include "net_harness.hpp"
#include "support/certificates.hpp"
#include "support/environment.hpp"
#include "support/test_server.hpp"

namespace tavrin::nettest {
namespace {

using testing::RecordedRequest;
using testing::Reply;
using testing::TestServer;

// "/r/<status>" redirects to "/end"; "/end" answers 200.
Reply redirectOnce(const RecordedRequest& r) {
  if (r.target.starts_with("/r/")) return Reply::redirect(std::stoi(r.target.substr(3)), "/end");
  return Reply::text(200, "done");
}

TEST(Redirect, MethodAndBodyPerStatus) {
  struct Case {
    int status;
    std::string method, wantMethod;
    bool keepsBody;
  };
  const std::vector<Case> cases = {
      {301, "POST", "GET", false},   {302, "POST", "GET", false},     {303, "PUT", "GET", false},
      {302, "HEAD", "HEAD", false},  {303, "GET", "GET", false},      {307, "POST", "POST", true},
      {308, "PATCH", "PATCH", true}, {307, "delete", "delete", true},
  };
  Harness h;
  net::TargetClient client(h.engine(), {.limit = 5s});
  for (const auto& c : cases) {
    TestServer server(redirectOnce);
    auto req = request(c.method, server.url() + "/r/" + std::to_string(c.status), "payload");
    req.setHeader("X-Keep", "k");
    auto out = h.run(fetch(client, std::move(req)));
    ASSERT_EQ(out.error, "") << c.status << c.method;
    EXPECT_EQ(out.status, 200);
    const auto rs = server.requests();
    ASSERT_EQ(rs.size(), 2u);
    EXPECT_EQ(rs[1].method, c.wantMethod) << c.status << c.method;
    EXPECT_EQ(rs[1].target, "/end");
    EXPECT_EQ(rs[1].body, c.keepsBody ? "payload" : "") << c.status << c.method;
    EXPECT_EQ(rs[1].has("Content-Length"), c.keepsBody) << rs[1].rawHead;
    EXPECT_EQ(rs[1].header("X-Keep"), "k");
    EXPECT_EQ(rs[1].header("Referer"), server.url() + "/r/" + std::to_string(c.status));
  }
}

TEST(Redirect, AnswersThatAreNotFollowed) {
  TestServer server([](const RecordedRequest& r) {
    if (r.target == "/no-location") return Reply::text(302, "stay");
    if (r.target == "/empty-location") return Reply::redirect(301, "");
    if (r.target == "/multiple") return Reply::redirect(300, "/end");
    if (r.target == "/not-modified") {
      auto reply = Reply::redirect(304, "/end");
      reply.framing = testing::Framing::None;
      return reply;
    }
    return Reply::text(200, "followed");
  });
  Harness h;
  net::TargetClient client(h.engine(), {.limit = 5s});
  for (std::string path : {"/no-location", "/empty-location", "/multiple", "/not-modified"}) {
    auto out = h.run(fetch(client, request("GET", server.url() + path)));
    EXPECT_EQ(out.error, "") << path;
    EXPECT_NE(out.status, 200) << path;
  }
  EXPECT_EQ(server.requestCount(), 4u);
}

TEST(Redirect, LimitIsTenRequests) {
  // "/n/<k>" redirects to "/n/<k+1>" until k reaches the end given in the query.
  TestServer server([](const RecordedRequest& r) {
    const auto q = r.target.find('?');
    const int k = std::stoi(r.target.substr(3, q - 3));
    const int end = std::stoi(r.target.substr(q + 5));
    if (k == end) return Reply::text(200, "arrived");
    return Reply::redirect(302, "/n/" + std::to_string(k + 1) + "?end=" + std::to_string(end));
  });
  Harness h;
  net::TargetClient client(h.engine(), {.limit = 5s});
  auto tenth = h.run(fetch(client, request("GET", server.url() + "/n/1?end=10")));
  EXPECT_EQ(tenth.error, "");
  EXPECT_EQ(tenth.body, "arrived");
  EXPECT_EQ(server.requestCount(), 10u);

  auto eleventh = h.run(fetch(client, request("POST", server.url() + "/n/1?end=11")));
  EXPECT_EQ(eleventh.error, "Post \"" + server.url() + "/n/11?end=11\": stopped after 10 redirects");
  EXPECT_EQ(server.requestCount(), 20u);
}

TEST(Redirect, CredentialsDroppedFromTheFirstOtherHostOnAndReferer) {
  TestServer server;
  const std::string port = std::to_string(server.port());
  server.setHandler([port](const RecordedRequest& r) {
    if (r.target == "/a") return Reply::redirect(302, "http://localhost:" + port + "/b");
    if (r.target == "/b") return Reply::redirect(307, "http://127.0.0.1:" + port + "/c");
    return Reply::text(200, "c");
  });
  Harness h;
  net::TargetClient client(h.engine(), {.limit = 5s});
  auto req = request("GET", "http://user:pw@127.0.0.1:" + port + "/a");
  for (const char* name :
       {"Authorization", "Www-Authenticate", "Cookie", "Cookie2", "Proxy-Authorization", "Proxy-Authenticate"})
    req.setHeader(name, "secret");
  req.setHeader("X-Keep", "k");
  auto out = h.run(fetch(client, std::move(req)));
  ASSERT_EQ(out.error, "");
  const auto rs = server.requests();
  ASSERT_EQ(rs.size(), 3u);
  EXPECT_EQ(rs[0].header("Cookie"), "secret");
  EXPECT_EQ(rs[0].header("Authorization"), "secret");  // the caller's wins over the URL's
  for (std::size_t i : {1u, 2u}) {
    for (const char* name :
         {"Authorization", "Www-Authenticate", "Cookie", "Cookie2", "Proxy-Authorization", "Proxy-Authenticate"})
      EXPECT_FALSE(rs[i].has(name)) << i << name;
    EXPECT_EQ(rs[i].header("X-Keep"), "k");
  }
  EXPECT_EQ(rs[1].header("Host"), "localhost:" + port);
  EXPECT_EQ(rs[1].header("Referer"), "http://127.0.0.1:" + port + "/a");  // no user information
  EXPECT_EQ(rs[2].header("Referer"), "http://localhost:" + port + "/b");
}

TEST(Redirect, SubdomainAndOtherPortKeepCredentialsCallerRefererKept) {
  TestServer server;
  TestServer other;
  const std::string port = std::to_string(server.port());
  const std::string otherPort = std::to_string(other.port());
  server.setHandler([otherPort](const RecordedRequest& r) {
    if (r.target == "/a") return Reply::redirect(301, "http://sub.api.test:" + otherPort + "/b");
    return Reply::text(200, "x");
  });
  other.setHandler([port](const RecordedRequest& r) {
    if (r.target == "/b") return Reply::redirect(308, "/c/../d?q=1");
    return Reply::text(200, "d");
  });
  Harness h;
  h.engine().setResolveOverrides({"api.test:" + port + ":127.0.0.1", "sub.api.test:" + otherPort + ":127.0.0.1"});
  net::TargetClient client(h.engine(), {.limit = 5s});
  auto req = request("GET", "http://api.test:" + port + "/a");
  req.setHeader("Authorization", "Bearer t");
  req.setHeader("Referer", "https://console.example/");
  auto out = h.run(fetch(client, std::move(req)));
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(out.body, "d");
  const auto rs = other.requests();
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[1].target, "/d?q=1");
  for (const auto& r : rs) {
    EXPECT_EQ(r.header("Authorization"), "Bearer t");
    EXPECT_EQ(r.values("Referer"), std::vector<std::string>{"https://console.example/"});
  }
}

TEST(Redirect, HttpsToHttpSendsNoReferer) {
  TestServer plain;
  TestServer secure([&plain](const RecordedRequest&) { return Reply::redirect(302, plain.url() + "/down"); },
                    {.tls = testing::Tls::Leaf});
  Harness h;
  net::TargetClient client(h.engine(), {.limit = 5s, .checkCertificates = false});
  auto out = h.run(fetch(client, request("GET", secure.url() + "/up")));
  ASSERT_EQ(out.error, "");
  ASSERT_EQ(plain.requestCount(), 1u);
  EXPECT_FALSE(plain.requests()[0].has("Referer"));
}

TEST(Redirect, BadLocationFailsTheExchange) {
  TestServer server([](const RecordedRequest&) { return Reply::redirect(302, "http://[::1"); });
  Harness h;
  net::TargetClient client(h.engine(), {.limit = 5s});
  auto out = h.run(fetch(client, request("GET", server.url() + "/x")));
  EXPECT_TRUE(out.error.starts_with("Get \"" + server.url() + "/x\": failed to parse Location header")) << out.error;
}

// --- certificates ---

struct TlsCase {
  testing::Tls tls;
  bool allowUntrusted;
  bool trustCa;  // SSL_CERT_FILE names the test CA
  bool accepted;
};

TEST(TargetTls, CertificatePolicy) {
  const auto& certs = testing::TestCertificates::get();
  const std::vector<TlsCase> cases = {
      {testing::Tls::Leaf, false, false, false},     {testing::Tls::Leaf, true, false, true},
      {testing::Tls::Leaf, false, true, true},       {testing::Tls::OtherName, false, true, false},
      {testing::Tls::Expired, false, true, false},   {testing::Tls::SelfSigned, false, true, false},
      {testing::Tls::SelfSigned, true, false, true}, {testing::Tls::OtherName, true, false, true},
  };
  for (const auto& c : cases) {
    const testing::ScopedEnvironment store({c.trustCa ? "SSL_CERT_FILE=" + certs.caFile : "SSL_CERT_FILE"});
    TestServer server(TestServer::Handler{}, {.tls = c.tls});
    Harness h;  // the engine reads SSL_CERT_FILE when it is made
    net::TargetClient client(h.engine(), {.limit = 5s, .checkCertificates = !c.allowUntrusted});
    auto out = h.run(fetch(client, request("GET", server.url() + "/t")));
    const std::string label = std::to_string(static_cast<int>(c.tls)) + (c.allowUntrusted ? " untrusted" : "") +
                              (c.trustCa ? " trusted" : "");
    if (c.accepted) {
      EXPECT_EQ(out.error, "") << label;
      EXPECT_EQ(out.body, "ok") << label;
    } else {
      EXPECT_TRUE(out.error.starts_with("Get \"" + server.url() + "/t\": ")) << label << out.error;
    }
  }
}

TEST(ApiClientTls, AlwaysVerifiesAndHonoursSslCertFile) {
  const auto& certs = testing::TestCertificates::get();
  TestServer server(TestServer::Handler{}, {.tls = testing::Tls::Leaf});
  {
    const testing::ScopedEnvironment noStore({"SSL_CERT_FILE"});
    Harness h;
    net::ApiClient api(h.engine());
    EXPECT_NE(h.run(fetch(api, request("GET", server.url()))).error, "");
  }
  const testing::ScopedEnvironment store({"SSL_CERT_FILE=" + certs.caFile});
  Harness h;
  net::ApiClient api(h.engine());
  auto out = h.run(fetch(api, request("GET", server.url())));
  EXPECT_EQ(out.error, "");
  EXPECT_EQ(out.body, "ok");
}

}  // namespace
}  // namespace tavrin::nettest
