// The job relay end to end: POST /run/:jobID on the agent, the job's stream from a fake API
// server, requests against local targets, and the result posts.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/json.hpp>

#include "agent/run.hpp"
#include "relay_fixture.hpp"
#include "support/fake_api_server.hpp"
#include "support/process.hpp"
#include "support/test_server.hpp"

namespace {

using namespace relay_test;
using tavrin::testing::FakeApiServer;
using tavrin::testing::Fault;
using tavrin::testing::StreamScript;

// TCP connections on loopback, not listening and not in TIME_WAIT, whose local port (and, when
// eitherSide, whose remote port) is port.
std::size_t openConnections(std::uint16_t port, bool eitherSide) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  // The first row of /proc/net/tcp holds column titles and has no port to parse, so it is read and
  // dropped.
  std::getline(table, line);
  std::size_t count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const auto portOf = [](const std::string& address) {
      // An address is written in hex as IP:port, so "0100007F:1F90" gives 0x1F90, port 8080.
      return static_cast<std::uint16_t>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
    };
    // 0A is LISTEN and 06 is TIME_WAIT. A socket in TIME_WAIT no longer belongs to a descriptor,
    // so counting it would upset the descriptor sum in the last test.
    if (state == "0A" || state == "06") continue;
    // A loopback connection has one row for each of its ends. With eitherSide both rows match,
    // without it only the end that owns port does, which gives one count per connection.
    if (portOf(local) == port || (eitherSide && portOf(remote) == port)) ++count;
  }
  return count;
}

StreamScript streamOf(std::string body, bool holdOpen = false) {
  StreamScript script;
  script.body = std::move(body);
  script.holdOpen = holdOpen;
  return script;
}

constexpr auto kWait = 10s;

// Targets by path: /ok/<x> answers "hello <x>", /missing a 404 with two cookies, /reset resets,
// /stall-head never answers, /stall-body sends the head and half the body.
Reply targetReply(const RecordedRequest& r) {
  // rfind with position 0 tests for a prefix. "/ok/one" gives "hello one", the 9 bytes that the
  // first job test expects as Content-Length.
  if (r.target.rfind("/ok/", 0) == 0) return Reply::text(200, "hello " + r.target.substr(4));
  if (r.target == "/missing") {
    auto reply = Reply::text(404, "no such thing");
    reply.headers.push_back({"Set-Cookie", "a=1"});
    reply.headers.push_back({"Set-Cookie", "b=2"});
    return reply;
  }
  // Echoing the method lets a test see from the posted result which method the agent really sent.
  if (r.target == "/method") return Reply::text(200, r.method);
  if (r.target == "/big") return Reply::text(200, std::string(4096, 'x'));
  if (r.target == "/reset") return faultyReply(Fault::ResetBeforeHead);
  if (r.target == "/stall-head") return heldReply();
  if (r.target == "/stall-body") return faultyReply(Fault::StallMidBody, std::string(2000, 'x'));
  return Reply::text(500, "unexpected path");
}

// Each test gets its own API server, target server and agent. SetUp starts an agent with the
// default limits; a test that needs another address or limit replaces it before running a job.
class RelayJob : public ::testing::Test {
 protected:
  void SetUp() override { startAgent(api.url()); }
  // Lets go of answers still held by /stall-head while the target server is still alive; this runs
  // before the members are destroyed.
  void TearDown() override { target.release(); }

  // On a second call the new agent is built before the assignment destroys the old one, so both
  // exist for a moment. The log read through agent afterwards is the new agent's.
  void startAgent(const std::string& apiServer, std::chrono::milliseconds postLimit = std::chrono::minutes(2)) {
    auto options = RunningAgent::options();
    options.APIServerURI = apiServer;
    options.ResultPostLimit = postLimit;
    agent = std::make_unique<RunningAgent>(options);
  }

