// TLS with the test certificates, the forward proxy and the fake API server, seen through curl.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/certificates.hpp"
#include "support/fake_api_server.hpp"
#include "support/proxy_server.hpp"
#include "support/test_server.hpp"

using namespace std::chrono_literals;
using namespace tavrin::testing;

namespace {

// Leaving caFile, resolve or authorization empty leaves out its curl option or header, and
// postBody counts only when post is true. Designated initialisers must name the fields in the
// order declared here, so moving a field breaks the calls below.
struct CurlCall {
  std::string url{};
  std::string caFile{};
  std::string proxy{};
  std::string resolve{};  // "host:port:address"
  std::string postBody{};
  bool post = false;
  std::string authorization{};
  long timeoutMs = 10000;
};

// An HTTP error such as 403 or 500 still gives CURLE_OK, since perform() does not ask curl to fail
// on it; tests check code for the transfer and status for the answer. Both statuses stay 0 when no
// such answer came. connectStatus is the proxy's reply to CONNECT.
struct CurlResult {
  CURLcode code = CURLE_OK;
  long status = 0;
  long connectStatus = 0;
  std::string body;
};

// curl may call this many times per body, and what came before a timeout or a cut stays in the
// string. Returning any count other than size * n would make curl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

CurlResult perform(const CurlCall& call) {
  CURL* h = curl_easy_init();
  CurlResult result;
  curl_slist* resolve = nullptr;
  curl_slist* headers = nullptr;
  curl_easy_setopt(h, CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, call.timeoutMs);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Set even when empty: left unset, curl would take a proxy from environment variables such as
  // https_proxy.
  curl_easy_setopt(h, CURLOPT_PROXY, call.proxy.c_str());  // "" means no proxy
  if (!call.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, call.caFile.c_str());
  if (!call.resolve.empty()) {
    resolve = curl_slist_append(resolve, call.resolve.c_str());
    curl_easy_setopt(h, CURLOPT_RESOLVE, resolve);
  }
  if (!call.authorization.empty()) {
    headers = curl_slist_append(headers, ("Authorization: " + call.authorization).c_str());
  }
  if (call.post) {
    headers = curl_slist_append(headers, "Content-Type: application/json");
    // This option also turns the request into a POST. curl keeps the pointer without copying, so
    // call must outlive the transfer, and it measures the body with strlen, so a zero byte would
    // end it early.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, call.postBody.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  result.code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
  curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &result.connectStatus);
  // curl uses both lists during the transfer without copying them, so they are freed only once it
  // is over. Freeing a list that was never filled (null) does nothing.
  curl_slist_free_all(resolve);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return result;
}

TEST(TestCertificatesTest, VerifyingClientsTrustOnlyTheGoodLeaf) {
  struct Case {
    Tls tls;
    const char* host;
    CURLcode expected;
  } const cases[] = {
      {Tls::Leaf, "127.0.0.1", CURLE_OK},
      {Tls::Leaf, "localhost", CURLE_OK},
      {Tls::Leaf, "api.test", CURLE_OK},
      {Tls::Leaf, "sub.api.test", CURLE_OK},
      {Tls::SelfSigned, "127.0.0.1", CURLE_PEER_FAILED_VERIFICATION},
      {Tls::Expired, "127.0.0.1", CURLE_PEER_FAILED_VERIFICATION},
      {Tls::OtherName, "127.0.0.1", CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " tls " + std::to_string(static_cast<int>(c.tls)));
    TestServer server({}, {.tls = c.tls});
    const std::string port = std::to_string(server.port());
    const CurlResult r = perform({.url = "https://" + std::string(c.host) + ":" + port + "/",
                                  .caFile = TestCertificates::get().caFile,
                                  .resolve = std::string(c.host) + ":" + port + ":127.0.0.1"});
    EXPECT_EQ(r.code, c.expected) << curl_easy_strerror(r.code);
    if (c.expected == CURLE_OK) {
      EXPECT_EQ(r.body, "ok");
    }
  }
}

// An IPv6 address needs brackets in a URL, so the port's colon can be told from the address's own;
// the certificate must cover ::1 itself.
TEST(TestCertificatesTest, LeafServesOverIpv6Loopback) {
  TestServer server({}, {.tls = Tls::Leaf, .address = "::1"});
  const CurlResult r = perform({.url = server.url() + "/", .caFile = TestCertificates::get().caFile});
  EXPECT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
  EXPECT_EQ(server.url(), "https://[::1]:" + std::to_string(server.port()));
}

// curl asks a proxy for an http URL with the whole URL as target, but for https it sends CONNECT
// with host and port only, then speaks TLS through the tunnel. The calls run one after the other,
// so seen[0] is the GET and seen[1] the CONNECT.
TEST(ProxyServerTest, ForwardsAbsoluteFormAndTunnels) {
  ProxyServer proxy;
  TestServer plain;
  TestServer secure({}, {.tls = Tls::Leaf});

  const CurlResult viaHttp = perform({.url = plain.url() + "/a?b=1", .proxy = proxy.url()});
  EXPECT_EQ(viaHttp.code, CURLE_OK) << curl_easy_strerror(viaHttp.code);
  EXPECT_EQ(viaHttp.body, "ok");
  const CurlResult viaTunnel =
      perform({.url = secure.url() + "/s", .caFile = TestCertificates::get().caFile, .proxy = proxy.url()});
  EXPECT_EQ(viaTunnel.code, CURLE_OK) << curl_easy_strerror(viaTunnel.code);
  EXPECT_EQ(viaTunnel.body, "ok");

  ASSERT_TRUE(proxy.waitForRequests(2, 5s));
  const auto seen = proxy.requests();
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, plain.url() + "/a?b=1");
  EXPECT_EQ(seen[1].method, "CONNECT");
  EXPECT_EQ(seen[1].target, "127.0.0.1:" + std::to_string(secure.port()));

