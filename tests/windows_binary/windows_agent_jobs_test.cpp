// The Windows program's jobs under wine: the API server directly, through an authenticating
// proxy, and over https trusted through the user's certificate store, which direct executions
// use too.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>

#include <boost/json.hpp>

#include "support/certificates.hpp"
#include "support/environment.hpp"
#include "support/eventually.hpp"
#include "support/fake_api_server.hpp"
#include "support/squid_proxy.hpp"
#include "support/test_server.hpp"
#include "windows_agent.hpp"

namespace tavrin::testing {
namespace {

const std::string kJobFinished = "\t\x1b[32mINFO\x1b[0m\trequest stream closed by server, job finished.\t";

std::string describe(std::string_view reqID, const std::string& url) {
  return R"({"req_id":")" + std::string(reqID) + R"(","method":"GET","url":")" + url + "\"}\n";
}

StreamScript streamOf(std::string body) {
  StreamScript script;
  script.body = std::move(body);
  return script;
}

// Each description's record, posted once, by the URL path of its post.
std::map<std::string, boost::json::object> recordsByPath(const FakeApiServer& api) {
  std::map<std::string, boost::json::object> records;
  for (const auto& post : api.posts()) {
    EXPECT_TRUE(records.emplace(post.target, boost::json::parse(post.body).as_object()).second)
        << "posted twice: " << post.target;
  }
  return records;
}

// The proxy variables of the test's own environment reach the program through wine; tests that
// use no proxy also say "direct", so that the wine user's system settings cannot send the API
// server's exchanges elsewhere.
class WindowsAgentJobs : public ::testing::Test {
 protected:
  ScopedEnvironment noProxies{proxyVariableNames()};
  TestServer target{[](const RecordedRequest& r) {
    return r.target == "/missing" ? Reply::text(404, "no such thing") : Reply::text(200, "hello " + r.target);
  }};
};

TEST_F(WindowsAgentJobs, RunsEachRequestAndPostsEachResultOnce) {
  FakeApiServer api;
  api.setStream(streamOf(describe("r1", target.url() + "/one") + describe("r2", target.url() + "/missing") +
                         describe("r3", "http://127.0.0.1:9/refused")));
  const ListeningAgent agent({"--api-server", api.url(), "--api-proxy", "direct"});
  agent.runJob("job-w");
  ASSERT_EQ(agent.streamEnd("job-w"), kJobFinished + R"({"job ID": "job-w"})") << agent.output();
  // Each post is logged once the API server has answered it: a post sent again would come before.
  for (const char* id : {"r1", "r2", "r3"})
    ASSERT_TRUE(agent.waitForLine(R"(response sent back to API server	{"job ID": "job-w", "request ID": ")" +
                                  std::string(id)))
        << agent.output();
  EXPECT_EQ(api.streamRequests().at(0).header("Authorization"), "Bearer tok-w");

  const auto records = recordsByPath(api);
  ASSERT_EQ(records.size(), 3u) << agent.output();
  EXPECT_EQ(records.at("/atg/response/job-w/r1").at("body"), "hello /one");
  EXPECT_EQ(records.at("/atg/response/job-w/r2").at("status"), 404);
  const auto& refused = records.at("/atg/response/job-w/r3");
  ASSERT_TRUE(refused.contains("error")) << refused;
  EXPECT_NE(std::string(refused.at("error").as_string()).find("connect: connection refused"), std::string::npos)
      << refused;
}

// The API server reads a result post that came on a kept-alive connection, then closes that
// connection unanswered. The post fails and is not sent again on a fresh connection (curl would
// by default), since the server may have recorded it. The descriptions come apart, so that each
// post finds the connections of the earlier ones idle and reuses one.
TEST_F(WindowsAgentJobs, APostCutOffOnAReusedConnectionIsNotSentAgain) {
  const std::vector<std::string> ids = {"r1", "r2", "r3", "r4"};
  Reply stream;
  stream.keepAlive = true;
  stream.steps.push_back(
      Step::write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"));
  for (const auto& id : ids) {
    stream.steps.push_back(Step::write(chunkOf(describe(id, target.url() + "/" + id))));
    stream.steps.push_back(Step::pause(300ms));
  }
  stream.steps.push_back(Step::write("0\r\n\r\n"));
  std::mutex mutex;
  std::map<std::size_t, int> requestsOnConnection;
  std::string cutOff;  // the post's target
  TestServer api([&](const RecordedRequest& r) {
    if (r.method == "GET") return stream;
    std::lock_guard lock(mutex);
    if (requestsOnConnection[r.connection]++ == 0 || !cutOff.empty()) return Reply::text(200, "");
    cutOff = r.target;
    Reply cut;
    cut.steps = {Step::close()};
    return cut;
  });

  const ListeningAgent agent({"--api-server", api.url(), "--api-proxy", "direct"});
  agent.runJob("job-c");
  ASSERT_EQ(agent.streamEnd("job-c"), kJobFinished + R"({"job ID": "job-c"})") << agent.output();
  for (const auto& id : ids) {
    const std::string request = R"({"job ID": "job-c", "request ID": ")" + id + "\"";
    EXPECT_TRUE(eventually(
        [&] {
          const std::string out = agent.output();
          return out.find("response sent back to API server\t" + request) != std::string::npos ||
                 out.find("failed to send response back to API server\t" + request) != std::string::npos;
        },
        kWait))
        << id << "\n"
        << agent.output();
  }
  for (const auto& id : ids) {
    const std::string path = "/atg/response/job-c/" + id;
    const auto requests = api.requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [&](const auto& r) { return r.target == path; }), 1)
        << path;
  }
  std::lock_guard lock(mutex);
  ASSERT_FALSE(cutOff.empty()) << "no post came on a reused connection";
  const std::string cutID = cutOff.substr(cutOff.rfind('/') + 1);
  EXPECT_NE(agent.output().find(R"(failed to send response back to API server	{"job ID": "job-c", "request ID": ")" +
                                cutID + R"(", "error": "Post \")" + api.url() + cutOff +
                                R"(\": connection closed before an answer arrived; the request is not sent again"})"),
            std::string::npos)
      << agent.output();
}