  // jobPath goes into the request line as given, so a job ID with special characters must already
  // be percent-encoded. token is the whole header value, scheme included.
  tavrin::testing::RawResponse run(std::string_view jobPath, std::string_view token = "Bearer tok-1") {
    return post(*agent, "/run/" + std::string(jobPath), "Authorization: " + std::string(token) + "\r\n");
  }

  // One description per line; `extra` holds further members.
  std::string describe(std::string_view reqID, std::string_view path, std::string_view extra = R"("method":"GET")") {
    // The ID and path are inserted without JSON escaping, so they must not contain quotes or
    // backslashes. Passing extra replaces the default method member rather than adding to it,
    // which is how a description without a method is made.
    return R"({"req_id":")" + std::string(reqID) + R"(","url":")" + target.url() + std::string(path) + R"(",)" +
           std::string(extra) + "}\n";
  }

  // The closing quote is part of the field, so a search for job "thrown-1" cannot match
  // "thrown-10".
  std::string jobField(std::string_view jobID) { return R"("job ID": )" + jsonQuoted(jobID); }

  bool waitForLine(std::string_view needle) { return agent->log().waitFor(needle, kWait); }

  // The post of one request, by its URL path.
  std::optional<RecordedRequest> postTo(std::string_view path) {
    // Returns the first match only, so a repeated post to the same path stays unnoticed here;
    // tests that care about repeats count the posts themselves.
    for (auto& p : api.posts())
      if (p.target == path) return p;
    return std::nullopt;
  }

  static boost::json::object record(const RecordedRequest& post) {
    EXPECT_FALSE(post.body.empty());
    EXPECT_EQ(post.body.back(), '\n');
    // The parser accepts the trailing newline as whitespace. A body that is not JSON, or not an
    // object, throws and so fails the test.
    return boost::json::parse(post.body).as_object();
  }

  // Members are destroyed in reverse order, so the agent goes first, while both servers it talks
  // to still exist. Keep agent declared last.
  FakeApiServer api;
  TestServer target{targetReply};
  std::unique_ptr<RunningAgent> agent;
};

// User information in the API server's address shows neither in the start-up line nor in the
// job's lines, whether or not the address still parses.
TEST_F(RelayJob, ApiServerUserInformationIsNeverLogged) {
  struct Case {
    std::string userinfo;
    std::string shown;  // the address in the start-up line
  };
  const auto hostPort = api.url().substr(std::string("http://").size());
  // With a colon the user name stays and the rest is masked; without one everything before the @
  // is masked. In the last two cases the "/" or "#" ends the authority part for a URL parser,
  // which then sees "user:se" as host and port.
  const Case cases[] = {
      {"user:secret@", "http://user:***@" + hostPort},
      {"SECRET@", "http://***@" + hostPort},
      {"user:se/cret@", "http://user:***@" + hostPort},
      {"user:se#cret@", "http://user:***@" + hostPort},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.userinfo);
    startAgent("http://" + c.userinfo + hostPort);
    // An empty stream ends the job without any request, so the log holds only the start-up line
    // and the job's own lines.
    api.setStream(streamOf(""));
    EXPECT_EQ(run("job-s").status, 200);
    // The connecting line and the job's last line, a failure or the stream's end.
    ASSERT_TRUE(waitForLines(*agent, jobField("job-s"), 2, kWait)) << agent->log().text();
    EXPECT_EQ(agent->log().matching("\"api\": " + jsonQuoted(c.shown) + "}").size(), 1u) << agent->log().text();
    // Searching for "cret" rather than "secret" also catches the tail of a password that was split
    // at "/" or "#". The upper-case user information needs its own search.
    EXPECT_TRUE(agent->log().matching("cret").empty()) << agent->log().text();
    EXPECT_TRUE(agent->log().matching("SECRET").empty()) << agent->log().text();
  }
}

