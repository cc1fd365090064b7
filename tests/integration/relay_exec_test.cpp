// Direct execution end to end: POST /execute-request on the agent against local targets.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "relay_fixture.hpp"
#include "support/gzip.hpp"
#include "support/test_server.hpp"

namespace {

using namespace relay_test;
namespace json = boost::json;

Reply targetReply(const RecordedRequest& r) {
  if (r.target == "/echo") return Reply::text(200, r.method + " " + r.body);
  if (r.target == "/status/404") return Reply::text(404, "nope");
  if (r.target == "/status/500") return Reply::text(500, "broken");
  if (r.target == "/empty") {
    Reply reply;
    reply.status = 204;
    reply.framing = tavrin::testing::Framing::None;
    return reply;
  }
  if (r.target == "/cookies") {
    auto reply = Reply::text(200, "c");
    reply.headers.push_back({"Set-Cookie", "a=1"});
    reply.headers.push_back({"Set-Cookie", "b=2"});
    return reply;
  }
  if (r.target == "/gzip") return Reply::gzipped("packed text");
  if (r.target == "/loop") return Reply::redirect(302, "/loop");
  if (r.target == "/latin1") return Reply::text(200, "caf\xe9 ok");
  if (r.target == "/hold") return heldReply();
  return Reply::text(500, "unexpected path");
}

class RelayExec : public ::testing::Test {
 protected:
  void TearDown() override { target.release(); }

  RawResponse execute(std::string_view body) { return post(agent, "/execute-request", "", body); }

  // Executes and returns the record of a 200 answer.
  json::object record(std::string_view body) {
    const auto answer = execute(body);
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.header("Content-Type"), "application/json; charset=utf-8");
    const auto value = json::parse(answer.body);
    EXPECT_FALSE(value.as_object().contains("req_id"));
    EXPECT_FALSE(value.as_object().contains("error"));
    return value.as_object();
  }

  std::string request(std::string_view path, std::string_view extra = R"("method":"GET")") {
    return R"({"url":")" + target.url() + std::string(path) + R"(",)" + std::string(extra) + "}";
  }

  static void expectFailureRecord(const json::object& r, int status) {
    EXPECT_EQ(r.at("status"), status);
    EXPECT_EQ(json::serialize(r.at("headers")), R"({"content-type":"application/json"})");
  }

  TestServer target{targetReply};
  RunningAgent agent;
};

TEST_F(RelayExec, UnreadableBodiesAreAnswered400) {
  const std::string bodies[] = {"",
                                " \n\t",
                                "{",
                                R"({"url":"x")",
                                "[]",
                                "\"t\"",
                                "5",
                                "true",
                                R"({"method":5})",
                                R"({"headers":5})",
                                R"({"headers":{"a":1}})",
                                R"({"body":["x"]})"};
  for (const auto& body : bodies) {
    const auto answer = execute(body);
    EXPECT_EQ(answer.status, 400) << body;
    EXPECT_EQ(answer.body, R"({"error":"Invalid request format"})") << body;
    EXPECT_EQ(answer.header("Content-Type"), "application/json; charset=utf-8");
  }
  EXPECT_EQ(linesWith(agent, R"(Failed to parse request	{"handler": "ExecuteHandler", "error": ")").size(),
            std::size(bodies));
  EXPECT_EQ(target.requestCount(), 0u);
  EXPECT_TRUE(linesWith(agent, "Request processed").empty());
}

