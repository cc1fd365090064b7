// The server under bad input, faulting handlers, slow and vanishing clients, over real sockets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "http_test_routes.hpp"
#include "running_agent.hpp"
#include "support/process.hpp"
#include "support/raw_client.hpp"

namespace tavrin::testing {
namespace {

using namespace std::chrono_literals;

// Waits up to 5 s for the process's open descriptors to fall back to before.
::testing::AssertionResult descriptorsBackTo(std::size_t before) {
  // The server closes its end of a connection some time after the client has gone, so one reading
  // would come too early.
  for (int i = 0; i < 500; ++i) {
    if (openDescriptorCount() <= before) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(10ms);
  }
  return ::testing::AssertionFailure() << openDescriptorCount() << " open, " << before << " before";
}

// Gives each test a fresh agent and a probe shared with its extra routes, so a test can see what a
// handler did. The agent runs in this process, so descriptor counts taken here cover the server's
// sockets as well as the client's.
class HttpServerTest : public ::testing::Test {
 protected:
  // probe_ has to be declared before agent_: members are initialised in declaration order, and the
  // routes given to the agent hold the probe.
  HttpServerTest() : probe_(std::make_shared<Probe>()), agent_(optionsWithRoutes(probe_)) {}

  static agent::Options optionsWithRoutes(std::shared_ptr<Probe> probe) {
    auto options = RunningAgent::options();
    options.AllowedHosts = {"agent.internal"};
    addTestRoutes(options, std::move(probe));
    return options;
  }

  RawResponse send(std::string_view bytes) { return rawExchange("127.0.0.1", agent_.port(), bytes); }
  bool healthy() { return send(request("GET", "/health")).body == R"({"status":"ok"})"; }