TEST_F(RelayJob, JobOfThreeRunsEachRequestAndPostsEachResult) {
  api.setStream(streamOf(describe("r1", "/ok/one") + describe("r2", "/missing") +
                         describe("r3", "/method", R"("headers":{"x-trace":"t"})")));
  // The two spaces and the characters =, / and + check that the token reaches the API server byte
  // for byte, on the stream request as well as on the posts.
  const auto answer = run("job-1", "Bearer  tok=en/+");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "");

  // Both waits are needed before anything is read: the stream's end may be logged while requests
  // still run, and the exact comparison of log lines below needs the full set.
  ASSERT_TRUE(waitForLines(*agent, "response sent back to API server", 3, kWait));
  ASSERT_TRUE(waitForLine("request stream closed by server, job finished."));
  ASSERT_TRUE(api.waitForStreamRequests(1, kWait));

  const auto stream = api.streamRequests().at(0);
  EXPECT_EQ(stream.method, "GET");
  EXPECT_EQ(stream.target, "/atg/requests/job-1");
  EXPECT_EQ(stream.header("Authorization"), "Bearer  tok=en/+");

  auto first = postTo("/atg/response/job-1/r1");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->method, "POST");
  EXPECT_EQ(first->header("Authorization"), "Bearer  tok=en/+");
  EXPECT_EQ(first->header("Content-Type"), "application/json");
  EXPECT_EQ(first->header("Content-Length"), std::to_string(first->body.size()));
  // Comparing the whole text, not parsed JSON, fixes the order of the members, the spacing and the
  // final newline.
  EXPECT_EQ(first->body,
            R"({"req_id":"r1","body":"hello one","headers":{"Content-Length":"9","Content-Type":"text/plain"},)"
            R"("status":200})"
            "\n");

  auto missing = postTo("/atg/response/job-1/r2");
  ASSERT_TRUE(missing);
  const auto notFound = record(*missing);
  EXPECT_EQ(notFound.at("status"), 404);
  EXPECT_EQ(notFound.at("body"), "no such thing");
  // Repeated headers become one value, joined by a comma without a space, in the order the target
  // sent them.
  EXPECT_EQ(notFound.at("headers").at("Set-Cookie"), "a=1,b=2");

  // A description without a method is sent as GET, with its headers in canonical form.
  auto third = postTo("/atg/response/job-1/r3");
  ASSERT_TRUE(third);
  EXPECT_EQ(record(*third).at("body"), "GET");
  ASSERT_TRUE(target.waitForRequests(3, kWait));
  for (const auto& r : target.requests())
    if (r.target == "/method") {
      EXPECT_NE(r.rawHead.find("\r\nX-Trace: t\r\n"), std::string::npos);
    }

  // Exactly the lines of the successful path, each carrying the job ID first; the line of the
  // stream's end may come before the requests' lines.
  const auto job = jobField("job-1");
  std::vector<std::string> jobLines;
  for (const auto& line : agent->log().lines())
    if (line.find(job) != std::string::npos) jobLines.push_back(withoutTime(line));
  ASSERT_FALSE(jobLines.empty());
  EXPECT_EQ(jobLines.front(), logLine("INFO", "connecting to api-server to get requests",
                                      job + R"(, "api-server URL": )" + jsonQuoted(api.url() + "/atg/requests/job-1")));
  std::vector<std::string> expected = {jobLines.front(),
                                       logLine("INFO", "request stream closed by server, job finished.", job)};
  // "request completed" carries the target's status and "response sent back" the API server's, so
  // r2 has 404 in one and 200 in the other. With the two job lines this makes 2 + 3 * 2 = 8
  // expected lines.
  for (const auto& [id, status] : {std::pair{"r1", "200"}, {"r2", "404"}, {"r3", "200"}}) {
    const auto request = job + R"(, "request ID": ")" + id + "\"";
    expected.push_back(logLine("INFO", "request completed", request + R"(, "status": )" + status));
    expected.push_back(logLine("INFO", "response sent back to API server", request + R"(, "status": 200)"));
  }
  // The requests run side by side and their lines interleave freely, so both lists are sorted. The
  // connecting line had to be checked as the first one before this.
  std::sort(expected.begin(), expected.end());
  std::sort(jobLines.begin(), jobLines.end());
  EXPECT_EQ(jobLines, expected);
}

