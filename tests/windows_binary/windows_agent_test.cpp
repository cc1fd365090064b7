// The Windows program under wine, end to end: its lines, its answers, direct executions over
// http and https, a taken port, and the console's Ctrl+C.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include <boost/json.hpp>

#include "support/certificates.hpp"
#include "support/test_server.hpp"
#include "windows_agent.hpp"

namespace tavrin::testing {
namespace {

const std::string kHealth = "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n";
constexpr const char* kConsole = "https://console.tavrin.example";

// Waits for the exit after a stop request; the status, or nullopt when it did not come.
std::optional<ExitStatus> exitAfterStop(ChildProcess& agent) { return agent.wait(30s); }

TEST(WindowsAgent, ServesHealthAndCorsAndRefusesATakenPort) {
  const auto port = freePort();
  ChildProcess agent = startWindowsAgent({"--port", std::to_string(port)});
  ASSERT_TRUE(agent.waitForOutput(kReadyLine, kStartLimit)) << agent.stdoutText() << agent.stderrText();
  const std::string out = agent.stdoutText();
  EXPECT_NE(out.find("\tstarted Tavrin local agent\t{\"port\": " + std::to_string(port) +
                     ", \"api\": \"https://api.tavrin.example\"}\n"),
            std::string::npos)
      << out;

  const auto health = exchangeOnceListening(port, kHealth);
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, R"({"status":"ok"})");
  EXPECT_TRUE(agent.waitForOutput("health check request received", 5s));
  EXPECT_TRUE(agent.waitForOutput("| 200 |", 5s)) << agent.stdoutText();  // the access line

  struct Case {
    const char* what;
    std::string request;
    int status;
    std::string allowedOrigin;  // Access-Control-Allow-Origin, empty for none
  };
  const Case cases[] = {
      {"the console's preflight",
       "OPTIONS /run/abc HTTP/1.1\r\nHost: localhost\r\nOrigin: " + std::string(kConsole) +
           "\r\nAccess-Control-Request-Method: POST\r\nAccess-Control-Request-Private-Network: true\r\n\r\n",
       204, kConsole},
      {"the console's GET", "GET /health HTTP/1.1\r\nHost: localhost\r\nOrigin: " + std::string(kConsole) + "\r\n\r\n",
       200, kConsole},
      {"a foreign origin's preflight",
       "OPTIONS /run/abc HTTP/1.1\r\nHost: localhost\r\nOrigin: https://evil.example\r\n"
       "Access-Control-Request-Method: POST\r\n\r\n",
       403, ""},
      {"a foreign origin's GET", "GET /health HTTP/1.1\r\nHost: localhost\r\nOrigin: https://evil.example\r\n\r\n", 403,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto response = rawExchange("127.0.0.1", port, c.request);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.header("Access-Control-Allow-Origin"), c.allowedOrigin);
    if (c.status == 204) {
      EXPECT_EQ(response.header("Access-Control-Allow-Private-Network"), "true");
      EXPECT_EQ(response.header("Access-Control-Allow-Methods"), "GET,POST,PUT,PATCH,DELETE,OPTIONS");
    }
    if (c.status == 403) {
      EXPECT_EQ(response.body, "");
    }
  }

  // A second agent on the same port: the listener holds it exclusively.
  ChildProcess second = startWindowsAgent({"--port", std::to_string(port)});
  const auto failed = second.wait(kStartLimit);
  ASSERT_TRUE(failed.has_value());
  EXPECT_TRUE(failed->exited);
  EXPECT_EQ(failed->code, 1);
  EXPECT_TRUE(second.waitForOutput("\tagent exited\t{\"error\": \"listen tcp 127.0.0.1:" + std::to_string(port) +
                                       ": bind: address already in use\"}\n",
                                   5s))
      << second.stdoutText();
  EXPECT_EQ(rawExchange("127.0.0.1", port, kHealth).status, 200);  // the first one still serves

  agent.signal(SIGINT);  // wine delivers it as Ctrl+C
  const auto stopped = exitAfterStop(agent);
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(stopped->code, 0);
}

TEST(WindowsAgent, ExecutesDirectlyOverHttpAndHttpsTrustingTheCaFile) {
  const auto& certs = TestCertificates::get();
  const auto hello = [](const RecordedRequest& r) { return Reply::text(200, "hello " + r.target); };
  TestServer plain(hello);
  TestServer secure(hello, {.tls = Tls::Leaf});
  const ListeningAgent trusting({"--ca-file", windowsPath(certs.caFile)});
  const ListeningAgent untrusting({});

  struct Case {
    const char* what;
    const ListeningAgent& agent;
    std::string url;
    int status;  // the record's
    std::string body;
  };
  const std::string refusedUrl = secure.url() + "/refused";
  const Case cases[] = {
      {"http", trusting, plain.url() + "/plain", 200, "hello /plain"},
      {"https, the CA given", trusting, secure.url() + "/secure", 200, "hello /secure"},
      {"https, no CA given", untrusting, refusedUrl, 502,
       "Get \"" + refusedUrl + "\": tls: failed to verify certificate: x509: certificate signed by unknown authority"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto record = c.agent.executeGet(c.url);
    EXPECT_EQ(fieldOf(record, "status"), c.status) << record;
    EXPECT_EQ(fieldOf(record, "body"), boost::json::value(c.body)) << record;
  }
  EXPECT_EQ(secure.requestCount(), 1u);  // the refused handshake sent no request
}

// The agent serving in a console of its own, as started from a command prompt.
class WindowsAgentInConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(agent.waitForOutput(kReadyLine, kStartLimit)) << agent.stdoutText() << agent.stderrText();
    ASSERT_EQ(exchangeOnceListening(port, kHealth).status, 200);
  }

  const WindowsConsole console;
  const std::uint16_t port = freePort();
  ChildProcess agent = console.start({"--port", std::to_string(port)});
};

TEST_F(WindowsAgentInConsole, CtrlCStopsItGracefully) {
  ASSERT_TRUE(console.pressCtrlC());
  const auto stopped = exitAfterStop(agent);
  ASSERT_TRUE(stopped.has_value()) << agent.stdoutText();
  EXPECT_TRUE(stopped->exited);
  EXPECT_EQ(stopped->code, 0) << agent.stdoutText() << agent.stderrText();
  EXPECT_NE(agent.stdoutText().find("\tshutdown signal received\n"), std::string::npos) << agent.stdoutText();
  EXPECT_FALSE(acceptsConnections(port));
}

TEST_F(WindowsAgentInConsole, SecondCtrlCEndsItAtOnce) {
  RawConnection halfSent("127.0.0.1", port);  // a request in progress holds the graceful stop
  halfSent.send("GET /hea");
  std::this_thread::sleep_for(100ms);

  ASSERT_TRUE(console.pressCtrlC());
  ASSERT_TRUE(agent.waitForOutput("shutdown signal received", 10s)) << agent.stdoutText();
  EXPECT_FALSE(agent.wait(500ms).has_value());  // still waiting for the request
  ASSERT_TRUE(console.pressCtrlC());
  const auto status = agent.wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited);
  // Windows' own status for a program ended by Ctrl+C, STATUS_CONTROL_C_EXIT, of which a Unix
  // parent sees the low byte.
  EXPECT_EQ(status->code, 0xC000013A & 0xFF);
}

}  // namespace
}  // namespace tavrin::testing
