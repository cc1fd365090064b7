// Failures end as error values, never as hangs or leaks: time limits, cancellation, resets,
// oversized heads, descriptor counts, and a stress run of the engine.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>

#include "net_harness.hpp"
#include "support/environment.hpp"
#include "support/process.hpp"
#include "support/test_server.hpp"

namespace tavrin::nettest {
namespace {

using testing::Fault;
using testing::RecordedRequest;
using testing::Reply;
using testing::TestServer;

Reply slowHead(const RecordedRequest&) {
  auto reply = Reply::text(200, "late");
  reply.headDelay = 3s;
  return reply;
}

Reply withFault(Fault fault) {
  auto reply = Reply::text(200, std::string(20000, 'b'));
  reply.fault = fault;
  return reply;
}

TEST(TargetLimit, CoversHeadBodyAndEveryRedirectHop) {
  TestServer head(slowHead);
  TestServer body([](const RecordedRequest&) { return withFault(Fault::StallMidBody); });
  TestServer hops([](const RecordedRequest& r) {
    auto reply = Reply::redirect(302, r.target + "x");
    reply.headDelay = 150ms;
    return reply;
  });
  Harness h;
  net::TargetClient client(h.engine(), {.limit = 400ms});

  auto noHead = h.run(fetch(client, request("GET", head.url())));
  EXPECT_EQ(noHead.error, "Get \"" + head.url() + "\": timeout exceeded while awaiting headers");

  auto noBody = h.run(fetch(client, request("GET", body.url())));
  EXPECT_EQ(noBody.error, "");
  EXPECT_EQ(noBody.bodyError, "Get \"" + body.url() + "\": timeout exceeded while reading body");

  auto chain = h.run(fetch(client, request("GET", hops.url() + "/")));
  EXPECT_NE(chain.error.find("timeout exceeded while awaiting headers"), std::string::npos) << chain.error;
  EXPECT_LT(hops.requestCount(), 10u);
  head.release();
  body.release();
}

TEST(TargetCancel, AbandonsTheExchangeAtOnce) {
  TestServer server([](const RecordedRequest& r) {
    if (r.target == "/head") return slowHead(r);
    return withFault(Fault::StallAfterHead);
  });
  Harness h;
  net::TargetClient client(h.engine(), {.limit = 30s});

  // Before the head: the send itself fails.
  utils::Context beforeHead;
  std::thread canceller([&] {
    server.waitForRequests(1, 5s);
    beforeHead.cancel();
  });
  auto first = h.run(fetch(client, request("GET", server.url() + "/head"), beforeHead));
  canceller.join();
  EXPECT_EQ(first.error, "Get \"" + server.url() + "/head\": context canceled");

  // While the body is awaited: the read fails.
  utils::Context inBody;
  std::thread canceller2([&] {
    server.waitForRequests(2, 5s);
    std::this_thread::sleep_for(50ms);
    inBody.cancel();
  });
  auto second = h.run(fetch(client, request("GET", server.url() + "/body"), inBody));
  canceller2.join();
  EXPECT_EQ(second.error, "");
  EXPECT_EQ(second.bodyError, "Get \"" + server.url() + "/body\": context canceled");

  // Already ended: nothing is sent.
  utils::Context ended;
  ended.cancel();
  auto third = h.run(fetch(client, request("GET", server.url() + "/never"), ended));
  EXPECT_EQ(third.error, "Get \"" + server.url() + "/never\": context canceled");
  EXPECT_EQ(server.requestCount(), 2u);
  server.release();
}

TEST(TargetFaults, EveryFailureIsAnErrorValue) {
  TestServer server([](const RecordedRequest& r) {
    if (r.target == "/reset-before") return withFault(Fault::ResetBeforeHead);
    if (r.target == "/reset-mid") return withFault(Fault::ResetMidBody);
    if (r.target == "/huge-head") return Reply::oversizedHead(11u << 20);
    if (r.target == "/garbage") return Reply::raw("NOT HTTP AT ALL\r\n\r\n");
    return Reply::raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort");  // closes early
  });
  Harness h;
  net::TargetClient client(h.engine(), {.limit = 10s});
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::freePort()) + "/";
  struct Case {
    std::string url;
    bool failsBeforeHead;
  };
  for (const auto& c : std::vector<Case>{{server.url() + "/reset-before", true},
                                         {server.url() + "/huge-head", true},
                                         {server.url() + "/garbage", true},
                                         {refused, true},
                                         {server.url() + "/reset-mid", false},
                                         {server.url() + "/short", false}}) {
    auto out = h.run(fetch(client, request("GET", c.url)));
    const std::string& error = c.failsBeforeHead ? out.error : out.bodyError;
    EXPECT_TRUE(error.starts_with("Get \"" + c.url + "\": ")) << c.url << " -> " << out.error << out.bodyError;
    EXPECT_GT(error.size(), c.url.size() + 8) << c.url;
  }
}

// Runs `count` exchanges `parallel` at a time; returns how many got a whole answer. With
// throughApi the exchanges go through the API-server client (curl, pooled connections) instead
// of fresh target clients.
asio::awaitable<int> storm(net::Engine& engine, std::string url, int count, int parallel, bool cancelSome,
                           bool throughApi = false) {
  std::atomic<int> answered{0};
  std::atomic<int> next{0};
  auto ex = co_await asio::this_coro::executor;
  auto worker = [&]() -> asio::awaitable<void> {
    for (int i = next++; i < count; i = next++) {
      net::TargetClient target(engine, {.limit = 20s});
      net::ApiClient api(engine);
      utils::Context ctx;
      if (cancelSome && i % 7 == 0) ctx.cancel();
      if (cancelSome && i % 5 == 0) {  // cancelled mid-flight, at varying moments
        auto timer = std::make_shared<asio::steady_timer>(ex, std::chrono::microseconds(200 * (i % 11)));
        timer->async_wait([timer, ctx](boost::system::error_code) { ctx.cancel(); });
      }
      Outcome out;
      if (throughApi)
        out = co_await fetch(api, request("GET", url + "/" + std::to_string(i)), ctx);
      else
        out = co_await fetch(target, request("GET", url + "/" + std::to_string(i)), ctx);
      if (out.error.empty() && out.bodyError.empty() && out.body == "ok") ++answered;
    }
  };
  std::vector<std::future<void>> done;
  for (int w = 0; w < parallel; ++w) done.push_back(asio::co_spawn(ex, worker(), asio::use_future));
  asio::steady_timer wait(ex);
  for (auto& f : done)
    while (f.wait_for(0s) != std::future_status::ready) {
      wait.expires_after(5ms);
      co_await wait.async_wait(asio::use_awaitable);
    }
  co_return answered.load();
}

TEST(EngineStress, ThousandsOfConcurrentExchanges) {
  auto server = TestServer::fixed(Reply::text(200, "ok"), {.threads = 2, .record = false});
  Harness h;
  const int answered = h.run(storm(h.engine(), server->url(), 3000, 300, false));
  EXPECT_EQ(answered, 3000);
}

TEST(EngineStress, CancellationsMixedIn) {
  auto server = TestServer::fixed(Reply::text(200, "ok"), {.threads = 2, .record = false});
  Harness h;
  const int answered = h.run(storm(h.engine(), server->url(), 1400, 200, true));
  // Every seventh was cancelled before it started, every fifth at some point in flight; the
  // rest must all be answered, and every exchange must end.
  EXPECT_GE(answered, 1400 - 200 - 280);
  EXPECT_LE(answered, 1200);
}

// An echo service on the engine's own loop, standing in for the agent's inbound connections:
// the engine must never disturb a socket it does not own, even one that took a number curl
// used a moment before.
class LoopEcho {
 public:
  explicit LoopEcho(asio::io_context& ioc) : ioc_(ioc), acceptor_(ioc, {asio::ip::make_address("127.0.0.1"), 0}) {
    accept();
  }
  ~LoopEcho() {
    std::promise<void> closed;
    asio::post(ioc_, [&] {
      acceptor_.close();
      closed.set_value();
    });
    closed.get_future().wait();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  using Socket = asio::ip::tcp::socket;
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, Socket socket) {
      if (ec) return;
      serve(std::make_shared<Socket>(std::move(socket)));
      accept();
    });
  }
  static void serve(std::shared_ptr<Socket> s) {
    auto buffer = std::make_shared<std::array<char, 64>>();
    s->async_read_some(asio::buffer(*buffer), [s, buffer](boost::system::error_code ec, std::size_t n) {
      if (ec) return;
      asio::async_write(*s, asio::buffer(buffer->data(), n), [s, buffer](boost::system::error_code wec, std::size_t) {
        if (!wec) serve(s);
      });
    });
  }
  asio::io_context& ioc_;
  asio::ip::tcp::acceptor acceptor_;
};

