// Trust settings through the agent: the files are loaded when it starts, the API server is
// trusted through an extra root, and a target that wants a client certificate gets it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include <boost/json.hpp>

#include "relay_fixture.hpp"
#include "support/certificates.hpp"
#include "support/environment.hpp"
#include "support/fake_api_server.hpp"

namespace {

using namespace relay_test;
using tavrin::testing::ClientCerts;
using tavrin::testing::FakeApiServer;
using tavrin::testing::ScopedEnvironment;
using tavrin::testing::StreamScript;
using tavrin::testing::TestCertificates;
using tavrin::testing::Tls;

TEST(RelayTrust, JobFromApiServerTrustedByExtraRootReachesTargetWantingAClientCertificate) {
  const ScopedEnvironment noSystemStore({"SSL_CERT_FILE"});  // the test CA is trusted only through the extra root
  const auto& certs = TestCertificates::get();
  FakeApiServer api({.tls = true});
  TestServer target([](const RecordedRequest&) { return Reply::text(200, "hello"); },
                    {.tls = Tls::Leaf, .clientCerts = ClientCerts::Require});
  auto options = RunningAgent::options();
  options.APIServerURI = api.url();
  options.Trust = {.caFiles = {certs.caFile}, .clientCert = certs.client.certFile, .clientKey = certs.client.keyFile};
  RunningAgent agent(options);

  StreamScript script;
  script.body = R"({"req_id":"r1","url":")" + target.url() +
                R"(/x","method":"GET"})"
                "\n";
  api.setStream(script);
  EXPECT_EQ(post(agent, "/run/job-t", "Authorization: Bearer t\r\n").status, 200);
  ASSERT_TRUE(api.waitForPosts(1, 10s)) << agent.log().text();
  const auto record = boost::json::parse(api.posts().at(0).body).as_object();
  EXPECT_EQ(record.at("status"), 200) << api.posts().at(0).body;
  EXPECT_EQ(record.at("body"), "hello");
  ASSERT_EQ(target.requestCount(), 1u);
  EXPECT_EQ(target.requests().at(0).clientCertificate, "tavrin-client");
}

TEST(RelayTrust, UnreadableTrustFileStopsTheStartNamingIt) {
  auto options = RunningAgent::options();
  options.Trust.caFiles = {"/nonexistent/roots.pem"};
  try {
    RunningAgent agent(options);
    FAIL() << "the agent started";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "--ca-file /nonexistent/roots.pem: no such file or directory");
  }
}

}  // namespace