TEST_F(RelayJob, RunRefusesCallsWithoutToken) {
  // An Authorization header that is present but empty must be refused just like an absent one.
  for (const auto* head : {"", "Authorization: \r\n"}) {
    const auto answer = post(*agent, "/run/abc", head);
    EXPECT_EQ(answer.status, 401) << head;
    EXPECT_EQ(answer.body, "missing Authorization header");
  }
  // This wait is meant to run out: no stream request within 300 ms shows that a refused call
  // started no job.
  EXPECT_FALSE(api.waitForStreamRequests(1, 300ms));
}

TEST_F(RelayJob, EachRequestStartsWhileTheStreamIsStillOpen) {
  // The stream is held open after its only description, so a post arriving now proves that the
  // agent does not wait for the stream's end before it runs a request.
  api.setStream(streamOf(describe("early", "/ok/early"), true));
  ASSERT_EQ(run("open").status, 200);
  ASSERT_TRUE(api.waitForPosts(1, kWait));
  EXPECT_TRUE(postTo("/atg/response/open/early"));
  EXPECT_TRUE(linesWith(*agent, "request stream closed").empty());

  api.releaseStreams();
  EXPECT_TRUE(waitForLine("request stream closed by server, job finished."));
}

TEST_F(RelayJob, BadStreamsEndTheJobAfterTheValuesBeforeThem) {
  struct Case {
    std::string name;
    StreamScript script;
    std::vector<std::string> posted;  // request IDs
  };
  // The first piece is a complete description, the second stops inside a member name, and then the
  // connection is cut.
  StreamScript cutOff;
  cutOff.pieces = {{describe("c1", "/ok/1"), {}}, {R"({"req_id":"c2","meth)", {}}};
  cutOff.cutOff = true;
  // Values follow one another without commas or an enclosing array. Whatever was complete before
  // the bad part is still run, and nothing after it is: w3 and m2 are well formed but must not be
  // posted. The array fails at its start, so not even a1 runs.
  const std::vector<Case> cases = {
      {"cut-off", cutOff, {"c1"}},
      {"value-cut-short", streamOf(describe("v1", "/ok/1") + R"({"req_id":"v2")"), {"v1"}},
      {"wrong-shape",
       streamOf(describe("w1", "/ok/1") +
                R"({"req_id":"w2","headers":5})"
                "\n" +
                describe("w3", "/ok/3")),
       {"w1"}},
      {"array", streamOf("[" + describe("a1", "/ok/1") + "]"), {}},
      {"commas", streamOf(describe("m1", "/ok/1") + "," + describe("m2", "/ok/2")), {"m1"}},
  };
  // Streams are set by job ID, all before the first run, because the five jobs overlap.
  for (const auto& c : cases) api.setStream(c.name, c.script);
  for (const auto& c : cases) ASSERT_EQ(run(c.name).status, 200);

  std::vector<std::string> expected, posted;
  for (const auto& c : cases) {
    EXPECT_TRUE(waitForLine("failed to decode task from stream\t{" + jobField(c.name) + R"(, "error": )")) << c.name;
    for (const auto& id : c.posted) expected.push_back("/atg/response/" + c.name + "/" + id);
  }
  ASSERT_TRUE(api.waitForPosts(expected.size(), kWait));
  // The wait above returns once the four expected posts (c1, v1, w1, m1) are in; the pause gives a
  // wrong extra one, such as w3, time to arrive and break the comparison.
  std::this_thread::sleep_for(300ms);
  for (const auto& p : api.posts()) posted.push_back(p.target);
  std::sort(expected.begin(), expected.end());
  std::sort(posted.begin(), posted.end());
  EXPECT_EQ(posted, expected);
  // A job that ends in a decode error must not also report a normal end.
  EXPECT_TRUE(linesWith(*agent, "request stream closed").empty());
}

TEST_F(RelayJob, BareNullPostsAnErrorRecordWithoutRequestID) {
  api.setStream(streamOf("null\n"));
  ASSERT_EQ(run("nil").status, 200);
  ASSERT_TRUE(api.waitForPosts(1, kWait));
  const auto posted = api.posts().at(0);
  // null decodes to a description with no members set, so the request ID is empty and the path
  // ends in a bare slash.
  EXPECT_EQ(posted.target, "/atg/response/nil/");
  const auto failure = record(posted);
  EXPECT_FALSE(failure.contains("req_id"));
  EXPECT_EQ(failure.at("status"), 500);
  // The error names GET with an empty URL: the default method is applied before the request fails.
  EXPECT_TRUE(failure.at("error").as_string().starts_with(R"(Get "")"));
  EXPECT_EQ(failure.size(), 2u);
  // In the log the error is a quoted string, so its own quotes appear as \" in the searched text.
  EXPECT_TRUE(
      waitForLine("failed to execute request\t{" + jobField("nil") + R"(, "request ID": "", "error": "Get \")"));
}

TEST_F(RelayJob, RefusedStreamLogsStatusAndWholeBody) {
  const std::string body(5000, 'n');
  auto refusal = streamOf("forbidden: " + body);
  refusal.status = 403;
  api.setStream(refusal);
  ASSERT_EQ(run("denied").status, 200);
  ASSERT_TRUE(waitForLine("unexpected status"));
  // Comparing with a one-element list checks the text and also that the line is logged once. The
  // body is 11 + 5000 characters long and must appear uncut.
  EXPECT_EQ(linesWith(*agent, "unexpected status"),
            std::vector{logLine("ERROR", "unexpected status from API server on connect",
                                jobField("denied") + R"(, "status": 403, "body": ")" + "forbidden: " + body + "\"")});
  EXPECT_EQ(target.requestCount(), 0u);
}