// One short echo exchange on a fresh connection; false when no echo came within 5 seconds.
bool echoOnce(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool echoed = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::send(fd, "x", 1, 0) == 1) {
    pollfd ready{fd, POLLIN, 0};
    char c = 0;
    echoed = ::poll(&ready, 1, 5000) == 1 && ::recv(fd, &c, 1, 0) == 1 && c == 'x';
  }
  ::close(fd);
  return echoed;
}

// API-server exchanges cancelled at every stage open, pool and close curl's sockets at a high
// rate while the loop also serves sockets of its own.
TEST(EngineStress, OtherSocketsOnTheLoopKeepWorking) {
  const testing::ScopedEnvironment noProxy({"HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"});
  auto server = TestServer::fixed(Reply::text(200, "ok"), {.threads = 2, .record = false});
  Harness h;
  LoopEcho echo(h.ioc());
  std::atomic<bool> stormOver{false};
  int unanswered = 0;
  std::thread inbound([&] {
    while (!stormOver) unanswered += !echoOnce(echo.port());
  });
  const int answered = h.run(storm(h.engine(), server->url(), 1400, 200, true, true));
  stormOver = true;
  inbound.join();
  EXPECT_EQ(unanswered, 0);
  EXPECT_GE(answered, 1400 - 200 - 280);
}

