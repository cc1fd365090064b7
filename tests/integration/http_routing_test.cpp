// Routing, the CORS filter, redirects and the wire form of answers, over real sockets.
#include <gtest/gtest.h>

#include <algorithm>

#include "http_test_routes.hpp"
#include "running_agent.hpp"
#include "support/raw_client.hpp"

namespace tavrin::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kConsole = "https://console.tavrin.example";
// Ends with its own line break, so further header lines can be appended directly, as the preflight
// test does.
const std::string kConsoleOrigin = std::string("Origin: ") + kConsole + "\r\n";

// Each test gets a fresh agent and probe, so checks that a log line is absent or a probe field is
// empty aren't disturbed by earlier tests. Requests go over a real socket through send(), and the
// effects are read back from the agent's logs and from the probe that the test routes share.
class HttpRoutingTest : public ::testing::Test {
 protected:
  HttpRoutingTest() : probe_(std::make_shared<Probe>()), agent_(optionsWithRoutes(probe_)) {}

  static agent::Options optionsWithRoutes(std::shared_ptr<Probe> probe) {
    auto options = RunningAgent::options();
    addTestRoutes(options, std::move(probe));
    return options;
  }

  RawResponse send(const std::string& bytes, bool head = false) {
    // An answer to HEAD may announce a length without sending a body, so the reader has to be told
    // not to wait for one.
    return rawExchange("127.0.0.1", agent_.port(), bytes, {.headRequest = head});
  }

  // Declared before agent_ because members are initialised in declaration order and the agent's
  // options are built from this pointer.
  std::shared_ptr<Probe> probe_;
  RunningAgent agent_;
};

// Vary counts as well, since the filter sends it along with the Access-Control headers. Names are
// lower-cased first because header names are case-insensitive.
bool hasCorsHeader(const RawResponse& response) {
  return std::any_of(response.headers.begin(), response.headers.end(), [](const auto& header) {
    std::string name = header.first;
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    return name.starts_with("access-control-") || name == "vary";
  });
}

