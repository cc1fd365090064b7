// Jobs behind a corporate proxy, end to end: the API server reached through squid with the
// proxy from the settings, the failure line when the proxy cannot be reached, and targets
// reached through a PAC file's proxy. Host names that only squid resolves prove that it was used.
#include <gtest/gtest.h>

#include "agent/run.hpp"
#include "relay_fixture.hpp"
#include "support/environment.hpp"
#include "support/fake_api_server.hpp"
#include "support/pac_server.hpp"
#include "support/squid_proxy.hpp"

namespace {

using namespace relay_test;
using tavrin::testing::FakeApiServer;
using tavrin::testing::ProxyAuth;
using tavrin::testing::ScopedEnvironment;
using tavrin::testing::SquidProxy;
using tavrin::testing::StreamScript;

constexpr auto kWait = 15s;

class RelayProxy : public ::testing::Test {
 protected:
  // The API server under a name that only squid resolves.
  std::string apiUrl() const { return "http://api.egress.test:" + std::to_string(api.port()); }

  void startAgent(const std::string& apiProxy, const std::string& targetProxy = {}) {
    auto options = RunningAgent::options();
    options.APIServerURI = apiUrl();
    options.Proxy.api = apiProxy;
    options.Proxy.target = targetProxy;
    agent = std::make_unique<RunningAgent>(options);
  }

  void runJob(std::string_view jobID, const std::string& targetUrl) {
    StreamScript script;
    script.body = R"({"req_id":"r1","method":"GET","url":")" + targetUrl + "\"}\n";
    api.setStream(script);
    const auto answer = post(*agent, "/run/" + std::string(jobID), "Authorization: Bearer tok-1\r\n");
    ASSERT_EQ(answer.status, 200);
  }

  ScopedEnvironment clean{tavrin::testing::proxyVariableNames()};
  FakeApiServer api;
  TestServer target{[](const RecordedRequest& r) { return Reply::text(200, "hello " + r.target); }};
  std::unique_ptr<RunningAgent> agent;
};

TEST_F(RelayProxy, JobReachesTheApiServerThroughAnAuthenticatingProxy) {
  SquidProxy proxy({.auth = {ProxyAuth::Basic}});
  startAgent("http://alice:wonderland@" + proxy.hostPort());
  runJob("job-p", target.url() + "/ok");
  ASSERT_TRUE(api.waitForPosts(1, kWait)) << agent->log().text();
  EXPECT_NE(api.posts()[0].body.find("hello /ok"), std::string::npos);
  // The stream and the post went through squid as alice; the target, as targets do by default, did not.
  const auto log = proxy.waitForLog(2);
  ASSERT_GE(log.size(), 2u);
  for (const auto& entry : log)
    if (entry.status == 200) {
      EXPECT_EQ(entry.user, "alice");
    }
  const auto used = linesWith(*agent, "using a proxy");
  ASSERT_EQ(used.size(), 1u) << agent->log().text();
  EXPECT_EQ(used[0], logLine("INFO", "using a proxy for the API server",
                             R"("proxy": "http://alice:***@)" + proxy.hostPort() + R"(", "source": "settings")"));
  EXPECT_TRUE(agent->log().matching("wonderland").empty()) << agent->log().text();
}

TEST_F(RelayProxy, AProxyThatCannotBeReachedIsNamedInTheJobsFailure) {
  startAgent("http://alice:wonderland@127.0.0.1:9");
  runJob("job-r", target.url() + "/ok");
  ASSERT_TRUE(waitForLines(*agent, "error connecting to api server", 1, kWait)) << agent->log().text();
  const std::string error =
      "Get \\\"" + apiUrl() +
      "/atg/requests/job-r\\\": proxyconnect tcp: dial tcp 127.0.0.1:9: connect: connection refused";
  EXPECT_EQ(linesWith(*agent, "error connecting to api server")[0],
            logLine("ERROR", "error connecting to api server to get requests",
                    R"("job ID": "job-r", "error": ")" + error + "\""));
  EXPECT_TRUE(agent->log().matching("wonderland").empty()) << agent->log().text();
}

TEST_F(RelayProxy, TargetsGoThroughTheProxyThatTheirPacFileNames) {
  SquidProxy proxy;
  tavrin::testing::PacServer pac(
      tavrin::testing::pacScript({"target.egress.test", "api.egress.test"}, proxy.hostPort()));
  startAgent("pac+" + pac.url(), "pac+" + pac.url());
  runJob("job-t", proxy.targetUrl(target, "/via-pac", 1));
  ASSERT_TRUE(api.waitForPosts(1, kWait)) << agent->log().text();
  EXPECT_NE(api.posts()[0].body.find("hello /via-pac"), std::string::npos) << api.posts()[0].body;
  EXPECT_EQ(linesWith(*agent, "using a proxy for the targets").size(), 1u) << agent->log().text();
  EXPECT_EQ(linesWith(*agent, "\"source\": \"PAC at " + pac.url() + "\"").size(), 2u) << agent->log().text();
}

}  // namespace