TEST(EngineAdmission, ExchangesWaitForAFreeSlotInsteadOfFailing) {
  TestServer server([](const RecordedRequest&) {
    auto reply = Reply::text(200, "ok");
    reply.headDelay = 20ms;
    return reply;
  });
  Harness h(2);
  EXPECT_EQ(h.engine().slots(), 2u);
  const int answered = h.run(storm(h.engine(), server.url(), 40, 20, false));
  EXPECT_EQ(answered, 40);
}

TEST(EngineAdmission, QueuedExchangeCanBeCancelled) {
  TestServer server(slowHead);
  Harness h(1);
  net::TargetClient client(h.engine(), {.limit = 30s});
  utils::Context holder, queued;
  auto first = asio::co_spawn(h.ioc(), fetch(client, request("GET", server.url() + "/1"), holder), asio::use_future);
  ASSERT_TRUE(server.waitForRequests(1, 5s));
  auto second = asio::co_spawn(h.ioc(), fetch(client, request("GET", server.url() + "/2"), queued), asio::use_future);
  std::this_thread::sleep_for(50ms);
  queued.cancel();
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(second.get().error, "Get \"" + server.url() + "/2\": context canceled");
  holder.cancel();
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(server.requestCount(), 1u);
  server.release();
}

// Lowers the soft limit on open descriptors while it lives.
class SoftDescriptorLimit {
 public:
  explicit SoftDescriptorLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min(limit, saved_.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~SoftDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  SoftDescriptorLimit(const SoftDescriptorLimit&) = delete;
  SoftDescriptorLimit& operator=(const SoftDescriptorLimit&) = delete;

 private:
  rlimit saved_{};
};

// Target exchanges and API calls at once, twice as many as the slots the budget of a low limit
// gives: both clients are admitted through the loop's one counter, and the API client's idle pool
// is counted in the budget, so that the callers, curl's duplicates and pool, and the server's own
// connections stay within the limit, and every call is answered.
TEST(EngineAdmission, BothClientsFillOneCounterUnderALowLimit) {
  const testing::ScopedEnvironment noProxy({"HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"});
  const SoftDescriptorLimit limit(512);
  TestServer server([](const RecordedRequest&) { return withFault(Fault::StallAfterHead); });
  Harness h;
  const std::size_t slots = h.engine().slots();
  net::TargetClient target(h.engine(), {.limit = 30s});
  net::ApiClient api(h.engine());
  std::vector<std::future<Outcome>> calls;
  for (std::size_t i = 0; i < slots; ++i) {
    const std::string url = server.url() + "/" + std::to_string(i);
    calls.push_back(asio::co_spawn(h.ioc(), fetch(target, request("GET", url)), asio::use_future));
    calls.push_back(asio::co_spawn(h.ioc(), fetch(api, request("GET", url)), asio::use_future));
  }
  ASSERT_TRUE(server.waitForRequests(slots, 10s));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server.requestCount(), slots);  // the others wait for a slot
  server.release();
  auto expectAllAnswered = [](std::vector<std::future<Outcome>>& pending) {
    for (auto& call : pending) {
      ASSERT_EQ(call.wait_for(30s), std::future_status::ready);
      const auto outcome = call.get();
      EXPECT_EQ(outcome.error, "");
      EXPECT_EQ(outcome.bodyError, "");
      EXPECT_EQ(outcome.body.size(), 20000u);
    }
    pending.clear();
  };
  expectAllAnswered(calls);
  // Then the API client fills its idle pool, which holds its connections outside any slot, and
  // target exchanges take every slot while the pool and the server's ends of it stay open.
  TestServer pooled([](const RecordedRequest&) { return withFault(Fault::StallAfterHead); });
  for (std::size_t i = 0; i < slots; ++i)
    calls.push_back(asio::co_spawn(h.ioc(), fetch(api, request("GET", pooled.url() + "/")), asio::use_future));
  ASSERT_TRUE(pooled.waitForRequests(slots, 10s));
  pooled.release();
  expectAllAnswered(calls);
  TestServer held([](const RecordedRequest&) { return withFault(Fault::StallAfterHead); });
  for (std::size_t i = 0; i < 2 * slots; ++i)
    calls.push_back(asio::co_spawn(h.ioc(), fetch(target, request("GET", held.url() + "/")), asio::use_future));
  ASSERT_TRUE(held.waitForRequests(slots, 10s));
  held.release();
  expectAllAnswered(calls);
}

