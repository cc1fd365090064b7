// squid and the Kerberos realm, seen through curl: every proxy authentication scheme, names that
// only squid resolves, and CONNECT to a local TLS server.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <strings.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/certificates.hpp"
#include "support/environment.hpp"
#include "support/eventually.hpp"
#include "support/kerberos_realm.hpp"
#include "support/squid_proxy.hpp"
#include "support/test_server.hpp"

using namespace std::chrono_literals;
using namespace tavrin::testing;

namespace {

struct ProxiedCall {
  std::string url;
  std::string proxy;
  // Leaving it unset is not the same as ":". Unset, curl has nothing to answer a challenge with;
  // an empty user and password make it take the identity from the Kerberos ticket.
  std::optional<std::string> credentials{};  // CURLOPT_PROXYUSERPWD, "user:password" or ":"
  bool tunnel = false;                       // CONNECT even for http URLs
};

struct ProxiedResult {
  CURLcode code = CURLE_OK;
  long status = 0;
  // The proxy's answer to CONNECT, or 0 if none was sent. For a tunnelled request this is where a
  // refusal by the proxy shows.
  long connectStatus = 0;
  std::string body;
  std::vector<std::string> offered;  // the schemes of the Proxy-Authenticate lines, in order
};

// Curl may deliver a body in several pieces, so each is appended. Returning any other number than
// the bytes received would make curl abort the transfer.
std::size_t collectBody(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Curl passes one complete header line per call, for every response of the transfer. When an
// exchange takes several rounds, the offers of each 407 therefore add up in the same list.
std::size_t collectOffers(char* data, std::size_t size, std::size_t n, void* out) {
  const std::string line(data, size * n);
  const std::string name = "proxy-authenticate:";
  if (line.size() > name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
    // The scheme is the first word after the colon. A line with Basic realm="x" gives Basic, and
    // Negotiate without parameters ends at the CR, which is why the line end is among the stop
    // characters.
    const auto start = line.find_first_not_of(' ', name.size());
    static_cast<std::vector<std::string>*>(out)->push_back(
        line.substr(start, line.find_first_of(" \r\n", start) - start));
  }
  return size * n;
}

// One request through a proxy with CURLAUTH_ANY: curl picks the best scheme the proxy offers.
ProxiedResult fetchThrough(const ProxiedCall& call) {
  CURL* h = curl_easy_init();
  ProxiedResult result;
  curl_easy_setopt(h, CURLOPT_URL, call.url.c_str());
  // An empty string turns proxies off altogether, even those named in environment variables, so
  // the same function can also make a direct request.
  curl_easy_setopt(h, CURLOPT_PROXY, call.proxy.c_str());
  curl_easy_setopt(h, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
  if (call.credentials) curl_easy_setopt(h, CURLOPT_PROXYUSERPWD, call.credentials->c_str());
  // Needed only to tunnel http URLs; curl uses CONNECT for https through an HTTP proxy in any
  // case.
  curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, call.tunnel ? 1L : 0L);
  // Lets curl verify the local TLS server against the test authority instead of the system's.
  curl_easy_setopt(h, CURLOPT_CAINFO, TestCertificates::get().caFile.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collectOffers);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &result.offered);
  // Turns a proxy that hangs into a failed transfer instead of a blocked test run.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 15000L);
  // Keeps curl from using signals for its timeouts, which would be a hazard in a process with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  result.code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
  curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &result.connectStatus);
  curl_easy_cleanup(h);
  return result;
}

// The last access log line that admitted the client, once squid has written it.
std::optional<SquidLogEntry> lastAdmitted(const SquidProxy& proxy) {
  std::optional<SquidLogEntry> found;
  // Squid may write the line only after the client has its answer, so the log is read again for up
  // to 5 seconds. Each match overwrites the one before, which leaves the last. Lines with 407 are
  // skipped because a challenge normally precedes the admitted request; any other status counts.
  // If nothing turns up, the result is empty and the caller has to check it.
  eventually(
      [&] {
        for (const SquidLogEntry& entry : proxy.accessLog()) {
          if (entry.status != 407) found = entry;
        }
        return found.has_value();
      },
      5s);
  return found;
}

// Used as the message of an assertion, so the log is read only when that assertion fails.
std::string describe(const SquidProxy& proxy, const ProxiedResult& result) {
  return "curl: " + std::string(curl_easy_strerror(result.code)) + ", status " + std::to_string(result.status) +
         "\nsquid's log:\n" + proxy.cacheLog();
}

