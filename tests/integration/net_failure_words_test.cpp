// Both clients name a failure in the same words: the target client (Asio and OpenSSL) and the
// API server's client (curl) meet each failure against real local servers.
#include <gtest/gtest.h>

#include <memory>

#include "net/proxy_finder.hpp"
#include "net/proxy_options.hpp"
#include "net_harness.hpp"
#include "support/certificates.hpp"
#include "support/environment.hpp"
#include "support/process.hpp"
#include "support/test_server.hpp"

namespace tavrin::nettest {
namespace {

using testing::Reply;
using testing::ServerOptions;
using testing::TestServer;
using testing::Tls;

constexpr auto kLimit = 400ms;

std::shared_ptr<net::ProxyFinder> directFinder() {
  auto direct = net::parseProxySetting("direct");
  if (!direct) throw std::runtime_error(direct.error().message);
  return std::make_shared<net::ProxyFinder>(direct.value(), net::ProxyFallback::Direct, utils::Logger(), "API server");
}

// The failure of the exchange or, once its head arrived, of reading its body; empty when neither
// failed.
template <class Client>
asio::awaitable<std::string> failure(Client& client, std::string url, std::chrono::milliseconds limit) {
  auto reply = co_await client.send(request("GET", std::move(url)), {}, limit);
  if (!reply) co_return reply.error().message;
  auto body = co_await reply->readAll();
  co_return body ? std::string() : body.error().message;
}

// The target client takes its limit when it is made, the API server's client with each call.
struct LimitedTarget {
  net::TargetClient client;
  asio::awaitable<utils::Result<net::Reply>> send(net::Request r, utils::Context ctx, std::chrono::milliseconds) {
    return client.send(std::move(r), std::move(ctx));
  }
};

Reply late(const testing::RecordedRequest&) {
  auto reply = Reply::text(200, "late");
  reply.headDelay = 3s;
  return reply;
}

Reply cutShort(const testing::RecordedRequest&) {
  return Reply::raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort");
}

Reply resetBeforeHead(const testing::RecordedRequest&) {
  auto reply = Reply::text(200, "never sent");
  reply.fault = testing::Fault::ResetBeforeHead;
  return reply;
}

TEST(FailureWords, BothClientsNameEachFailureAlike) {
  // The test CA trusted, so that a refused certificate is refused for its own fault; the engines
  // read SSL_CERT_FILE when they are made.
  testing::ScopedEnvironment trusted({"SSL_CERT_FILE=" + testing::TestCertificates::get().caFile});
  struct Case {
    const char* name;
    TestServer::Handler handler;  // the server's answers, when the case has a server
    Tls tls;
    std::string url;  // empty: the server's
    std::string cause;
  };
  const std::string closedPort = std::to_string(testing::freePort());
  // A name with an empty label: the system's resolver refuses it without asking a name server,
  // so nothing leaves the machine.
  const std::string unresolvable = "a..invalid";
  const std::vector<Case> cases = {
      {"refused",
       {},
       Tls::None,
       "http://127.0.0.1:" + closedPort + "/x",
       "dial tcp 127.0.0.1:" + closedPort + ": connect: connection refused"},
      {"unresolvable",
       {},
       Tls::None,
       "http://" + unresolvable + ":8080/x",
       "dial tcp: lookup " + unresolvable + ": no such host"},
      {"unknown authority", TestServer::Handler{}, Tls::SelfSigned, "",
       "tls: failed to verify certificate: x509: certificate signed by unknown authority"},
      {"name mismatch", TestServer::Handler{}, Tls::OtherName, "",
       "tls: failed to verify certificate: x509: certificate is not valid for 127.0.0.1"},
      {"expired", TestServer::Handler{}, Tls::Expired, "",
       "tls: failed to verify certificate: x509: certificate has expired or is not yet valid"},
      {"time-out", late, Tls::None, "", "timeout exceeded while awaiting headers"},
      {"reset", resetBeforeHead, Tls::None, "", "read: connection reset by peer"},
      {"closed unanswered", [](const auto&) { return Reply::raw(""); }, Tls::None, "", "EOF"},
      {"body cut short", cutShort, Tls::None, "", "unexpected EOF"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TestServer> server;
    std::string url = c.url;
    if (url.empty()) {
      server = std::make_unique<TestServer>(c.handler, ServerOptions{.tls = c.tls});
      url = server->url() + "/x";
    }
    Harness h;
    LimitedTarget target{net::TargetClient(h.engine(), {.limit = kLimit})};
    net::ApiClient api(h.engine(), directFinder());
    const std::string want = "Get \"" + url + "\": " + c.cause;
    EXPECT_EQ(h.run(failure(target, url, kLimit)), want) << c.name << ", target client";
    EXPECT_EQ(h.run(failure(api, url, kLimit)), want) << c.name << ", API server's client";
  }
}

}  // namespace
}  // namespace tavrin::nettest
