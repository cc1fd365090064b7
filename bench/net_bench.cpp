// Exchanges per second of the target client (a fresh connection each) and of the API-server
// client (pooled connections), each at 64 concurrent exchanges against one local server, divided
// by wrk's rate against the same server with "Connection: close" and with keep-alive. Prints the
// figures; never fails on them.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "net/client.hpp"
#include "net/engine.hpp"
#include "relay_wrk.hpp"
#include "support/test_server.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace tavrin;

namespace {

constexpr int kConcurrency = 64;
constexpr auto kDuration = 4s;

// Runs kConcurrency loops of exchanges for kDuration on one loop thread; returns answers per second.
template <class MakeClient>
double measure(const std::string& url, MakeClient makeClient) {
  asio::io_context ioc;
  net::Engine engine(ioc.get_executor());
  std::atomic<long> answered{0}, failed{0};
  int loopsLeft = kConcurrency;
  const auto end = std::chrono::steady_clock::now() + kDuration;
  auto loop = [&]() -> asio::awaitable<void> {
    auto client = makeClient(engine);
    while (std::chrono::steady_clock::now() < end) {
      auto req = net::makeRequest("GET", url);
      auto reply = co_await client->send(std::move(req.value()), {});
      if (!reply) {
        ++failed;
        continue;
      }
      auto body = co_await reply->readAll();
      if (body && reply->status() == 200)
        ++answered;
      else
        ++failed;
    }
    // The engine's idle-connection timer would keep run() going for another 90 seconds.
    if (--loopsLeft == 0) ioc.stop();
  };
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kConcurrency; ++i) asio::co_spawn(ioc, loop(), asio::detached);
  ioc.run();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (failed) std::printf("  (%ld failed exchanges)\n", failed.load());
  return static_cast<double>(answered) / seconds;
}

double wrkRate(const std::string& url, bool close) {
  bench::WrkRun run;
  run.url = url;
  run.connections = kConcurrency;
  run.threads = 1;
  run.duration = std::chrono::duration_cast<std::chrono::seconds>(kDuration);
  if (close) run.headers.push_back("Connection: close");
  auto result = bench::runWrk(run);
  return result ? result->requestsPerSecond : 0.0;
}

}  // namespace

int main() {
  auto server = testing::TestServer::fixed(testing::Reply::text(200, "ok"), {.record = false});
  const std::string url = server->url() + "/bench";

  const double wrkClose = wrkRate(url, true);
  const double target = measure(
      url, [](net::Engine& e) { return std::make_unique<net::TargetClient>(e, net::TargetOptions{.limit = 15s}); });
  const double wrkKeepAlive = wrkRate(url, false);
  const double api = measure(url, [](net::Engine& e) { return std::make_unique<net::ApiClient>(e); });

  std::printf(
      "target client, fresh connection each: %.0f/s; wrk with Connection: close: %.0f/s; ratio %.2f (goal >= 0.8)\n",
      target, wrkClose, wrkClose > 0 ? target / wrkClose : 0.0);
  std::printf("API-server client, pooled connections: %.0f/s; wrk keep-alive: %.0f/s; ratio %.2f (goal >= 0.5)\n", api,
              wrkKeepAlive, wrkKeepAlive > 0 ? api / wrkKeepAlive : 0.0);
  return 0;
}
