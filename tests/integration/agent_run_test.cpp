// Run and the shutdown watcher: start-up lines, listen failures, signals, the end of the
// agent's context and the shutdown deadline.
#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "agent/runtime.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "http_test_routes.hpp"
#include "running_agent.hpp"
#include "support/raw_client.hpp"

namespace tavrin::testing {
namespace {

using namespace std::chrono_literals;

// Looked for as a substring of log lines, so every byte counts, including the leading check mark;
// the start-up test also wants a tab right before it.
const char* const kReadyLine =
    "✅ You're all set! Head back to Tavrin Console (https://console.tavrin.example) and start generating or "
    "running your API Tests.";

// RawConnection reports a failed connection by throwing, so reaching the return means that
// something accepted on the port. Every std::exception becomes false, whatever the cause.
bool connects(std::uint16_t port) {
  try {
    RawConnection connection("127.0.0.1", port, 1s);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

TEST(AgentRun, StartUpLinesInOrder) {
  auto options = RunningAgent::options();
  options.APIServerURI = "https://api.test.example";
  RunningAgent agent(options);
  const auto lines = agent.log().lines();
  // An assertion, not an expectation: the checks below index lines[0] to lines[2] and would read
  // past the end of a shorter log.
  ASSERT_EQ(lines.size(), 3u) << agent.log().text();
  EXPECT_NE(lines[0].find("INFO"), std::string::npos);
  EXPECT_NE(lines[0].find("\tTavrin Agent starting\t{\"version\": \"2.1.0\"}"), std::string::npos) << lines[0];
  // The line is expected to show port 0, not the number that agent.port() gives for connecting, so
  // it reports the port asked for rather than the one bound.
  EXPECT_NE(lines[1].find("\tstarted Tavrin local agent\t{\"port\": 0, \"api\": \"https://api.test.example\"}"),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find(std::string("\t") + kReadyLine), std::string::npos) << lines[2];

  auto quiet = RunningAgent::options();
  // With an empty version the "starting" line is left out altogether, which makes the "started"
  // line the first one.
  quiet.Version = "";
  RunningAgent unversioned(quiet);
  const auto first = unversioned.log().lines().at(0);
  EXPECT_NE(first.find("started Tavrin local agent"), std::string::npos) << first;
}

TEST(AgentRun, PortInUseStillWritesBothLinesAndReturnsTheError) {
  RunningAgent holder;
  auto log = std::make_shared<LineCapture>();
  auto options = RunningAgent::options();
  options.Port = holder.port();
  utils::Context ctx;
  // Run is called directly on the test's thread. That works because a failed listen makes it
  // return; a successful one would block here.
  const auto error = agent::Run(ctx, log, options);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, "listen tcp 127.0.0.1:" + std::to_string(holder.port()) + ": bind: address already in use");
  // Both lines are expected although listening failed, so they can't be taken as proof that the
  // port is open. Only Run's result tells that.
  EXPECT_EQ(log->matching("started Tavrin local agent").size(), 1u);
  EXPECT_EQ(log->matching(kReadyLine).size(), 1u);
  EXPECT_TRUE(log->matching("exited").empty());
  // The shutdown watcher is already at work before Run listens, so a failed listen can leave it
  // waiting on this context; cancelling lets it end.
  ctx.cancel();
  EXPECT_TRUE(connects(holder.port()));  // the holder is untouched
}

// Opening fails where the system has no IPv6 at all, and binding fails where ::1 is not
// configured; both end up in ec instead of an exception. Port 0 lets the system pick a free port,
// so a busy port can't be mistaken for missing IPv6.
bool hostHasIPv6Loopback() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  acceptor.open(boost::asio::ip::tcp::v6(), ec);
  if (!ec) acceptor.bind({boost::asio::ip::address_v6::loopback(), 0}, ec);
  return !ec;
}

TEST(AgentRun, ListensOnBothLoopbackAddressesByDefault) {
  if (!hostHasIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this host";
  auto options = RunningAgent::options();
  // A freshly built Options supplies the program's own default addresses in place of those the
  // test helper sets.
  options.ListenAddresses = agent::Options{}.ListenAddresses;
  RunningAgent agent(options);
  for (const char* address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    // Both addresses are tried with the same agent.port(), so the two listeners have to share one
    // port number.
    const auto response = rawExchange(address, agent.port(), request("GET", "/health"));
    EXPECT_EQ(response.status, 200);
  }
}

TEST(AgentRun, InvalidPortIsAListenError) {
  auto log = std::make_shared<LineCapture>();
  auto options = RunningAgent::options();
  // Above the 16-bit maximum of 65535. Cut down to 16 bits it would become 4464, a valid port, so
  // the range has to be checked before any narrowing.
  options.Port = 70000;
  utils::Context ctx;
  EXPECT_EQ(agent::Run(ctx, log, options), "listen tcp: address 70000: invalid port");
  ctx.cancel();
}

TEST(AgentRun, InterruptStopsTheServerAndLaterSignalsAreAbsorbed) {
#ifdef _WIN32
  GTEST_SKIP() << "a Windows program's stop requests come through its console; the program's own tests send them";
#endif
  RunningAgent agent;
  ASSERT_TRUE(connects(agent.port()));
  // The agent runs inside the test process, so the signal goes to the tests themselves. Without an
  // installed handler, SIGINT's default action would end the whole test program.
  std::raise(SIGINT);
  ASSERT_TRUE(agent.waitForReturn(5s));
  EXPECT_EQ(agent.runResult(), std::nullopt);
  EXPECT_TRUE(agent.log().waitFor("shutdown signal received", 1s));
  EXPECT_NE(agent.log().matching("shutdown signal received").at(0).find("WARN"), std::string::npos);
  // Run's return and the server's full stop are separate events; the port is probed only after the
  // second.
  ASSERT_TRUE(agent.waitForServerStopped(5s));
  EXPECT_FALSE(connects(agent.port()));

  std::raise(SIGINT);  // absorbed: the process lives on, nothing more is logged
  std::raise(SIGTERM);
  // A line that must not appear can't be waited for, so the test allows 200 ms for a wrong second
  // line before it counts.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(agent.log().matching("shutdown signal received").size(), 1u);
  EXPECT_TRUE(agent.log().matching("server shutdown error").empty());
}

TEST(AgentRun, EndOfContextStopsTheServerQuietly) {
  RunningAgent agent;
  agent.stop();
  EXPECT_EQ(agent.runResult(), std::nullopt);
  // A cancelled context gives the same empty result as a signal, but without the "shutdown signal
  // received" warning.
  EXPECT_TRUE(agent.log().matching("shutdown").empty()) << agent.log().text();
  EXPECT_FALSE(connects(agent.port()));
}

TEST(AgentRun, ShutdownBeforeListeningReturnsAtOnce) {
  RunningAgent holder;  // its port is taken: a listen attempt would fail
  auto log = std::make_shared<LineCapture>();
  auto options = RunningAgent::options();
  options.Port = holder.port();
  std::promise<void> stopped;
  // Must run exactly once: a second set_value on the same promise would throw.
  options.OnServerStopped = [&stopped] { stopped.set_value(); };
  utils::Context ctx;
  ctx.cancel();
  // The watcher may or may not have shut the server down before Run listens; both end well.
  const auto result = agent::Run(ctx, log, options);
  if (result) {
    EXPECT_NE(result->find("address already in use"), std::string::npos);
  }
  // The callback is due on both paths, even when the listen failed. Waiting for it also keeps the
  // promise, which the callback holds by reference, alive until then.
  EXPECT_EQ(stopped.get_future().wait_for(5s), std::future_status::ready);
}

TEST(AgentRun, ServerShutDownBeforeListeningBindsNothingAndStopsAtOnce) {
  auto& ioc = agent::Runtime::instance().ioc();
  auto server = std::make_shared<http::Server>(ioc, std::make_shared<http::Router>(http::RouterOptions{}));
  std::promise<std::optional<std::string>> shutDown;
  // This thread never runs the io_context, so the coroutine and its completion handler depend on
  // the runtime's own threads while the test blocks on the future.
  boost::asio::co_spawn(ioc, server->shutdown(1s), [&shutDown](std::exception_ptr, std::optional<std::string> error) {
    shutDown.set_value(std::move(error));
  });
  EXPECT_EQ(shutDown.get_future().get(), std::nullopt);
  // After a shutdown, listen reports success but binds nothing, which is why port() stays 0; start
  // must still call its callback, or whoever waits for the stop would hang.
  EXPECT_EQ(server->listen({"127.0.0.1"}, 0), std::nullopt);
  EXPECT_EQ(server->port(), 0);
  std::promise<void> stopped;
  server->start([&stopped] { stopped.set_value(); });
  EXPECT_EQ(stopped.get_future().wait_for(5s), std::future_status::ready);
}

TEST(AgentRun, ShutdownWaitsForRequestsInProgressAndClosesIdleConnections) {
  auto probe = std::make_shared<Probe>();
  auto options = RunningAgent::options();
  addTestRoutes(options, probe);
  RunningAgent agent(options);

  RawConnection idle("127.0.0.1", agent.port());
  idle.send(request("GET", "/health"));
  // Reading the whole answer leaves this connection open with no request on it, which is the idle
  // state that shutdown should close.
  ASSERT_EQ(idle.readResponse().status, 200);
  RawConnection busy("127.0.0.1", agent.port());
  busy.send(request("GET", "/hang", "X-Hang-Ms: 400\r\n"));
  // Waits up to 200 × 5 ms, one second, for the handler to begin. Cancelling sooner could find the
  // request not yet in progress and test something else.
  for (int i = 0; i < 200 && !probe->entered; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(probe->entered);

  agent.context().cancel();
  EXPECT_TRUE(idle.waitForClose(2s));
  const auto answer = busy.readResponse();
  EXPECT_EQ(answer.body, "done");
  // The handler answers after shutdown has begun, so its answer must tell the client not to reuse
  // the connection.
  EXPECT_EQ(answer.header("Connection"), "close");
  ASSERT_TRUE(agent.waitForServerStopped(5s));
  EXPECT_TRUE(agent.log().matching("server shutdown error").empty()) << agent.log().text();
}

TEST(AgentRun, RequestsOutlastingTheDeadlineAreReportedNotCut) {
  auto probe = std::make_shared<Probe>();
  auto options = RunningAgent::options();
  // The handler takes 1200 ms, so the deadline passes about a second before it ends, leaving room
  // to see the error line first.
  options.ShutdownDeadline = 200ms;
  addTestRoutes(options, probe);
  RunningAgent agent(options);

  RawConnection busy("127.0.0.1", agent.port());
  busy.send(request("GET", "/hang", "X-Hang-Ms: 1200\r\n"));
  for (int i = 0; i < 200 && !probe->entered; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(probe->entered);

  agent.context().cancel();
  ASSERT_TRUE(agent.waitForReturn(2s));  // Run returns once accepting has stopped
  // Holds only if Run came back before the handler's 1200 ms were over: Run doesn't wait for open
  // requests.
  EXPECT_FALSE(probe->finished);
  ASSERT_TRUE(agent.log().waitFor("server shutdown error", 3s));
  const auto line = agent.log().matching("server shutdown error").at(0);
  EXPECT_NE(line.find("ERROR"), std::string::npos);
  EXPECT_NE(line.find("{\"error\": \"context deadline exceeded\"}"), std::string::npos) << line;
  EXPECT_EQ(busy.readResponse().body, "done");  // finished on its own
}

}  // namespace
}  // namespace tavrin::testing