TEST_F(WindowsAgentJobs, ReachesTheApiServerThroughAProxyWithBasicCredentials) {
  FakeApiServer api;
  SquidProxy proxy({.auth = {ProxyAuth::Basic}});
  // A name that only squid resolves: an answer proves that the proxy was used.
  const std::string apiUrl = "http://api.egress.test:" + std::to_string(api.port());
  api.setStream(streamOf(describe("r1", target.url() + "/via-proxy")));
  const ListeningAgent agent({"--api-server", apiUrl, "--api-proxy", "http://alice:wonderland@" + proxy.hostPort()});
  agent.runJob("job-p");
  ASSERT_EQ(agent.streamEnd("job-p"), kJobFinished + R"({"job ID": "job-p"})") << agent.output();
  ASSERT_TRUE(api.waitForPosts(1, kWait)) << agent.output();
  EXPECT_NE(api.posts().at(0).body.find("hello /via-proxy"), std::string::npos) << api.posts().at(0).body;
  for (const auto& entry : proxy.waitForLog(2))
    if (entry.status == 200) {
      EXPECT_EQ(entry.user, "alice") << entry.target;
      EXPECT_EQ(entry.scheme, "Basic");
    }
  EXPECT_EQ(agent.output().find("wonderland"), std::string::npos) << agent.output();
}

TEST_F(WindowsAgentJobs, AProxyAskingForCredentialsTheUrlLacksNamesItsSchemes) {
  FakeApiServer api;
  SquidProxy proxy({.auth = {ProxyAuth::Digest, ProxyAuth::Basic}});
  const std::string apiUrl = "http://api.egress.test:" + std::to_string(api.port());
  const ListeningAgent agent({"--api-server", apiUrl, "--api-proxy", proxy.url()});
  agent.runJob("job-a");
  const std::string error = "Get \\\"" + apiUrl + "/atg/requests/job-a\\\": proxy " + proxy.url() +
                            ": proxy authentication required (offered: Digest, Basic)";
  EXPECT_EQ(agent.streamEnd("job-a"),
            "\t\x1b[31mERROR\x1b[0m\terror connecting to api server to get requests\t"
            "{\"job ID\": \"job-a\", \"error\": \"" +
                error + "\"}")
      << agent.output();
  EXPECT_EQ(api.postCount(), 0u);
}

// A root that the user trusts in Windows' store serves both clients with no --ca-file; a
// certificate for another name is refused all the same. Once removed, the root is trusted no more.
TEST_F(WindowsAgentJobs, TrustsARootInTheUsersCertificateStore) {
  const auto& certs = TestCertificates::get();  // a CA made by this test process alone
  TestServer secure([](const RecordedRequest& r) { return Reply::text(200, "hello " + r.target); }, {.tls = Tls::Leaf});
  const std::string secureUrl = secure.url() + "/direct";
  {
    const TrustedUserRoot root(certs.ca.certFile);
    TestServer otherName(TestServer::Handler{}, {.tls = Tls::OtherName});
    FakeApiServer api({.tls = true});
    api.setStream(streamOf(describe("r1", secure.url() + "/from-job")));
    const ListeningAgent agent({"--api-server", api.url(), "--api-proxy", "direct"});

    const auto trusted = agent.executeGet(secureUrl);
    EXPECT_EQ(fieldOf(trusted, "body"), "hello /direct") << trusted;
    const std::string otherNameUrl = otherName.url() + "/x";
    const auto refused = agent.executeGet(otherNameUrl);
    EXPECT_EQ(fieldOf(refused, "status"), 502) << refused;
    EXPECT_EQ(fieldOf(refused, "body"),
              boost::json::value("Get \"" + otherNameUrl +
                                 "\": tls: failed to verify certificate: x509: certificate is not valid for 127.0.0.1"))
        << refused;

    agent.runJob("job-s");
    ASSERT_EQ(agent.streamEnd("job-s"), kJobFinished + R"({"job ID": "job-s"})") << agent.output();
    ASSERT_TRUE(api.waitForPosts(1, kWait)) << agent.output();
    EXPECT_NE(api.posts().at(0).body.find("hello /from-job"), std::string::npos) << api.posts().at(0).body;
  }
  const ListeningAgent afterwards({});
  EXPECT_EQ(fieldOf(afterwards.executeGet(secureUrl), "body"),
            boost::json::value("Get \"" + secureUrl +
                               "\": tls: failed to verify certificate: x509: certificate signed by unknown authority"));
}

}  // namespace
}  // namespace tavrin::testing