// One realm for the whole suite: its KDC and ticket serve every case.
class SquidAuthTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The realm is shared, so a test that changes it,
  // for example by destroying the ticket, must restore it for the next one.
  static void SetUpTestSuite() { realm_ = std::make_unique<KerberosRealm>(); }
  static void TearDownTestSuite() { realm_.reset(); }
  // The realm's variables are set for each test and dropped in TearDown, before the realm itself
  // goes away.
  void SetUp() override { kerberos_ = std::make_unique<ScopedEnvironment>(realm_->clientEnvironment()); }
  void TearDown() override { kerberos_.reset(); }

  static std::unique_ptr<KerberosRealm> realm_;
  std::unique_ptr<ScopedEnvironment> kerberos_;
  // A member of the fixture, so each test gets a fresh server.
  TestServer server_{[](const RecordedRequest&) { return Reply::text(200, "behind the proxy"); }};
};

// Null until SetUpTestSuite fills it.
std::unique_ptr<KerberosRealm> SquidAuthTest::realm_;

TEST(SquidProxyTest, NamesOnlySquidResolvesReachTheServer) {
  ScopedEnvironment noProxy(proxyVariableNames());
  TestServer server([](const RecordedRequest& r) { return Reply::text(200, "got " + r.target); });
  // Two at once: each has its own folder, port and shared memory.
  SquidProxy first;
  SquidProxy second;
  // Both proxies are running while each is asked, so a clash between them would show here. They
  // require no authentication, which is why user and scheme are empty in the log.
  for (const SquidProxy* proxy : {&first, &second}) {
    const ProxiedResult result = fetchThrough({.url = proxy->targetUrl(server, "/x"), .proxy = proxy->url()});
    ASSERT_EQ(result.code, CURLE_OK) << describe(*proxy, result);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, "got /x");
    const auto entry = lastAdmitted(*proxy);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->method, "GET");
    EXPECT_EQ(entry->target, proxy->targetUrl(server, "/x"));
    EXPECT_EQ(entry->user, "");
    EXPECT_EQ(entry->scheme, "");
  }
  // Without the proxy the name means nothing.
  const ProxiedResult direct = fetchThrough({.url = first.targetUrl(server, "/x"), .proxy = ""});
  EXPECT_EQ(direct.code, CURLE_COULDNT_RESOLVE_HOST);
}

TEST(SquidProxyTest, RefusesDestinationsBeyondLoopback) {
  SquidProxy proxy;
  // The address belongs to a range reserved for documentation. The 403 comes from squid itself,
  // and curl reports success because the HTTP exchange as such worked.
  const ProxiedResult result = fetchThrough({.url = "http://192.0.2.1/", .proxy = proxy.url()});
  EXPECT_EQ(result.code, CURLE_OK);
  EXPECT_EQ(result.status, 403);
}

TEST(SquidProxyTest, TunnelsToTlsServerOnAnyLoopbackPort) {
  TestServer tls([](const RecordedRequest&) { return Reply::text(200, "secret"); }, {.tls = Tls::Leaf});
  SquidProxy proxy({.auth = {ProxyAuth::Basic}});
  // The tunnel flag is left off, as the https URL leads to CONNECT by itself. The connect status
  // is then squid's answer, and the plain status comes from the TLS server behind it. For a tunnel
  // squid logs host and port instead of a URL.
  const ProxiedResult result =
      fetchThrough({.url = proxy.targetUrl(tls, "/"), .proxy = proxy.url(), .credentials = "alice:wonderland"});
  ASSERT_EQ(result.code, CURLE_OK) << describe(proxy, result);
  EXPECT_EQ(result.connectStatus, 200);
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, "secret");
  const auto entry = lastAdmitted(proxy);  // written when curl closed the tunnel
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->method, "CONNECT");
  EXPECT_EQ(entry->target, "api.egress.test:" + std::to_string(tls.port()));
  EXPECT_EQ(entry->user, "alice");
  EXPECT_EQ(entry->scheme, "Basic");
}