TEST(EngineDescriptors, RepeatedFailuresLeaveTheCountFlat) {
  TestServer server([](const RecordedRequest& r) {
    if (r.target == "/reset") return withFault(Fault::ResetMidBody);
    if (r.target == "/slow") return slowHead(r);
    if (r.target == "/stall") return withFault(Fault::StallAfterHead);
    return Reply::text(200, "ok");
  });
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::freePort()) + "/";
  Harness h;
  auto round = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 10; ++i) {
      net::TargetClient quick(h.engine(), {.limit = 100ms});
      co_await fetch(quick, request("GET", refused));
      co_await fetch(quick, request("GET", server.url() + "/reset"));
      co_await fetch(quick, request("GET", server.url() + "/slow"));
      co_await fetch(quick, request("GET", server.url() + "/stall"));
      // A reply dropped before its body was read.
      auto reply = co_await quick.send(request("GET", server.url() + "/ok"), {});
    }
  };
  net::TargetClient warm(h.engine(), {.limit = 5s});
  ASSERT_EQ(h.run(fetch(warm, request("GET", server.url() + "/ok"))).error, "");
  const auto before = testing::openDescriptorCount();
  for (int i = 0; i < 3; ++i) h.run(round());
  // The server holds its side of the stalled answers until released; the count includes them.
  server.release();
  auto now = testing::openDescriptorCount();
  for (int i = 0; i < 100 && now > before; ++i) {
    std::this_thread::sleep_for(100ms);
    now = testing::openDescriptorCount();
  }
  EXPECT_LE(now, before);
}

}  // namespace
}  // namespace tavrin::nettest