// Header lines other than Date and Content-Length, ordered by name (lines of one name keep their order).
HeaderList significantHeaders(const RawResponse& response) {
  HeaderList out;
  // Date changes between answers and Content-Length depends on the body, so neither fits a fixed
  // expected list.
  for (const auto& header : response.headers)
    if (header.first != "Date" && header.first != "Content-Length") out.push_back(header);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

TEST_F(HttpRoutingTest, HealthAnswersOkAndLogs) {
  const auto response = send(request("GET", "/health"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, R"({"status":"ok"})");
  EXPECT_EQ(response.header("Content-Type"), "application/json; charset=utf-8");
  // The body {"status":"ok"} is 15 bytes: 8 for the quoted key, 4 for the quoted value, 2 braces
  // and a colon.
  EXPECT_EQ(response.header("Content-Length"), "15");
  EXPECT_FALSE(hasCorsHeader(response));
  // Both logs are waited for rather than read at once, as a line may be written after the client
  // already has its answer.
  EXPECT_TRUE(agent_.log().waitFor("health check request received", 2s));
  EXPECT_TRUE(agent_.access().waitFor("GET     \"/health\"", 2s)) << agent_.access().text();
}

TEST_F(HttpRoutingTest, ConsoleOriginGetsTheNormalSet) {
  const auto response = send(request("GET", "/health", kConsoleOrigin));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, R"({"status":"ok"})");
  const HeaderList expected = {{"Access-Control-Allow-Credentials", "true"},
                               {"Access-Control-Allow-Origin", kConsole},
                               {"Access-Control-Expose-Headers", "Content-Length"},
                               {"Content-Type", "application/json; charset=utf-8"},
                               {"Vary", "Origin"}};
  // Compares the complete list, so an additional header fails the test just as a missing one does.
  EXPECT_EQ(significantHeaders(response), expected);
}

TEST_F(HttpRoutingTest, OtherOriginsAreForbiddenBeforeAnyHandler) {
  struct Case {
    const char* method;
    const char* target;
    const char* origin;
  };
  // Several origins are near misses of the admitted one: http for https, capital letters in the
  // host, and an explicit :443 even though that is the default port for https.
  const Case cases[] = {
      {"GET", "/health", "https://evil.example"},
      {"OPTIONS", "/run/abc", "https://evil.example"},
      {"POST", "/execute-request", "http://console.tavrin.example"},
      {"GET", "/health", "https://CONSOLE.tavrin.example"},  // compared byte for byte
      {"GET", "/health", "https://console.tavrin.example:443"},
      {"POST", "/echo/abc", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " from " + c.origin);
    const auto response = send(request(c.method, c.target, std::string("Origin: ") + c.origin + "\r\n"));
    EXPECT_EQ(response.status, 403);
    EXPECT_EQ(response.body, "");
    EXPECT_FALSE(hasCorsHeader(response));
  }
  // The refusals must leave no trace of a handler, neither the health route's log line nor a path
  // parameter in the probe.
  EXPECT_TRUE(agent_.log().matching("health check request received").empty());
  EXPECT_TRUE(probe_->lastParam.empty());
}

TEST_F(HttpRoutingTest, PreflightGetsExactlyThePreflightSet) {
  // One list serves all the requests below, so the answer depends neither on the method or headers
  // asked for nor on whether the route exists. The maximum age of 43200 seconds is 12 hours. The
  // three Vary lines are compared in the order sent, which the stable sort preserves.
  const HeaderList expected = {
      {"Access-Control-Allow-Credentials", "true"},
      {"Access-Control-Allow-Headers",
       "Origin,Content-Type,Content-Length,Accept-Encoding,X-Csrf-Token,Authorization,"
       "Access-Control-Request-Private-Network"},
      {"Access-Control-Allow-Methods", "GET,POST,PUT,PATCH,DELETE,OPTIONS"},
      {"Access-Control-Allow-Origin", kConsole},
      {"Access-Control-Allow-Private-Network", "true"},
      {"Access-Control-Max-Age", "43200"},
      {"Vary", "Origin"},
      {"Vary", "Access-Control-Request-Method"},
      {"Vary", "Access-Control-Request-Headers"},
  };
  const char* requests[][2] = {
      {"/run/abc", "Access-Control-Request-Method: POST\r\nAccess-Control-Request-Private-Network: true\r\n"},
      {"/run/abc", "Access-Control-Request-Method: POST\r\n"},  // no private-network ask
      {"/no/such/route", "Access-Control-Request-Method: POST\r\n"},
      {"/execute-request", "Access-Control-Request-Method: TRACE\r\nAccess-Control-Request-Headers: X-Other\r\n"},
  };
  for (const auto& [target, headers] : requests) {
    SCOPED_TRACE(std::string(target) + " " + headers);
    const auto response = send(request("OPTIONS", target, kConsoleOrigin + headers));
    EXPECT_EQ(response.status, 204);
    EXPECT_EQ(response.body, "");
    // A 204 answer has no body, and HTTP forbids a Content-Length on it.
    EXPECT_FALSE(response.has("Content-Length"));
    EXPECT_EQ(significantHeaders(response), expected);
  }
}

TEST_F(HttpRoutingTest, UnroutedRequestsGetNotFound) {
  // Counts as the same origin only together with a Host header naming the same host and port,
  // which the loop below sends. With another Host it would be a foreign origin and get 403 instead
  // of 404.
  const std::string sameOrigin = "Origin: http://localhost:" + std::to_string(agent_.port()) + "\r\n";
  struct Case {
    const char* method;
    const char* target;
    std::string headers;
  };
  const Case cases[] = {
      {"OPTIONS", "/run/abc", ""},          // no Origin: not a preflight
      {"OPTIONS", "/run/abc", sameOrigin},  // same origin: not a preflight
      {"POST", "/health", ""},              // known path, other method: no 405
      {"GET", "/run/abc", ""},
      {"DELETE", "/execute-request", ""},
      {"GET", "/", ""},
      {"POST", "/run/", ""},  // empty job ID
      {"POST", "/run/a/b", ""},
      {"POST", "/run/a%2Fb", ""},  // an encoded slash still separates segments
      {"GET", "/HEALTH", ""},      // case-sensitive
      {"GET", "/health//", ""},
      {"GET", "/nowhere", kConsoleOrigin},  // admitted origin: the not-found answer carries the normal set
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.headers);
    std::string host = "localhost:" + std::to_string(agent_.port());
    const auto response = send(request(c.method, c.target, c.headers, "", host));
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, "404 page not found");
    EXPECT_EQ(response.header("Content-Type"), "text/plain");
    EXPECT_FALSE(response.has("Allow"));
    // Only the case with the console's origin expects the header; for the others, an absent header
    // reads as an empty string.
    EXPECT_EQ(response.header("Access-Control-Allow-Origin"), c.headers == kConsoleOrigin ? kConsole : "");
  }
  // The GET route doesn't serve HEAD, so even a known path answers 404, here without the body
  // text.
  const auto head = send(request("HEAD", "/health"), true);
  EXPECT_EQ(head.status, 404);
  EXPECT_EQ(head.body, "");
}