TEST_F(RelayJob, UnreachableApiServerStillAnswersAtOnce) {
  // Nothing should listen on a free port, so the connection fails. The caller still gets 200,
  // because the job's outcome is reported only in the log.
  startAgent("http://127.0.0.1:" + std::to_string(tavrin::testing::freePort()));
  const auto answer = run("lost");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "");
  EXPECT_TRUE(waitForLine("ERROR\x1b[0m\terror connecting to api server to get requests\t{" + jobField("lost") +
                          R"(, "error": )"));
}

TEST_F(RelayJob, NonOkAnswerToAPostIsLoggedAndNotRepeated) {
  api.setPostStatus(500);
  api.setStream(streamOf(describe("p1", "/ok/1")));
  ASSERT_EQ(run("flaky").status, 200);
  const auto request = jobField("flaky") + R"(, "request ID": "p1")";
  ASSERT_TRUE(waitForLine("API server responded with non OK"));
  EXPECT_EQ(linesWith(*agent, "API server responded"),
            std::vector{logLine("WARN", "API server responded with non OK", request + R"(, "status code": 500)")});
  // Leaves time for a repeated post to show up before the count is taken.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(api.postCount(), 1u);
}

TEST_F(RelayJob, AnUnansweredPostFailsAfterItsLimitAndIsNotRepeated) {
  // The server answers posts only after 5 s, ten times the 500 ms limit, so the agent gives up
  // first.
  startAgent(api.url(), 500ms);
  api.setPostDelay(5s);
  api.setStream(streamOf(describe("s1", "/ok/1")));
  ASSERT_EQ(run("stalled").status, 200);
  ASSERT_TRUE(waitForLine("failed to send response back to API server"));
  const auto failed = linesWith(*agent, "failed to send response back to API server").at(0);
  EXPECT_NE(failed.find("timeout exceeded while awaiting headers"), std::string::npos) << failed;
  EXPECT_EQ(api.postCount(), 1u);
}

