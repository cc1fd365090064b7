#pragma once
// An io_context run by one thread, as every agent loop is, an Engine on it, and a way to run one
// coroutine to its end from a test.
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "net/client.hpp"
#include "net/engine.hpp"

namespace tavrin::nettest {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class Harness {
 public:
  // idleLimit: how long a pooled connection may stay unused (zero: the engine's default).
  explicit Harness(std::size_t slots = 0, std::chrono::seconds idleLimit = {}) : guard_(ioc_.get_executor()) {
    engine_ = slots ? std::make_unique<net::Engine>(ioc_.get_executor(), slots)
                    : std::make_unique<net::Engine>(ioc_.get_executor());
    if (idleLimit.count() > 0) engine_->setIdleConnectionLimit(idleLimit);
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~Harness() {
    guard_.reset();
    ioc_.stop();
    thread_.join();
    engine_.reset();
  }

  net::Engine& engine() { return *engine_; }
  asio::io_context& ioc() { return ioc_; }

  // Runs the coroutine on the loop and waits for its result (a minute at most).
  template <class T>
  T run(asio::awaitable<T> work) {
    auto done = asio::co_spawn(ioc_, std::move(work), asio::use_future);
    if (done.wait_for(60s) != std::future_status::ready) throw std::runtime_error("coroutine did not finish");
    return done.get();
  }

 private:
  asio::io_context ioc_{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::unique_ptr<net::Engine> engine_;
  std::thread thread_;
};

// What one exchange gave: the error text, or the status, headers and whole body.
struct Outcome {
  std::string error;      // the exchange failed
  std::string bodyError;  // the head arrived but reading the body failed
  int status = 0;
  net::Headers headers;
  std::string body;
};

template <class Client>
asio::awaitable<Outcome> fetch(Client& client, net::Request request, utils::Context ctx = {}) {
  Outcome out;
  auto reply = co_await client.send(std::move(request), std::move(ctx));
  if (!reply) {
    out.error = reply.error().message;
    co_return out;
  }
  out.status = reply->status();
  out.headers = reply->headers();
  auto body = co_await reply->readAll();
  if (body)
    out.body = std::move(body.value());
  else
    out.bodyError = body.error().message;
  co_return out;
}

inline net::Request request(std::string method, std::string url, std::string body = {}) {
  auto made = net::makeRequest(std::move(method), std::move(url), std::move(body));
  if (!made) throw std::runtime_error(made.error().message);
  return std::move(made.value());
}

}  // namespace tavrin::nettest
