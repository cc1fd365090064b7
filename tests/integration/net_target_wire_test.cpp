// What a target sees of a request, and what the target client reports of the answer.
#include <gtest/gtest.h>

#include "net_harness.hpp"
#include "support/environment.hpp"
#include "support/gzip.hpp"
#include "support/test_server.hpp"
#include "tavrin/version.hpp"

namespace tavrin::nettest {
namespace {

using testing::RecordedRequest;
using testing::TestServer;

struct WireCase {
  const char* name;
  std::string method;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string wantMethod;
  std::string wantContentLength;   // "-" when no length line may appear
  std::string wantUserAgent;       // "-" when no User-Agent line may appear
  std::string wantAcceptEncoding;  // "-" when absent
};

class TargetWire : public ::testing::TestWithParam<WireCase> {};

TEST_P(TargetWire, TargetSeesTheRequestAsGiven) {
  const auto& c = GetParam();
  TestServer server;
  Harness h;
  net::TargetClient client(h.engine(), {.limit = 5s});
  auto req = request(c.method, server.url() + "/p?q=1", c.body);
  for (const auto& [n, v] : c.headers) req.setHeader(n, v);
  auto out = h.run(fetch(client, std::move(req)));
  ASSERT_EQ(out.error, "");
  ASSERT_EQ(server.requestCount(), 1u);
  const RecordedRequest r = server.requests()[0];
  EXPECT_EQ(r.method, c.wantMethod);
  EXPECT_EQ(r.target, "/p?q=1");
  EXPECT_EQ(r.values("Host"), std::vector<std::string>{"127.0.0.1:" + std::to_string(server.port())});
  EXPECT_EQ(r.body, c.body);
  EXPECT_FALSE(r.has("Transfer-Encoding"));
  EXPECT_FALSE(r.has("Expect"));
  if (c.wantContentLength == "-")
    EXPECT_FALSE(r.has("Content-Length")) << r.rawHead;
  else
    EXPECT_EQ(r.values("Content-Length"), std::vector<std::string>{c.wantContentLength}) << r.rawHead;
  if (c.wantUserAgent == "-")
    EXPECT_FALSE(r.has("User-Agent")) << r.rawHead;
  else
    EXPECT_EQ(r.header("User-Agent"), c.wantUserAgent);
  if (c.wantAcceptEncoding == "-")
    EXPECT_FALSE(r.has("Accept-Encoding")) << r.rawHead;
  else
    EXPECT_EQ(r.header("Accept-Encoding"), c.wantAcceptEncoding);
  bool callerGaveAccept = false, callerGaveType = false;
  for (const auto& [n, v] : c.headers) {
    callerGaveAccept |= n == "accept";
    callerGaveType |= n == "content-type";
  }
  EXPECT_EQ(r.has("Accept"), callerGaveAccept) << r.rawHead;
  EXPECT_EQ(r.has("Content-Type"), callerGaveType) << r.rawHead;
}

const std::string kAgent = tavrin::kUserAgent;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, TargetWire,
    ::testing::Values(
        WireCase{"EmptyMethodIsGet", "", "", {}, "GET", "-", kAgent, "gzip"},
        WireCase{"LowerCaseMethodUnchanged", "post", "", {}, "post", "-", kAgent, "gzip"},
        WireCase{"PostEmptyBodyHasZeroLength", "POST", "", {}, "POST", "0", kAgent, "gzip"},
        WireCase{"PutEmptyBodyHasZeroLength", "PUT", "", {}, "PUT", "0", kAgent, "gzip"},
        WireCase{"PatchEmptyBodyHasZeroLength", "PATCH", "", {}, "PATCH", "0", kAgent, "gzip"},
        WireCase{"DeleteEmptyBodyHasNoLength", "DELETE", "", {}, "DELETE", "-", kAgent, "gzip"},
        WireCase{"GetWithBodyHasExactLength", "GET", "abc", {}, "GET", "3", kAgent, "gzip"},
        WireCase{"CustomMethodWithBody", "PROPFIND", "<x/>", {{"content-type", "text/xml"}}, "PROPFIND", "4", kAgent,
                 "gzip"},
        WireCase{"LargeBodyWithoutExpect", "POST", std::string(3 << 20, 'x'), {}, "POST", std::to_string(3 << 20),
                 kAgent, "gzip"},
        WireCase{"CallerFramingIgnored", "POST", "hello",
                 {{"content-length", "99"}, {"transfer-encoding", "chunked"}, {"trailer", "X-T"}, {"host", "evil.test"}},
                 "POST", "5", kAgent, "gzip"},
        WireCase{"CallerUserAgentKept", "GET", "", {{"user-agent", "probe/1"}}, "GET", "-", "probe/1", "gzip"},
        WireCase{"EmptyUserAgentRemovesTheLine", "GET", "", {{"User-Agent", ""}}, "GET", "-", "-", "gzip"},
        WireCase{"CallerAcceptEncodingKept", "GET", "", {{"accept-encoding", "br"}}, "GET", "-", kAgent, "br"},
        WireCase{"RangeAsksNoGzip", "GET", "", {{"range", "bytes=0-1"}}, "GET", "-", kAgent, "-"},
        WireCase{"HeadAsksNoGzip", "HEAD", "", {}, "HEAD", "-", kAgent, "-"},
        WireCase{"CallerAcceptKept", "GET", "", {{"accept", "application/json"}}, "GET", "-", kAgent, "gzip"}),
    [](const auto& param) { return std::string(param.param.name); });
// clang-format on

TEST(TargetWire, HeadersGoOutCanonicalWithOneValueAndEmptyValuesKept) {
  TestServer server;
  Harness h;
  net::TargetClient client(h.engine(), {.limit = 5s});
  auto req = request("GET", server.url());
  req.setHeader("x-trace-id", "1");
  req.setHeader("X-TRACE-ID", "2");
  req.setHeader("x-empty", "");
  auto out = h.run(fetch(client, std::move(req)));
  ASSERT_EQ(out.error, "");
  const auto r = server.requests().at(0);
  EXPECT_EQ(r.values("X-Trace-Id"), std::vector<std::string>{"2"});
  EXPECT_NE(r.rawHead.find("X-Trace-Id: 2\r\n"), std::string::npos) << r.rawHead;
  EXPECT_TRUE(r.has("X-Empty")) << r.rawHead;
  EXPECT_EQ(r.target, "/");
}

TEST(TargetWire, BasicAuthorizationFromUrlUnlessGiven) {
  TestServer server;
  Harness h;
  net::TargetClient client(h.engine(), {.limit = 5s});
  const std::string base = "http://al%20ice:p%40ss@127.0.0.1:" + std::to_string(server.port()) + "/";
  auto first = h.run(fetch(client, request("GET", base)));
  auto given = request("GET", base);
  given.setHeader("Authorization", "Bearer t");
  auto second = h.run(fetch(client, std::move(given)));
  ASSERT_EQ(first.error + second.error, "");
  const auto rs = server.requests();
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[0].header("Authorization"), "Basic YWwgaWNlOnBAc3M=");  // "al ice:p@ss"
  EXPECT_EQ(rs[1].values("Authorization"), std::vector<std::string>{"Bearer t"});
}