TEST_F(RelayJob, TargetFaultsArePostedAsErrorRecords) {
  // The two stalls run into the 15-second limit side by side.
  api.setStream(streamOf(describe("reset", "/reset") + describe("head", "/stall-head") +
                         describe("body", "/stall-body") + describe("bad", "/x", R"("method":"GE T")")));
  ASSERT_EQ(run("faults").status, 200);
  // The stalled targets take 15 seconds to fail, longer than kWait, so this wait needs a larger
  // bound.
  ASSERT_TRUE(api.waitForPosts(4, 40s));

  for (const auto* id : {"reset", "head", "body", "bad"}) {
    SCOPED_TRACE(id);
    auto posted = postTo("/atg/response/faults/" + std::string(id));
    ASSERT_TRUE(posted);
    const auto failure = record(*posted);
    EXPECT_EQ(failure.at("req_id"), id);
    EXPECT_EQ(failure.at("status"), 500);
    EXPECT_FALSE(failure.at("error").as_string().empty());
    // Exactly req_id, status and error: an error record carries no body or headers, even for the
    // target that had already sent its head.
    EXPECT_EQ(failure.size(), 3u);
  }
  const auto job = jobField("faults");
  for (const auto* id : {"reset", "head"})
    EXPECT_EQ(linesWith(*agent, "failed to execute request\t{" + job + R"(, "request ID": ")" + id).size(), 1u) << id;
  // "GE T" contains a space and is no valid method, so it fails while the request is being built
  // and is logged differently from a failed exchange.
  EXPECT_EQ(linesWith(*agent, "failed to create request\t{" + job + R"(, "request ID": "bad", "error": ")").size(), 1u);
  // The body that never completes: its head was reported, then the read failure.
  EXPECT_EQ(linesWith(*agent, "request completed\t{" + job + R"(, "request ID": "body", "status": 200})").size(), 1u);
  EXPECT_EQ(linesWith(*agent, "failed to read response body\t{" + job + R"(, "request ID": "body", "error": ")").size(),
            1u);
  // Each fault was reported to the API server successfully, so none counts as a task error.
  EXPECT_TRUE(linesWith(*agent, "task error").empty());
}

TEST_F(RelayJob, BodiesOverTheCapArePostedAsErrorRecords) {
  // startAgent has no parameter for the body cap, so the agent is built by hand here. With a cap
  // of 1024 bytes the 4096-byte /big fails, while the 11 bytes of "hello small" pass.
  agent.reset();
  auto options = RunningAgent::options();
  options.APIServerURI = api.url();
  options.MaxResponseBody = 1024;
  agent = std::make_unique<RunningAgent>(options);
  api.setStream(streamOf(describe("big", "/big") + describe("small", "/ok/small")));
  ASSERT_EQ(run("capped").status, 200);
  ASSERT_TRUE(api.waitForPosts(2, kWait));

  auto big = postTo("/atg/response/capped/big");
  ASSERT_TRUE(big);
  const auto failure = record(*big);
  EXPECT_EQ(failure.at("status"), 500);
  EXPECT_EQ(failure.at("error"), "response body exceeds 1 KiB");
  auto small = postTo("/atg/response/capped/small");
  ASSERT_TRUE(small);
  EXPECT_EQ(record(*small).at("body"), "hello small");
  EXPECT_EQ(linesWith(*agent, "failed to read response body\t{" + jobField("capped") +
                                  R"(, "request ID": "big", "error": "response body exceeds 1 KiB"})")
                .size(),
            1u);
}

TEST_F(RelayJob, LostErrorRecordIsLoggedAsTaskError) {
  // The API server goes away while the error record's post waits for its answer.
  auto gone = std::make_unique<FakeApiServer>();
  startAgent(gone->url());
  gone->setPostDelay(10s);
  gone->setStream(streamOf(describe("t1", "/reset")));
  ASSERT_EQ(run("orphan").status, 200);
  // The post must have arrived before the server is destroyed; otherwise the agent would fail at
  // connecting instead of while waiting for the answer.
  ASSERT_TRUE(gone->waitForPosts(1, kWait));
  gone.reset();
  const auto job = jobField("orphan");
  EXPECT_TRUE(
      waitForLine("failed to send error response back to API server\t{" + job + R"(, "request ID": "t1", "error": )"));
  EXPECT_TRUE(waitForLine("task error\t{" + job + R"(, "error": ")"));
}

// An exception inside a task (here from the log writer, as when memory runs out) is logged as
// "task error"; a description whose result was not yet posted gets an error record, and none
// gets two posts.
TEST_F(RelayJob, ExceptionsInTasksAreReportedAndEachDescriptionGetsOnePost) {
  struct Case {
    const char* failingLine;
    int postedStatus;  // 0: nothing posted
  };
  const Case cases[] = {
      {"request completed", 500},                 // before the post: an error record goes out instead
      {"response sent back to API server", 200},  // after the post: it stands, alone
      {"connecting to api-server", 0},            // the job task itself
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failingLine);
    // The rounds share one agent and one API server, so each needs its own job ID to keep earlier
    // lines and posts from matching.
    const std::string jobID = "thrown-" + std::to_string(++round);
    const auto job = jobField(jobID);
    agent->throwOnLogLine(c.failingLine, "fault for the test");
    api.setStream(streamOf(describe("t1", "/ok/1")));
    ASSERT_EQ(run(jobID).status, 200);
    // When the job task itself fails no description has been read yet, so its line has no request
    // ID.
    const std::string request = c.postedStatus ? R"(, "request ID": "t1")" : "";
    EXPECT_TRUE(waitForLine("task error\t{" + job + request + R"(, "error": "fault for the test"})"))
        << agent->log().text();
    std::this_thread::sleep_for(300ms);  // time for a wrong second post to arrive
    std::vector<RecordedRequest> posts;
    for (const auto& p : api.posts())
      if (p.target == "/atg/response/" + jobID + "/t1") posts.push_back(p);
    if (!c.postedStatus) {
      EXPECT_TRUE(posts.empty());
      continue;
    }
    ASSERT_EQ(posts.size(), 1u);
    const auto posted = record(posts[0]);
    EXPECT_EQ(posted.at("status"), c.postedStatus);
    if (c.postedStatus == 500) {
      EXPECT_EQ(posted.at("error"), "fault for the test");
    }
  }
}

TEST_F(RelayJob, IdentifiersStayOnePathSegment) {
  // The slash and question mark in the ID must be escaped in the post's path, or they would add a
  // segment or start a query. The job ID is decoded from the call, encoded again in both URLs, and
  // logged in plain form as "a b?c".
  api.setStream(streamOf(describe("r/1?x", "/ok/1")));
  ASSERT_EQ(run("a%20b%3Fc").status, 200);
  ASSERT_TRUE(api.waitForPosts(1, kWait));
  EXPECT_EQ(api.streamRequests().at(0).target, "/atg/requests/a%20b%3Fc");
  EXPECT_EQ(api.posts().at(0).target, "/atg/response/a%20b%3Fc/r%2F1%3Fx");
  EXPECT_TRUE(waitForLine(jobField("a b?c") + R"(, "request ID": "r/1?x", "status": 200)"));
}

TEST_F(RelayJob, JobsRunningAtOnceKeepTheirOwnJobID) {
  api.setStream("alpha", streamOf(describe("a1", "/ok/a"), true));
  api.setStream("beta", streamOf(describe("b1", "/ok/b"), true));
  ASSERT_EQ(run("alpha").status, 200);
  ASSERT_EQ(run("beta").status, 200);
  ASSERT_EQ(run("alpha").status, 200);
  // The streams stay open until all three posts are in, so the three jobs, two of them with the
  // same ID, really overlap.
  ASSERT_TRUE(api.waitForPosts(3, kWait)) << agent->log().text();
  api.releaseStreams();
  ASSERT_TRUE(waitForLines(*agent, "request stream closed", 3, kWait));
  ASSERT_TRUE(waitForLines(*agent, "response sent back to API server", 3, kWait));

  for (const auto& line : agent->log().lines()) {
    if (line.find("\"job ID\"") == std::string::npos) continue;
    const bool alpha = line.find(jobField("alpha")) != std::string::npos;
    const bool beta = line.find(jobField("beta")) != std::string::npos;
    // As the two flags must differ, each line names exactly one of the jobs. The next check makes
    // sure the field is not written twice in a line.
    EXPECT_NE(alpha, beta) << line;
    EXPECT_EQ(line.find("\"job ID\""), line.rfind("\"job ID\"")) << line;
    if (line.find("\"a1\"") != std::string::npos) {
      EXPECT_TRUE(alpha) << line;
    }
    if (line.find("\"b1\"") != std::string::npos) {
      EXPECT_TRUE(beta) << line;
    }
  }
  EXPECT_EQ(linesWith(*agent, "connecting to api-server").size(), 3u);
  EXPECT_EQ(linesWith(*agent, "request completed\t{" + jobField("alpha") + R"(, "request ID": "a1")").size(), 2u);
}

TEST_F(RelayJob, EndedAgentContextStopsTheJob) {
  api.setStream(streamOf(describe("s1", "/stall-head"), true));
  ASSERT_EQ(run("stopping").status, 200);
  // The request must be in flight at the target before the agent stops, so that the stop
  // interrupts both it and the open stream.
  ASSERT_TRUE(target.waitForRequests(1, kWait));
  agent->stop();
  const auto job = jobField("stopping");
  // The stream read in progress fails, and so does the request and its error post.
  EXPECT_TRUE(waitForLine("failed to decode task from stream\t{" + job));
  EXPECT_TRUE(waitForLine("failed to execute request\t{" + job));
  EXPECT_TRUE(waitForLine("task error\t{" + job));
  // The error post runs under the same ended context, so it fails as well and nothing reaches the
  // API server.
  EXPECT_EQ(api.postCount(), 0u);
}

TEST_F(RelayJob, ManyRequestsLeaveNoTaskOrDescriptorBehind) {
  std::string stream;
  for (int i = 0; i < 60; ++i) {
    const char* paths[] = {"/ok/n", "/missing", "/reset"};
    stream += describe("n" + std::to_string(i), paths[i % 3]);
  }
  // A first job opens whatever is opened once and then kept, so that the count taken afterwards is
  // a fair starting point.
  api.setStream(streamOf(describe("warm", "/ok/w")));
  ASSERT_EQ(run("warm-up").status, 200);
  ASSERT_TRUE(api.waitForPosts(1, kWait));
  ASSERT_TRUE(waitForLine("request stream closed"));
  // Polls for at most 100 * 50 ms = 5 s and returns the number of tasks left, so a failure shows
  // how many remained.
  const auto settle = [] {
    for (int i = 0; i < 100 && tavrin::agent::tasksRunning() > 0; ++i) std::this_thread::sleep_for(50ms);
    return tavrin::agent::tasksRunning();
  };
  ASSERT_EQ(settle(), 0u);
  const auto descriptors = tavrin::testing::openDescriptorCount();

  api.setStream(streamOf(stream));
  ASSERT_EQ(run("many").status, 200);
  // Posts are counted over the whole test: one from the warm-up and 60 from this job, 20 for each
  // of the three paths.
  ASSERT_TRUE(api.waitForPosts(61, 30s));
  EXPECT_EQ(settle(), 0u);
  std::this_thread::sleep_for(200ms);
  // The API-server client may keep a few idle connections for later posts.
  // No target connection is left open, and every descriptor beyond the earlier count belongs to
  // an idle connection that the API-server client keeps for later posts (one descriptor on each
  // side, both in this process).
  EXPECT_EQ(openConnections(target.port(), true), 0u);
  // With two idle connections to the API server, for example, up to four descriptors more than
  // before are accepted.
  EXPECT_LE(tavrin::testing::openDescriptorCount(), descriptors + 2 * openConnections(api.port(), false));
}

}  // namespace
