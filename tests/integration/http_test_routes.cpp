/*
 * Supplies handlers that answer, throw or wait on demand, and the raw request text that reaches
 * them. addTestRoutes only stores a callback in the options; the routes come into being when that
 * callback is run with a router. Some handlers report what happened to them through the Probe they
 * share with the test.
 */
#include "http_test_routes.hpp"

#include <stdexcept>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "http/router.hpp"

namespace tavrin::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// Suspends the coroutine instead of blocking its thread, so other work on the same executor goes
// on meanwhile.
asio::awaitable<void> sleepFor(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

void addTestRoutes(agent::Options& options, std::shared_ptr<Probe> probe) {
  // Replaces any callback set earlier. The probe is captured by value, so it lives as long as the
  // handlers do.
  options.ExtendRouter = [probe](http::Router& router) {
    router.add("POST", "/echo/:jobID", [probe](http::RequestContext& c) -> asio::awaitable<void> {
      probe->lastParam = std::string(c.param("jobID"));
      c.text(200, std::string(c.param("jobID")));
      co_return;
    });
    router.add("GET", "/answer/status", [](http::RequestContext& c) -> asio::awaitable<void> {
      c.status(202);
      co_return;
    });
    router.add("GET", "/answer/nocontent", [](http::RequestContext& c) -> asio::awaitable<void> {
      c.json(204, R"({"a":1})");
      co_return;
    });
    router.add("GET", "/answer/twice", [](http::RequestContext& c) -> asio::awaitable<void> {
      c.text(201, "first");
      c.status(500);
      c.json(400, "+second");
      co_return;
    });
    router.add("GET", "/answer/nothing", [](http::RequestContext&) -> asio::awaitable<void> { co_return; });
    // The co_return after the throw makes this a coroutine; without it the exception would leave
    // the call itself, before there was anything to await.
    router.add("GET", "/boom", [](http::RequestContext&) -> asio::awaitable<void> {
      throw std::runtime_error("handler fault for the test");
      co_return;
    });
    router.add("GET", "/boom/late", [](http::RequestContext& c) -> asio::awaitable<void> {
      c.text(200, "partial");
      throw std::runtime_error("late fault");
      co_return;
    });
    router.add("GET", "/boom/broken", [](http::RequestContext&) -> asio::awaitable<void> {
      throw boost::system::system_error(make_error_code(boost::system::errc::broken_pipe));
      co_return;
    });
    router.add("GET", "/wait", [probe](http::RequestContext& c) -> asio::awaitable<void> {
      probe->entered = true;
      const auto until = std::chrono::steady_clock::now() + 10s;
      while (!c.context().cancelled() && std::chrono::steady_clock::now() < until) co_await sleepFor(5ms);
      // Read afresh after the loop, so running into the 10 s limit alone does not count as
      // cancelled.
      probe->cancelled = c.context().cancelled();
      c.status(200);
    });
    router.add("GET", "/hang", [probe](http::RequestContext& c) -> asio::awaitable<void> {
      probe->entered = true;
      // std::stoi throws on text without a number, so callers have to send the header.
      co_await sleepFor(std::chrono::milliseconds(std::stoi(std::string(c.header("X-Hang-Ms")))));
      probe->finished = true;
      c.text(200, "done");
    });
  };
}

std::string request(std::string_view method, std::string_view target, std::string_view headers, std::string_view body,
                    std::string_view host) {
  std::string out;
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  if (!host.empty()) out.append("Host: ").append(host).append("\r\n");
  out.append(headers);
  // Left out for an empty body, which lets a test declare a length of its own in headers.
  if (!body.empty()) out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  out.append("\r\n").append(body);
  return out;
}

}  // namespace tavrin::testing