TEST_F(HttpRoutingTest, TrailingSlashRedirects) {
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* location;
  };
  // GET is redirected with 301 and POST with 307, which obliges the client to repeat the method
  // and body. Only the path loses its slash: the query and escapes such as %20 reach Location
  // unchanged. In the last case "/run/.." resolves to "/".
  const Case cases[] = {
      {"GET", "/health/", 301, "/health"},
      {"GET", "/health/?verbose=1;x=%20", 301, "/health?verbose=1;x=%20"},
      {"POST", "/execute-request/", 307, "/execute-request"},
      {"POST", "/run/abc/", 307, "/run/abc"},
      {"POST", "/run/job%20one/", 307, "/run/job%20one"},
      {"POST", "/run/../", 307, "/"},  // cleaned as a path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const auto response = send(request(c.method, c.target, kConsoleOrigin));
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.header("Location"), c.location);
    // The request carries the admitted origin, yet the redirect has no CORS headers, unlike the
    // 404 answer for that origin.
    EXPECT_FALSE(hasCorsHeader(response));
    if (c.status == 301) {
      EXPECT_EQ(response.header("Content-Type"), "text/html; charset=utf-8");
      EXPECT_EQ(response.body, std::string("<a href=\"") + c.location + "\">Moved Permanently</a>.\n\n");
    } else {
      EXPECT_FALSE(response.has("Content-Type"));
      EXPECT_EQ(response.body, "");
    }
  }
  // Percent escapes stay as they are, while a raw &, < or > in the query is escaped for HTML, so
  // the address can't break out of the link's markup.
  const auto quoted = send(request("GET", "/health/?a=%22%3Cb%3E&c=<d>"));
  EXPECT_EQ(quoted.body, "<a href=\"/health?a=%22%3Cb%3E&amp;c=&lt;d&gt;\">Moved Permanently</a>.\n\n");

  // Redirects write no access line; the request after them does.
  send(request("GET", "/health"));
  // This line marks the point up to which the access log is complete enough to look for wrong
  // entries. The closing quote in the pattern keeps "/health/" from matching.
  ASSERT_TRUE(agent_.access().waitFor("\"/health\"", 2s));
  EXPECT_TRUE(agent_.access().matching("/health/").empty()) << agent_.access().text();
  EXPECT_TRUE(agent_.access().matching("/run/abc").empty()) << agent_.access().text();
}

TEST_F(HttpRoutingTest, PathParametersArePercentDecoded) {
  // A plus sign stays a plus, as it stands for a space only in form data. The three escapes
  // %E2%9C%85 become the three UTF-8 bytes of one character, and the query is no part of the
  // parameter.
  const char* cases[][2] = {
      {"/echo/job%20one", "job one"},
      {"/echo/a+b", "a+b"},
      {"/echo/%E2%9C%85", "\xE2\x9C\x85"},
      {"/echo/x?query=ignored", "x"},
  };
  for (const auto& [target, expected] : cases) {
    SCOPED_TRACE(target);
    const auto response = send(request("POST", target, "", "{}"));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, expected);
    EXPECT_EQ(response.header("Content-Type"), "text/plain; charset=utf-8");
  }
}

TEST_F(HttpRoutingTest, AnswerWireForms) {
  struct Case {
    const char* target;
    int status;
    const char* contentType;  // nullptr: none
    const char* body;
  };
  // The 204 case keeps its Content-Type although it has no body, and the last case joins two
  // writes into one body.
  const Case cases[] = {
      {"/answer/status", 202, nullptr, ""},
      {"/answer/nothing", 200, nullptr, ""},
      {"/answer/nocontent", 204, "application/json; charset=utf-8", ""},
      {"/answer/twice", 201, "text/plain; charset=utf-8", "first+second"},  // the status went out first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto response = send(request("GET", c.target));
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.has("Content-Type"), c.contentType != nullptr);
    if (c.contentType) {
      EXPECT_EQ(response.header("Content-Type"), c.contentType);
    }
    EXPECT_EQ(response.body, c.body);
    // Empty answers other than 204 still need a Content-Length, as it tells the client that
    // nothing follows.
    EXPECT_EQ(response.has("Content-Length"), c.status != 204);
  }
}

TEST(HttpCorsOrigin, AdmittedOriginIsTheLowerCasedOriginOfTheConsoleAddress) {
  auto options = RunningAgent::options();
  options.ConsoleURI = "HTTPS://user:pw@Console.Example.COM:8443/app/?x=1";
  RunningAgent agent(options);
  const auto admitted =
      rawExchange("127.0.0.1", agent.port(), request("GET", "/health", "Origin: https://console.example.com:8443\r\n"));
  EXPECT_EQ(admitted.status, 200);
  EXPECT_EQ(admitted.header("Access-Control-Allow-Origin"), "https://console.example.com:8443");
  // Without a port the origin means 443, not 8443, so it is a different origin and refused.
  const auto other =
      rawExchange("127.0.0.1", agent.port(), request("GET", "/health", "Origin: https://console.example.com\r\n"));
  EXPECT_EQ(other.status, 403);
}

}  // namespace
}  // namespace tavrin::testing