  std::shared_ptr<Probe> probe_;
  RunningAgent agent_;
};

TEST_F(HttpServerTest, UnreadableRequestsAreRejectedAndClosed) {
  struct Case {
    const char* name;
    std::string bytes;
    int status;
  };
  // request() adds its own Host line, so the extra one makes two, and an empty host leaves it out.
  // The big header carries 1100 * 1024 = 1126400 bytes against 1048576 in 1 MiB. The last case
  // declares 100000000 body bytes and sends none, so the 413 has to come from the head alone.
  const Case cases[] = {
      {"garbage request line", "GARBAGE\r\n\r\n", 400},
      {"missing version", "GET /health\r\nHost: localhost\r\n\r\n", 400},
      {"bad escape", request("GET", "/he%zzlth"), 400},
      {"cut-off escape", request("GET", "/health%4"), 400},
      {"no Host in HTTP/1.1", request("GET", "/health", "", "", ""), 400},
      {"two Host lines", request("GET", "/health", "Host: localhost\r\n"), 400},
      {"bad header line", request("GET", "/health", "No colon here\r\n"), 400},
      {"header block over 1 MiB", request("GET", "/health", "X-Big: " + std::string(1100 * 1024, 'a') + "\r\n"), 431},
      {"body over the limit", request("POST", "/echo/a", "Content-Length: 100000000\r\n"), 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection("127.0.0.1", agent_.port());
    connection.send(c.bytes);
    const auto response = connection.readResponse();
    EXPECT_EQ(response.status, c.status) << response.raw.substr(0, 200);
    EXPECT_EQ(response.header("Connection"), "close");
    EXPECT_TRUE(connection.waitForClose(3s));
  }
  EXPECT_TRUE(healthy());
  // Rejected targets are expected to stay out of the access log: "zz" would come from the bad
  // escape, "GARBAGE" from the first case.
  EXPECT_TRUE(agent_.access().matching("zz").empty()) << agent_.access().text();
  EXPECT_TRUE(agent_.access().matching("GARBAGE").empty()) << agent_.access().text();
}

// Case and port make no difference to a name, and IP literals pass, IPv6 in brackets: "[::1]" is
// admitted and "::1" is not. A match at the start is not enough, so "localhost.evil" and
// "127.0.0.1.nip.io" get 403.
TEST_F(HttpServerTest, HostAllowList) {
  struct Case {
    const char* host;
    int status;
  };
  // clang-format off
  const Case cases[] = {
      {"localhost", 200},        {"LocalHost:43900", 200},   {"127.0.0.1", 200},
      {"127.0.0.1:8080", 200},   {"[::1]:43900", 200},       {"[::1]", 200},
      {"10.1.2.3", 200},         {"agent.internal", 200},    {"AGENT.internal:1", 200},
      {"evil.example", 403},     {"localhost.evil", 403},    {"127.0.0.1.nip.io", 403},
      {"[not-an-ip]", 403},      {"::1", 403},               {"agent.internal.evil", 403},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const auto response = send(request("GET", "/health", "Origin: https://console.tavrin.example\r\n", "", c.host));
    EXPECT_EQ(response.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(response.body, "");
      EXPECT_FALSE(response.has("Access-Control-Allow-Origin"));
    }
  }
  // A rebinding page's same-origin request is refused too, and no stage ran for it.
  const auto rebound = send(request("POST", "/echo/x", "Origin: http://evil.example\r\n", "{}", "evil.example"));
  EXPECT_EQ(rebound.status, 403);
  // /echo stores its parameter before it answers, so an empty lastParam after the 403 shows that
  // the handler did not run.
  EXPECT_TRUE(probe_->lastParam.empty());
  ASSERT_TRUE(healthy());
  EXPECT_TRUE(agent_.access().matching("/echo/x").empty()) << agent_.access().text();
}

TEST_F(HttpServerTest, FaultingHandlerAnswers500AndServingGoesOn) {
  RawConnection connection("127.0.0.1", agent_.port());
  connection.send(request("GET", "/boom"));
  const auto failed = connection.readResponse();
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "");
  // The fault's text may be logged after the client has its answer, hence the wait.
  EXPECT_TRUE(agent_.faults().waitFor("handler fault for the test", 2s));

  connection.send(request("GET", "/health"));  // same connection
  EXPECT_EQ(connection.readResponse().body, R"({"status":"ok"})");

  const auto late = send(request("GET", "/boom/late"));  // the status had gone out: it stands
  EXPECT_EQ(late.status, 200);
  EXPECT_EQ(late.body, "partial");
  // The closing quote in the pattern keeps "/boom/late" from matching.
  EXPECT_TRUE(agent_.access().waitFor("\"/boom\"", 2s));
  EXPECT_EQ(agent_.access().matching("| 500 |").size(), 1u) << agent_.access().text();
}

TEST_F(HttpServerTest, BrokenConnectionFaultIsRecordedNotReported) {
  RawConnection connection("127.0.0.1", agent_.port());
  connection.send(request("GET", "/boom/broken"));
  EXPECT_TRUE(connection.waitForClose(3s));
  // Waiting for the access entry first matters: an empty fault log checked earlier could just mean
  // that the request was not finished yet.
  ASSERT_TRUE(agent_.access().waitFor("Error #01", 2s)) << agent_.access().text();
  EXPECT_TRUE(agent_.faults().lines().empty()) << agent_.faults().text();
  EXPECT_TRUE(healthy());
}

TEST_F(HttpServerTest, ClientGoingAwayEndsTheRequestContext) {
  {
    RawConnection connection("127.0.0.1", agent_.port());
    connection.send(request("GET", "/wait"));
    // Allows about 1 s for the handler to start; leaving before that would not test the cancelling
    // of a running request.
    for (int i = 0; i < 200 && !probe_->entered; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(probe_->entered);
  }  // closes
  // Gives up after about 2 s, well before /wait's own 10 s limit, so a pass means that the context
  // ended early.
  for (int i = 0; i < 400 && !probe_->cancelled; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(probe_->cancelled);
}

TEST_F(HttpServerTest, BytesArrivingDuringAHandlerAreKeptForTheNextRequest) {
  RawConnection connection("127.0.0.1", agent_.port());
  connection.send(request("GET", "/hang", "X-Hang-Ms: 200\r\n"));
  std::this_thread::sleep_for(50ms);  // the handler is running while the next request arrives
  // Both requests go out in one send while the first is still being handled, so the server has to
  // keep them apart and answer them in the order they came.
  connection.send(request("GET", "/health") + request("GET", "/answer/status"));
  EXPECT_EQ(connection.readResponse().body, "done");
  EXPECT_EQ(connection.readResponse().body, R"({"status":"ok"})");
  EXPECT_EQ(connection.readResponse().status, 202);
  EXPECT_FALSE(probe_->cancelled);
}

// Holds four connections at different stages, silent, mid-head, mid-body and in a handler, while
// others are served. The last three must still finish afterwards.
TEST_F(HttpServerTest, SlowAndIdleClientsDoNotHoldUpOthers) {
  RawConnection idle("127.0.0.1", agent_.port());
  RawConnection slowHead("127.0.0.1", agent_.port());
  slowHead.send("GET /hea");
  RawConnection slowBody("127.0.0.1", agent_.port());
  slowBody.send("POST /echo/x HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10\r\n\r\nabc");
  RawConnection waiting("127.0.0.1", agent_.port());
  waiting.send(request("GET", "/hang", "X-Hang-Ms: 1000\r\n"));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(healthy());

  slowHead.send("lth HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(slowHead.readResponse().status, 200);
  slowBody.send("defghij");
  EXPECT_EQ(slowBody.readResponse().body, "x");
  EXPECT_EQ(waiting.readResponse().body, "done");
}

TEST_F(HttpServerTest, ClientsVanishingMidRequestLeaveNothingOpen) {
  // Serves one request first, so that anything the server opens for it and keeps is already in the
  // count.
  ASSERT_TRUE(healthy());
  const std::size_t before = openDescriptorCount();
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<RawConnection>> connections;
    for (int i = 0; i < 20; ++i) {
      auto connection = std::make_unique<RawConnection>("127.0.0.1", agent_.port());
      switch (i % 4) {
        case 0: connection->send("GET /health HTTP/1.1\r\nHost: loc"); break;
        case 1: connection->send("POST /echo/x HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\nab"); break;
        case 2: connection->send(request("GET", "/wait")); break;
        default: break;  // connected, sent nothing
      }
      connections.push_back(std::move(connection));
    }
    std::this_thread::sleep_for(50ms);
    for (std::size_t i = 0; i < connections.size(); ++i) {
      // Odd ones are reset, even ones closed. Together with i % 4 this means that the short bodies
      // and the silent connections are reset, while the cut heads and the /wait requests are
      // closed.
      if (i % 2)
        connections[i]->reset();
      else
        connections[i]->close();
    }
  }
  // The 5 s allowed here are shorter than the 10 s of /wait, so a handler that missed its client's
  // departure would still hold its socket and fail this.
  EXPECT_TRUE(descriptorsBackTo(before));
  EXPECT_TRUE(healthy());
}

// A caller that shuts down its sending side still gets its answer, and then the connection is
// closed rather than left half-open for ever.
TEST_F(HttpServerTest, HalfClosedClientsAreClosedAfterTheAnswer) {
  struct Case {
    const char* name;
    std::string bytes;
    int answers;  // each with status 200
  };
  // /wait answers when its context ends or after 10 s, so its cases need the half-close to end the
  // context without losing the answer. With two requests, the second must be served even after
  // that. The cut-off "GET /hea" gets a close and no answer.
  const Case cases[] = {
      {"handler ends when its context ends", request("GET", "/wait"), 1},
      {"handler ignores the end of its context", request("GET", "/hang", "X-Hang-Ms: 100\r\n"), 1},
      {"immediate answer", request("GET", "/health"), 1},
      {"request with a body", request("POST", "/echo/half", "", "{}"), 1},
      {"two requests sent before the end", request("GET", "/wait") + request("POST", "/echo/b", "", "{}"), 2},
      {"a cut-off request after a whole one", request("GET", "/wait") + "GET /hea", 1},
  };
  ASSERT_TRUE(healthy());
  const std::size_t before = openDescriptorCount();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 5; ++i) {
      RawConnection connection("127.0.0.1", agent_.port());
      ASSERT_TRUE(connection.send(c.bytes));
      connection.shutdownSend();
      for (int answer = 0; answer < c.answers; ++answer) EXPECT_EQ(connection.readResponse().status, 200);
      EXPECT_TRUE(connection.waitForClose(3s));
    }
  }
  EXPECT_TRUE(descriptorsBackTo(before));
  EXPECT_TRUE(healthy());
}

// With short limits: a silent or slow head and an idle kept-alive connection are closed, while
// slow bodies and long handlers are not cut.
TEST(HttpServerLimits, SlowAndIdleConnectionsAreClosed) {
  auto options = RunningAgent::options();
  // The cases' sleeps are chosen around these two values; change them together.
  options.RequestHeadTimeout = 300ms;
  options.IdleTimeout = 1000ms;
  addTestRoutes(options, std::make_shared<Probe>());
  RunningAgent agent(options);
  const std::size_t before = openDescriptorCount();

  struct Case {
    const char* name;
    std::function<void(RawConnection&)> act;
  };
  const Case closed[] = {
      {"sends nothing", [](RawConnection&) {}},
      {"part of a head", [](RawConnection& c) { c.send("GET /hea"); }},
      {"a head a byte at a time",
       [](RawConnection& c) {
         // The 39 bytes at 40 ms each would take about 1.56 s, past the 300 ms for a head, and the
         // blank line that ends a head is not sent. A failed send stops the loop, as the server
         // may close midway.
         for (char byte : std::string("GET /health HTTP/1.1\r\nHost: localhost\r\n"))
           if (!c.send(std::string(1, byte)))
             break;
           else
             std::this_thread::sleep_for(40ms);
       }},
      {"idle after an answer",
       [](RawConnection& c) {
         c.send(request("GET", "/health"));
         EXPECT_EQ(c.readResponse().status, 200);
       }},
      {"a second head too slow after an answer",
       [](RawConnection& c) {
         c.send(request("GET", "/health"));
         EXPECT_EQ(c.readResponse().status, 200);
         c.send("GET /hea");
       }},
  };
  for (const auto& c : closed) {
    SCOPED_TRACE(c.name);
    RawConnection connection("127.0.0.1", agent.port());
    c.act(connection);
    EXPECT_TRUE(connection.waitForClose(5s));
  }

  const Case served[] = {
      {"a body slower than the head limit",
       [](RawConnection& c) {
         // Two body bytes are declared and the second comes 600 ms later, twice the head limit, so
         // that limit must stop counting at the end of the head.
         c.send("POST /echo/slow HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\n\r\n{");
         std::this_thread::sleep_for(600ms);
         c.send("}");
         EXPECT_EQ(c.readResponse().body, "slow");
       }},
      {"a handler longer than both limits",
       [](RawConnection& c) {
         // 1200 ms outlasts both 300 ms and 1000 ms: neither limit may cut a connection while its
         // handler works.
         c.send(request("GET", "/hang", "X-Hang-Ms: 1200\r\n"));
         EXPECT_EQ(c.readResponse().body, "done");
       }},
      {"a pause shorter than the idle limit",
       [](RawConnection& c) {
         c.send(request("GET", "/health"));
         EXPECT_EQ(c.readResponse().status, 200);
         // Under the 1000 ms idle limit but as long as the head limit, which therefore must not
         // start counting at the previous answer.
         std::this_thread::sleep_for(300ms);
         c.send(request("GET", "/health"));
         EXPECT_EQ(c.readResponse().status, 200);
       }},
  };
  for (const auto& c : served) {
    SCOPED_TRACE(c.name);
    RawConnection connection("127.0.0.1", agent.port());
    c.act(connection);
  }

  EXPECT_TRUE(descriptorsBackTo(before));
}

// At its connection bound the server accepts nothing more: a caller waits in the listen queue,
// unanswered, until a connection ends and gives its place back.
TEST(HttpServerLimits, CallersBeyondTheConnectionBoundWaitInTheListenQueue) {
  auto options = RunningAgent::options();
  options.MaxConnections = 2;
  RunningAgent agent(options);
  const std::string health = request("GET", "/health");

  auto first = std::make_unique<RawConnection>("127.0.0.1", agent.port());
  auto second = std::make_unique<RawConnection>("127.0.0.1", agent.port());
  // An answer on each shows that both have been accepted and hold the two places before the third
  // calls.
  for (auto* kept : {first.get(), second.get()}) {
    kept->send(health);
    ASSERT_EQ(kept->readResponse().status, 200);
  }
  RawConnection third("127.0.0.1", agent.port());  // the kernel completes the connection
  third.send(health);
  // No complete answer within 500 ms shows that the third is still waiting. Its request stays in
  // the socket's buffer and is read once the reset of first frees a place.
  EXPECT_FALSE(third.readResponse({.timeout = 500ms}).complete);
  first->reset();
  EXPECT_EQ(third.readResponse().status, 200);

  // Every connection that ends gives its place back, however it ends.
  third.close();
  second->close();
  // Ten in turn against a bound of two: places lost on either kind of ending, reset or plain
  // close, would soon leave a caller unanswered.
  for (int i = 0; i < 10; ++i) {
    RawConnection next("127.0.0.1", agent.port());
    next.send(health);
    EXPECT_EQ(next.readResponse().status, 200) << i;
    if (i % 2) next.reset();
  }
}

// An accept that fails for lack of descriptors is tried again later: a caller that arrives while
// none is left is served once descriptors are back, and so are the callers after it.
TEST_F(HttpServerTest, AcceptingGoesOnAfterDescriptorsRunOut) {
  if (const auto why = testing::DescriptorsExhausted::unavailable(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(healthy());
  // Opened before the descriptors run out, since socket() itself needs one.
  const int caller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(caller, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(agent_.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string bytes = request("GET", "/health", "Connection: close\r\n");
  {
    DescriptorsExhausted none;
    // Connecting and sending need no accept: the kernel completes the handshake and holds the
    // bytes.
    EXPECT_EQ(::connect(caller, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    EXPECT_EQ(::send(caller, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    std::this_thread::sleep_for(300ms);  // the server's accept fails, again and again
  }
  // Without this limit a server that had stopped accepting would hang the test; with it recv
  // returns -1 after 5 s and the answer stays empty.
  const timeval wait{5, 0};
  ::setsockopt(caller, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(caller, buffer, sizeof buffer, 0)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(n));
  ::close(caller);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_TRUE(healthy());
}

TEST_F(HttpServerTest, KeepAliveAndConnectionClose) {
  RawConnection connection("127.0.0.1", agent_.port());
  for (int i = 0; i < 3; ++i) {
    connection.send(request("GET", "/health"));
    EXPECT_EQ(connection.readResponse().status, 200);
  }
  connection.send(request("GET", "/health", "Connection: close\r\n"));
  const auto last = connection.readResponse();
  EXPECT_EQ(last.status, 200);
  EXPECT_EQ(last.header("Connection"), "close");
  EXPECT_TRUE(connection.waitForClose(2s));

  RawConnection old("127.0.0.1", agent_.port());  // HTTP/1.0 closes unless asked to keep alive
  // A missing Host is malformed in HTTP/1.1 and gets 400, but HTTP/1.0 allows it, so this request
  // is readable and fails at the host check instead.
  old.send("GET /health HTTP/1.0\r\n\r\n");
  EXPECT_EQ(old.readResponse().status, 403);  // no Host: not admitted
  EXPECT_TRUE(old.waitForClose(2s));
}

TEST_F(HttpServerTest, ExpectContinueGetsAnInterimAnswer) {
  RawConnection connection("127.0.0.1", agent_.port());
  // Sends the head alone. The interim 100 is read as a response of its own, then the body follows,
  // and the next response is the real one.
  connection.send("POST /echo/job HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(connection.readResponse().status, 100);
  connection.send("{}");
  EXPECT_EQ(connection.readResponse().body, "job");
}

}  // namespace
}  // namespace tavrin::testing