// Each row gets its own proxy with a single scheme and is tried twice, first as a plain request
// and then through a tunnel. Admitted rows are also checked against the access log, which must
// hold exactly one line with status 200 for each of the two.
TEST_F(SquidAuthTest, EachSchemeAdmitsItsUserAndOnlyThem) {
  struct Case {
    const char* name;
    ProxyAuth auth;
    std::optional<std::string> credentials;
    long status;       // what the client finally gets
    const char* user;  // in the access log, when admitted (a part of it for NTLM)
    const char* scheme;
  } const cases[] = {
      {"basic", ProxyAuth::Basic, "alice:wonderland", 200, "alice", "Basic"},
      {"basic, wrong password", ProxyAuth::Basic, "alice:looking-glass", 407, "", ""},
      {"basic, no credentials", ProxyAuth::Basic, std::nullopt, 407, "", ""},
      {"digest", ProxyAuth::Digest, "alice:wonderland", 200, "alice", "Digest"},
      {"digest, wrong password", ProxyAuth::Digest, "alice:looking-glass", 407, "", ""},
      // ntlm_fake_auth admits any password; squid 5 records the user with stray bytes around it.
      {"ntlm", ProxyAuth::Ntlm, "CORP\\bob:anything", 200, "bob", "NTLM"},
      {"negotiate with the ticket", ProxyAuth::Negotiate, ":", 200, "alice@TAVRIN.TEST", "Negotiate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SquidProxy proxy({.auth = {c.auth}, .realm = realm_.get()});
    for (bool tunnel : {false, true}) {
      const ProxiedResult result = fetchThrough(
          {.url = proxy.targetUrl(server_, "/"), .proxy = proxy.url(), .credentials = c.credentials, .tunnel = tunnel});
      if (c.status == 200) {
        ASSERT_EQ(result.code, CURLE_OK) << describe(proxy, result);
        EXPECT_EQ(tunnel ? result.connectStatus : result.status, 200) << describe(proxy, result);
        EXPECT_EQ(result.body, "behind the proxy");
      } else {
        // The curl code is not checked here: a refused CONNECT makes the transfer fail, while a
        // refused plain request is an ordinary response with status 407.
        EXPECT_EQ(tunnel ? result.connectStatus : result.status, c.status) << describe(proxy, result);
      }
    }
    if (c.status != 200) continue;
    std::vector<SquidLogEntry> admitted;
    eventually(
        [&] {
          // Every attempt reads the whole log from the start, so entries kept from the last
          // attempt would be counted twice.
          admitted.clear();
          for (const SquidLogEntry& e : proxy.accessLog()) {
            if (e.status == 200) admitted.push_back(e);
          }
          return admitted.size() == 2;
        },
        5s);
    ASSERT_EQ(admitted.size(), 2u);
    for (const SquidLogEntry& entry : admitted) {
      EXPECT_NE(entry.user.find(c.user), std::string::npos) << entry.user;
      EXPECT_EQ(entry.scheme, c.scheme);
    }
    // The order follows the loop above, which sends the plain request before the tunnelled one.
    EXPECT_EQ(admitted[0].method, "GET");
    EXPECT_EQ(admitted[1].method, "CONNECT");
  }
}

TEST_F(SquidAuthTest, SeveralSchemesAreOfferedInOrderAndCurlPicksNegotiate) {
  SquidProxy proxy({.auth = {ProxyAuth::Ntlm, ProxyAuth::Negotiate}, .realm = realm_.get()});
  // Without credentials curl cannot answer the challenge, so there is a single 407 and each scheme
  // is listed once, in the order configured for the proxy.
  const ProxiedResult refused = fetchThrough({.url = proxy.targetUrl(server_, "/"), .proxy = proxy.url()});
  EXPECT_EQ(refused.status, 407);
  EXPECT_EQ(refused.offered, (std::vector<std::string>{"NTLM", "Negotiate"}));

  // Curl ranks the schemes itself and takes Negotiate, although NTLM is offered first.
  const ProxiedResult admitted =
      fetchThrough({.url = proxy.targetUrl(server_, "/"), .proxy = proxy.url(), .credentials = ":"});
  ASSERT_EQ(admitted.status, 200) << describe(proxy, admitted);
  const auto entry = lastAdmitted(proxy);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->scheme, "Negotiate");
  EXPECT_EQ(entry->user, realm_->userPrincipal());
}

TEST_F(SquidAuthTest, NegotiateNeedsTheTicketAndAcceptsEitherProxyName) {
  SquidProxy proxy({.auth = {ProxyAuth::Negotiate}, .realm = realm_.get()});
  // The client asks for HTTP/<the proxy's host as given>; the realm has keys for both names.
  for (const std::string_view host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    const std::string proxyUrl = "http://" + std::string(host) + ":" + std::to_string(proxy.port());
    const ProxiedResult result =
        fetchThrough({.url = proxy.targetUrl(server_, "/"), .proxy = proxyUrl, .credentials = ":"});
    EXPECT_EQ(result.status, 200) << describe(proxy, result);
  }
  realm_->destroyTicket();
  const ProxiedResult noTicket =
      fetchThrough({.url = proxy.targetUrl(server_, "/"), .proxy = proxy.url(), .credentials = ":"});
  // The realm serves the whole suite, so the ticket is fetched again before the check, whatever
  // its outcome.
  realm_->getTicket();
  EXPECT_EQ(noTicket.status, 407);
}

}  // namespace