  const auto reached = plain.requests();
  ASSERT_EQ(reached.size(), 1u);
  // The proxy has cut the absolute URL down to path and query, and dropped the Proxy-Connection
  // header that curl sends to proxies.
  EXPECT_EQ(reached[0].target, "/a?b=1");
  EXPECT_FALSE(reached[0].has("Proxy-Connection"));
  EXPECT_EQ(secure.requests().at(0).target, "/s");
}

TEST(ProxyServerTest, RelaysAStreamAsItArrives) {
  ProxyServer proxy;
  FakeApiServer api({.tls = true});
  api.setStream({.body = "{\"req_id\":\"1\"}\n", .holdOpen = true});
  const std::string url = api.url() + "/atg/requests/j";
  // The stream is still held open when the 500 ms run out, so having the line already shows that
  // the proxy passes data on before the response ends.
  const CurlResult partial =
      perform({.url = url, .caFile = TestCertificates::get().caFile, .proxy = proxy.url(), .timeoutMs = 500});
  EXPECT_EQ(partial.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(partial.body, "{\"req_id\":\"1\"}\n");
  // Without the release, the second call would also wait until its own limit of 10 seconds.
  api.releaseStreams();
  const CurlResult whole = perform({.url = url, .caFile = TestCertificates::get().caFile, .proxy = proxy.url()});
  EXPECT_EQ(whole.code, CURLE_OK) << curl_easy_strerror(whole.code);
}

TEST(ProxyServerTest, RefusesDestinationsOffLoopback) {
  ProxyServer proxy;
  const CurlResult r = perform({.url = "https://192.0.2.1:443/", .proxy = proxy.url(), .timeoutMs = 5000});
  EXPECT_NE(r.code, CURLE_OK);
  EXPECT_EQ(r.connectStatus, 403);
}

TEST(FakeApiServerTest, StreamsScriptedJobs) {
  FakeApiServer api;
  // A stream set without a name answers jobs that have no script of their own, here "one". Named
  // ones are keyed by the path segment as sent, still percent-encoded: "job%20two".
  api.setStream({.body = "{\"req_id\":\"1\"}\n", .pieces = {{"{\"req_id\":\"2\"}\n", 50ms}, {"{\"req_id\":\"3\"}\n"}}});
  api.setStream("job%20two", {.status = 403, .body = "no entry"});
  api.setStream("cut", {.pieces = {{"{\"req_id\":\"1\"}\n{\"req"}}, .cutOff = true});

  const CurlResult whole = perform({.url = api.url() + "/atg/requests/one", .authorization = "Bearer t"});
  EXPECT_EQ(whole.code, CURLE_OK);
  EXPECT_EQ(whole.body, "{\"req_id\":\"1\"}\n{\"req_id\":\"2\"}\n{\"req_id\":\"3\"}\n");

  const CurlResult refused = perform({.url = api.url() + "/atg/requests/job%20two"});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "no entry");

  const CurlResult cut = perform({.url = api.url() + "/atg/requests/cut"});
  // The connection closes before the response is complete, which curl reports as a partial file
  // while keeping the bytes received, including the half line.
  EXPECT_EQ(cut.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(cut.body, "{\"req_id\":\"1\"}\n{\"req");

  ASSERT_TRUE(api.waitForStreamRequests(3, 5s));
  const auto streams = api.streamRequests();
  EXPECT_EQ(streams[0].header("Authorization"), "Bearer t");
  EXPECT_EQ(streams[1].target, "/atg/requests/job%20two");
}

TEST(FakeApiServerTest, HeldStreamEndsOnRelease) {
  FakeApiServer api;
  api.setStream({.body = "{}\n", .holdOpen = true});
  const CurlResult held = perform({.url = api.url() + "/atg/requests/j", .timeoutMs = 300});
  EXPECT_EQ(held.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(held.body, "{}\n");
  // The release also holds for requests made after it: the same job now ends at once.
  api.releaseStreams();
  const CurlResult released = perform({.url = api.url() + "/atg/requests/j"});
  EXPECT_EQ(released.code, CURLE_OK);
}

// The target must be kept as sent: decoding j%3F would give "j?", and the rest of the path would
// read as a query. Posts are recorded apart from stream requests, so the latter stay empty.
TEST(FakeApiServerTest, RecordsPostsAndAnswersTheirStatus) {
  FakeApiServer api({.tls = true});
  api.setPostStatus(500);
  const std::string body = "{\"req_id\":\"r 1\",\"status\":200}\n";
  const CurlResult r = perform({.url = api.url() + "/atg/response/j%3F/r%201",
                                .caFile = TestCertificates::get().caFile,
                                .postBody = body,
                                .post = true,
                                .authorization = "tok"});
  EXPECT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
  EXPECT_EQ(r.status, 500);
  ASSERT_TRUE(api.waitForPosts(1, 5s));
  const RecordedRequest post = api.posts().at(0);
  EXPECT_EQ(post.target, "/atg/response/j%3F/r%201");
  EXPECT_EQ(post.header("Authorization"), "tok");
  EXPECT_EQ(post.header("Content-Type"), "application/json");
  EXPECT_EQ(post.body, body);
  EXPECT_EQ(api.postCount(), 1u);
  EXPECT_TRUE(api.streamRequests().empty());
}

}  // namespace