TEST_F(RelayExec, NullBodyIsAnEmptyRequestThatFailsToExecute) {
  const auto r = record("null");
  expectFailureRecord(r, 502);
  EXPECT_TRUE(r.at("body").as_string().starts_with(R"(Get "")"));
  ASSERT_TRUE(agent.log().waitFor("Request processed", 5s));
  EXPECT_EQ(linesWith(agent, "Request execution failed").size(), 1u);
  const auto processed = linesWith(agent, "Request processed").at(0);
  EXPECT_TRUE(
      processed.starts_with("\t\x1b[32mINFO\x1b[0m\tRequest processed\t"
                            R"({"handler": "ExecuteHandler", "method": "", "duration": ")"))
      << processed;
}

TEST_F(RelayExec, TargetAnswerIsReportedAsItsRecord) {
  struct Case {
    std::string name;
    std::string request;
    std::function<void(const json::object&)> check;
  };
  const auto bodyIs = [](std::string expected) {
    return [expected](const json::object& r) { EXPECT_EQ(r.at("body"), expected.c_str()); };
  };
  const std::vector<Case> cases = {
      {"lower-case method", request("/echo", R"("method":"get")"), bodyIs("get ")},
      {"no method", request("/echo", R"("Body":"")"), bodyIs("GET ")},
      {"body and member names in capitals", request("/echo", R"("METHOD":"PUT","Body":"payload","extra":[1])"),
       bodyIs("PUT payload")},
      {"404", request("/status/404"),
       [](const json::object& r) {
         EXPECT_EQ(json::serialize(r),
                   R"({"body":"nope","headers":{"Content-Length":"4","Content-Type":"text/plain"},"status":404})");
       }},
      {"500", request("/status/500"),
       [](const json::object& r) {
         EXPECT_EQ(r.at("status"), 500);
         EXPECT_EQ(r.at("body"), "broken");
       }},
      {"204", request("/empty"),
       [](const json::object& r) {
         EXPECT_EQ(r.at("status"), 204);
         EXPECT_FALSE(r.contains("body"));
       }},
      {"repeated header", request("/cookies"),
       [](const json::object& r) { EXPECT_EQ(r.at("headers").at("Set-Cookie"), "a=1, b=2"); }},
      {"invalid UTF-8", request("/latin1"), bodyIs("caf\xef\xbf\xbd ok")},
      {"gzip decoded", request("/gzip"),
       [](const json::object& r) {
         EXPECT_EQ(r.at("body"), "packed text");
         EXPECT_FALSE(r.at("headers").as_object().contains("Content-Encoding"));
         EXPECT_FALSE(r.at("headers").as_object().contains("Content-Length"));
       }},
      {"gzip as sent", request("/gzip", R"("headers":{"accept-encoding":"gzip"})"),
       [](const json::object& r) {
         EXPECT_EQ(r.at("headers").at("Content-Encoding"), "gzip");
         EXPECT_NE(r.at("body"), "packed text");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(record(c.request));
  }
}

TEST_F(RelayExec, RequestHeadersGoOutCanonicalWithOneValueEach) {
  const auto r = record(request("/echo", R"("headers":{"Host":"elsewhere.example","x-one":"1","X-ONE":"1"})"));
  EXPECT_EQ(r.at("status"), 200);
  ASSERT_EQ(target.requestCount(), 1u);
  const auto seen = target.requests().at(0);
  EXPECT_EQ(seen.header("Host"), "127.0.0.1:" + std::to_string(target.port()));
  EXPECT_EQ(seen.values("X-One"), std::vector<std::string>{"1"});
  EXPECT_NE(seen.rawHead.find("\r\nX-One: 1\r\n"), std::string::npos);
}

TEST_F(RelayExec, RefusedRequestsNeverReachTheTarget) {
  const auto blank = record(request("/echo", R"("method":"GE T")"));
  expectFailureRecord(blank, 400);
  EXPECT_TRUE(blank.at("body").as_string().starts_with("invalid request: "));
  EXPECT_EQ(
      linesWith(agent, R"(Failed to create HTTP request	{"handler": "ExecuteHandler", "method": "GE T", "error": )")
          .size(),
      1u);

  const auto lineBreak = record(request("/echo", R"("headers":{"X-Evil":"a\r\nX-Injected: 1"})"));
  expectFailureRecord(lineBreak, 502);

  // A port that is not a number is a malformed URL, not a request to the default port.
  const auto wordPort = record(R"({"method":"GET","url":"http://127.0.0.1:port/echo"})");
  expectFailureRecord(wordPort, 400);
  EXPECT_EQ(wordPort.at("body"),
            "invalid request: parse \"http://127.0.0.1:port/echo\": invalid port \":port\" after host");
  EXPECT_EQ(target.requestCount(), 0u);
}

TEST_F(RelayExec, RedirectLoopStopsAfterTenRequests) {
  const auto r = record(request("/loop"));
  expectFailureRecord(r, 502);
  EXPECT_TRUE(r.at("body").as_string().ends_with("stopped after 10 redirects")) << r.at("body");
  EXPECT_EQ(target.requestCount(), 10u);
}

TEST_F(RelayExec, CallerLeavingAbandonsTheExchange) {
  tavrin::testing::RawConnection caller("127.0.0.1", agent.port());
  const auto body = request("/hold");
  ASSERT_TRUE(caller.send("POST /execute-request HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body));
  ASSERT_TRUE(target.waitForRequests(1, 5s));
  caller.reset();
  // Well before the 30-second limit of the target client.
  EXPECT_TRUE(agent.log().waitFor("Request execution failed", 10s));
  EXPECT_TRUE(agent.log().waitFor("Request processed", 5s));
}

// Whatever the URL's form and the exchange's outcome, its user information is shown neither in
// the answer nor in any log line. Passwords that hold '/', '?' or '#' end the authority early,
// so that what the URL parser takes for a host and port (or a path) is part of a password.
TEST_F(RelayExec, UserInformationIsNeverShown) {
  struct Case {
    std::string userinfo;
    std::vector<std::string> secrets;
  };
  const Case cases[] = {
      {"user:se#cret@", {"cret"}},
      {"user:se/cret@", {"cret"}},
      {"user:se?cret@", {"cret"}},
      {"user:secret@", {"cret"}},
      {"SECRET@", {"SECRET"}},
      {"user:S3CRET#PW@", {"S3CRET", "PW"}},
      {"user:64999/S3CRET@", {"64999", "S3CRET"}},
  };
  const auto hostPort = target.url().substr(std::string("http://").size());
  const std::string hostsAndPaths[] = {hostPort + "/echo", "127.0.0.1:1/", "127.0.0.1:99999/"};
  for (const auto& c : cases) {
    for (const auto& hostAndPath : hostsAndPaths) {
      const std::string url = "http://" + c.userinfo + hostAndPath;
      SCOPED_TRACE(url);
      const auto answer = execute(R"({"method":"GET","url":")" + url + R"("})");
      EXPECT_EQ(answer.status, 200);
      for (const auto& secret : c.secrets) EXPECT_EQ(answer.body.find(secret), std::string::npos) << answer.body;
    }
  }
  ASSERT_TRUE(waitForLines(agent, "Request processed", std::size(cases) * std::size(hostsAndPaths), 10s));
  for (const auto* lines : {&agent.log(), &agent.access()})
    for (const auto& c : cases)
      for (const auto& secret : c.secrets)
        EXPECT_TRUE(lines->matching(secret).empty()) << secret << "\n" << lines->text();
}

// A body over the cap is answered as a failure of the target, and the cap does not touch
// smaller bodies.
TEST(RelayExecCap, BodyOverTheCapIsA502Record) {
  TestServer target(
      [](const RecordedRequest& r) { return Reply::text(200, std::string(r.target == "/big" ? 4096 : 1024, 'x')); });
  auto options = RunningAgent::options();
  options.MaxResponseBody = 1024;
  RunningAgent agent(options);
  const auto execute = [&](std::string_view path) {
    const auto answer =
        post(agent, "/execute-request", "", R"({"method":"GET","url":")" + target.url() + std::string(path) + R"("})");
    EXPECT_EQ(answer.status, 200);
    return json::parse(answer.body).as_object();
  };
  const auto big = execute("/big");
  EXPECT_EQ(big.at("status"), 502);
  EXPECT_EQ(big.at("body"), "response body exceeds 1 KiB");
  EXPECT_EQ(execute("/fits").at("body").as_string().size(), 1024u);
  EXPECT_EQ(linesWith(agent, "Failed to read response body").size(), 1u);
}

}  // namespace