TEST(TargetWire, EachCallUsesAFreshConnectionAndNoProxy) {
  const testing::ScopedEnvironment proxy({"HTTP_PROXY=http://127.0.0.1:1", "http_proxy=http://127.0.0.1:1"});
  TestServer server;
  Harness h;
  for (int i = 0; i < 3; ++i) {
    net::TargetClient client(h.engine(), {.limit = 5s});
    auto out = h.run(fetch(client, request("GET", server.url() + "/x")));
    EXPECT_EQ(out.error, "");
  }
  EXPECT_EQ(server.requestCount(), 3u);
  EXPECT_EQ(server.connectionCount(), 3u);
}

// --- the answer as reported ---

TEST(TargetAnswer, HeadersCanonicalAllValuesInOrderNoTransferEncoding) {
  TestServer server([](const RecordedRequest&) {
    testing::Reply reply = testing::Reply::text(201, "chunked body");
    reply.headers.push_back({"set-cookie", "a=1"});
    reply.headers.push_back({"SET-COOKIE", "b=2"});
    reply.headers.push_back({"x-lower-name", "v"});
    reply.framing = testing::Framing::Chunked;
    reply.interim = {100, 103};
    return reply;
  });
  Harness h;
  net::TargetClient client(h.engine(), {.limit = 5s});
  auto out = h.run(fetch(client, request("GET", server.url())));
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(out.status, 201);
  EXPECT_EQ(out.body, "chunked body");
  EXPECT_EQ(out.headers["Set-Cookie"], (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(out.headers["X-Lower-Name"], std::vector<std::string>{"v"});
  EXPECT_EQ(out.headers.count("Transfer-Encoding"), 0u);
  EXPECT_EQ(out.headers.count("Link"), 0u);  // from the 103 block, which is not the answer
}

TEST(TargetAnswer, ErrorStatusesAndEmptyBodiesAreAnswers) {
  for (int status : {204, 304, 404, 500}) {
    TestServer server([status](const RecordedRequest&) {
      auto reply = testing::Reply::text(status, status >= 400 ? "oops" : "");
      if (status < 300 || status == 304) reply.framing = testing::Framing::None;
      return reply;
    });
    Harness h;
    net::TargetClient client(h.engine(), {.limit = 5s});
    auto out = h.run(fetch(client, request("GET", server.url())));
    EXPECT_EQ(out.error, "") << status;
    EXPECT_EQ(out.status, status);
    EXPECT_EQ(out.body, status >= 400 ? "oops" : "") << status;
  }
}

TEST(TargetAnswer, HeadAnswerHasNoBodyDespiteItsLength) {
  TestServer server([](const RecordedRequest&) { return testing::Reply::text(200, "twelve bytes"); });
  Harness h;
  net::TargetClient client(h.engine(), {.limit = 5s});
  auto out = h.run(fetch(client, request("HEAD", server.url())));
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(out.body, "");
  EXPECT_EQ(out.headers["Content-Length"], std::vector<std::string>{"12"});
}

TEST(TargetAnswer, GzipDecodedOnlyWhenTheClientAskedForIt) {
  const std::string plain(100000, 'z');
  TestServer server([&plain](const RecordedRequest&) {
    auto reply = testing::Reply::gzipped(plain);
    reply.trickleBytes = 1000;  // arrives in many parts
    return reply;
  });
  Harness h;
  net::TargetClient client(h.engine(), {.limit = 5s});

  auto asked = h.run(fetch(client, request("GET", server.url())));
  ASSERT_EQ(asked.error + asked.bodyError, "");
  EXPECT_EQ(asked.body, plain);
  EXPECT_EQ(asked.headers.count("Content-Encoding"), 0u);
  EXPECT_EQ(asked.headers.count("Content-Length"), 0u);

  auto own = request("GET", server.url());
  own.setHeader("Accept-Encoding", "gzip");
  auto raw = h.run(fetch(client, std::move(own)));
  ASSERT_EQ(raw.error + raw.bodyError, "");
  EXPECT_EQ(testing::gzipDecompress(raw.body), plain);
  EXPECT_EQ(raw.headers["Content-Encoding"], std::vector<std::string>{"gzip"});
  EXPECT_EQ(raw.headers["Content-Length"], std::vector<std::string>{std::to_string(raw.body.size())});
}

TEST(TargetAnswer, CorruptOrCutGzipIsABodyReadFailure) {
  TestServer corrupt([](const RecordedRequest&) { return testing::Reply::corruptGzip(); });
  const std::string packed = testing::gzipCompress(std::string(5000, 'q'));
  TestServer cut([&packed](const RecordedRequest&) {
    auto reply =
        testing::Reply::raw("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + packed.substr(0, packed.size() / 2));
    return reply;  // ends at close, half a member
  });
  Harness h;
  net::TargetClient client(h.engine(), {.limit = 5s});
  for (auto* server : {&corrupt, &cut}) {
    auto out = h.run(fetch(client, request("GET", server->url() + "/z")));
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.status, 200);
    EXPECT_TRUE(out.bodyError.starts_with("Get \"" + server->url() + "/z\": ")) << out.bodyError;
  }
}

// --- refusals ---

TEST(TargetRefusal, MakeRequestRefusesBadMethodsAndUrls) {
  auto method = net::makeRequest("G T", "http://127.0.0.1/");
  ASSERT_FALSE(method);
  EXPECT_EQ(method.error().message, "net/http: invalid method \"G T\"");
  for (std::string url : {"http://127.0.0.1/a\nb", "http://[::1", "http://user:secret@[bad/", "http://127.0.0.1:port/x",
                          "http://user:secret@127.0.0.1:99999/", "http://[::1]:8x/"}) {
    auto made = net::makeRequest("GET", url);
    ASSERT_FALSE(made) << url;
    EXPECT_TRUE(made.error().message.starts_with("parse \"")) << made.error().message;
    EXPECT_EQ(made.error().message.find("secret"), std::string::npos) << made.error().message;
  }
  for (std::string url :
       {"", "example.com/path", "http://127.0.0.1/a b|c", "localhost:8080/x", "http://h:/x", "http://[::1]:65535/"})
    EXPECT_TRUE(net::makeRequest("GET", url)) << url;
  // A port that is not a number must not fall back to the default port with the rest as a path.
  EXPECT_EQ(net::makeRequest("GET", "http://127.0.0.1:port/x").error().message,
            "parse \"http://127.0.0.1:port/x\": invalid port \":port\" after host");
}

TEST(TargetRefusal, SendRefusesBeforeAnythingIsSent) {
  TestServer server;
  const std::string base = server.url();
  struct Case {
    std::string method, url;
    std::pair<std::string, std::string> header;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"GET", "example.com/path", {}, "Get \"example.com/path\": unsupported protocol scheme \"\""},
      {"", "", {}, "Get \"\": unsupported protocol scheme \"\""},
      {"POST", "ftp://127.0.0.1/x", {}, "Post \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\""},
      {"get", "http:///nohost", {}, "get \"http:///nohost\": http: no Host in request URL"},
      {"GET", base, {"Bad Name", "v"}, "Get \"" + base + "\": net/http: invalid header field name \"Bad Name\""},
      {"GET",
       base,
       {"X-A", "a\r\nInjected: 1"},
       "Get \"" + base + "\": net/http: invalid header field value for \"X-A\""},
      {"GET",
       base,
       {"X-A", std::string("a\0b", 3)},
       "Get \"" + base + "\": net/http: invalid header field value for \"X-A\""},
  };
  Harness h;
  net::TargetClient client(h.engine(), {.limit = 5s});
  for (const auto& c : cases) {
    auto req = request(c.method, c.url);
    if (!c.header.first.empty()) req.setHeader(c.header.first, c.header.second);
    auto out = h.run(fetch(client, std::move(req)));
    EXPECT_EQ(out.error, c.want);
  }
  // A tab inside a value is allowed.
  auto tab = request("GET", base);
  tab.setHeader("X-Tab", "a\tb");
  EXPECT_EQ(h.run(fetch(client, std::move(tab))).error, "");
  EXPECT_EQ(server.requestCount(), 1u);
}

}  // namespace
}  // namespace tavrin::nettest
