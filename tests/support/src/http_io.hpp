#pragma once
// Internal: reading requests and carrying out reply steps on a plain or TLS stream.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>

#include "recording_parser.hpp"
#include "support/http_message.hpp"
#include "support/test_server.hpp"

namespace tavrin::testing::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

struct IncomingRequest {
  RecordedRequest record;
  bool wantsClose = false;
  bool head = false;
};

// Reads one request. False when the connection ended or the bytes were not HTTP.
template <class Stream>
asio::awaitable<bool> readRequest(Stream& stream, beast::flat_buffer& buf, IncomingRequest& out) {
  RecordingParser<true> parser;
  parser.header_limit(64u << 20);
  parser.body_limit(boost::none);
  std::string rawHead;
  for (;;) {
    if (buf.size() > 0) {
      beast::error_code ec;
      const bool inHead = !parser.is_header_done();
      const std::size_t used = parser.put(buf.data(), ec);
      if (inHead) rawHead.append(static_cast<const char*>(buf.data().data()), used);
      buf.consume(used);
      if (ec && ec != http::error::need_more) co_return false;
      if (parser.is_done()) break;
      if (used > 0 && buf.size() > 0) continue;
    }
    auto [ec, n] = co_await stream.async_read_some(buf.prepare(64 * 1024), kTuple);
    if (ec) co_return false;
    buf.commit(n);
  }
  out.record.method = std::move(parser.method);
  out.record.target = std::move(parser.target);
  out.record.headers = std::move(parser.headers);
  out.record.body = std::move(parser.body);
  out.record.rawHead = std::move(rawHead);
  out.wantsClose = !parser.keep_alive();
  out.head = out.record.method == "HEAD";
  co_return true;
}

inline void abortConnection(tcp::socket& socket) {
  beast::error_code ec;
  socket.set_option(asio::socket_base::linger(true, 0), ec);
  socket.close(ec);
}

// Closes normally: TLS close_notify (without waiting long for the peer's), then FIN.
inline asio::awaitable<void> closeGracefully(tcp::socket& socket) {
  beast::error_code ec;
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
  co_return;
}

inline asio::awaitable<void> closeGracefully(asio::ssl::stream<tcp::socket>& stream) {
  auto& socket = stream.next_layer();
  asio::steady_timer guard(co_await asio::this_coro::executor, std::chrono::milliseconds(200));
  guard.async_wait([&socket](beast::error_code ec) {
    if (!ec) socket.cancel(ec);
  });
  co_await stream.async_shutdown(kTuple);
  guard.cancel();
  co_await closeGracefully(socket);
}

// Lets held answers go on once opened; stays open. Each waiter parks on a timer of its own
// connection's strand, and open() posts the wake-up to that strand, so a wake-up can never
// slip in between a waiter's registration and its wait.
class ReleaseGate {
 public:
  asio::awaitable<void> wait() {
    auto timer =
        std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    {
      std::lock_guard lock(mu_);
      if (open_) co_return;
      if (waiters_.size() >= 1024) std::erase_if(waiters_, [](const auto& w) { return w.expired(); });
      waiters_.push_back(timer);
    }
    co_await timer->async_wait(kTuple);
  }

  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    for (const auto& waiter : waiters_) {
      if (auto timer = waiter.lock()) asio::post(timer->get_executor(), [timer] { timer->cancel(); });
    }
    waiters_.clear();
  }

 private:
  std::mutex mu_;
  bool open_ = false;
  std::vector<std::weak_ptr<asio::steady_timer>> waiters_;
};

// Carries out the steps. False when the connection is gone (closed, reset or broken).
template <class Stream>
asio::awaitable<bool> runSteps(Stream& stream, const std::vector<Step>& steps, ReleaseGate& gate) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::Kind::Write: {
        auto [ec, n] = co_await asio::async_write(stream, asio::buffer(step.bytes), kTuple);
        if (ec) co_return false;
        break;
      }
      case Step::Kind::Delay:
        timer.expires_after(step.delay);
        co_await timer.async_wait(kTuple);
        break;
      case Step::Kind::Hold: co_await gate.wait(); break;
      case Step::Kind::Reset: abortConnection(beast::get_lowest_layer(stream)); co_return false;
      case Step::Kind::Close: co_await closeGracefully(stream); co_return false;
    }
  }
  co_return true;
}

}  // namespace tavrin::testing::detail
