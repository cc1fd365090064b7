/*
 * Sends bytes as given to a loopback server and records the answer, including malformed or cut-off
 * ones. RawConnection starts asynchronous operations on its own io_context and runs it in the
 * calling thread, which gives each wait a deadline. Received bytes collect in a pending string;
 * ResponseReader takes one response from its front and leaves the rest for the next read. Failures
 * while reading are reported in the RawResponse, while a failed connect throws.
 */
#include "support/raw_client.hpp"

#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "recording_parser.hpp"

namespace tavrin::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Feeds bytes to a response parser and turns the outcome into a RawResponse.
class ResponseReader {
 public:
  explicit ResponseReader(bool headRequest) {
    parser_.header_limit(1u << 30);
    parser_.body_limit(boost::none);
    // Eager mode lets one put() go on from the head into the body.
    parser_.eager(true);
    // A reply to HEAD may state a Content-Length without sending a body; skip keeps the parser
    // from waiting for one.
    if (headRequest) parser_.skip(true);
  }

  // Consumes what belongs to this response from the front of `pending`.
  void feed(std::string& pending) {
    while (!pending.empty() && !parser_.is_done() && !failed_) {
      beast::error_code ec;
      const std::size_t used = parser_.put(asio::buffer(pending), ec);
      out_.raw.append(pending, 0, used);
      pending.erase(0, used);
      // The unused rest stays in pending and is offered again together with the bytes that arrive
      // next.
      if (ec == http::error::need_more) break;
      if (ec) fail(ec.message());
      if (used == 0) break;
    }
  }

  // The peer closed: a body without a length ends here.
  void eof() {
    out_.closed = true;
    if (parser_.is_done() || failed_) return;
    if (!parser_.is_header_done()) {
      fail(out_.raw.empty() ? "connection closed before a response" : "connection closed mid-head");
      return;
    }
    beast::error_code ec;
    // This completes a body that runs until close. If a stated length has not been reached, it
    // gives partial_message.
    parser_.put_eof(ec);
    if (ec) fail(ec == http::error::partial_message ? "connection closed mid-response" : ec.message());
  }

  void fail(std::string error) {
    failed_ = true;
    if (out_.error.empty()) out_.error = std::move(error);
  }

  bool done() const { return parser_.is_done() || failed_; }

  RawResponse finish() {
    // The head and partial body are handed over even when the response is incomplete, so a test
    // can inspect them. They are moved out, so finish() may be called only once.
    if (parser_.is_header_done()) {
      out_.status = parser_.status;
      out_.reason = std::move(parser_.reason);
      out_.headers = std::move(parser_.headers);
      out_.body = std::move(parser_.body);
    }
    out_.complete = parser_.is_done();
    if (!out_.complete && out_.error.empty()) out_.error = "incomplete response";
    return std::move(out_);
  }

 private:
  detail::RecordingParser<false> parser_;
  RawResponse out_;
  bool failed_ = false;
};

}  // namespace

struct RawConnection::Impl {
  asio::io_context ioc;
  tcp::socket socket{ioc};
  std::string pending;  // bytes read but not yet part of a response
  bool peerClosed = false;

  // Runs the loop until `done` or the deadline; on timeout cancels and drains the operation.
  bool runUntil(const bool& done, Clock::time_point deadline) {
    // An io_context that ran out of work stays stopped until restarted.
    ioc.restart();
    while (!done && Clock::now() < deadline) {
      // A count of 0 can also mean that the deadline passed; only stopped() shows that no work is
      // left.
      if (ioc.run_one_until(deadline) == 0 && ioc.stopped()) break;
    }
    if (done) return true;
    beast::error_code ignored;
    socket.cancel(ignored);
    ioc.restart();
    // The pending handler writes to the caller's local variables, so it must finish before this
    // returns. After cancel() the run is short.
    ioc.run();
    return false;
  }

  // Reads what arrives next into `pending`. Returns an error text, empty on success.
  std::string readMore(Clock::time_point deadline) {
    if (peerClosed) return "connection closed";
    char buf[64 * 1024];
    bool done = false;
    beast::error_code result;
    std::size_t got = 0;
    socket.async_read_some(asio::buffer(buf), [&](beast::error_code ec, std::size_t n) {
      result = ec;
      got = n;
      done = true;
    });
    const bool finished = runUntil(done, deadline);
    // A read can complete just as the time runs out; its bytes are kept even though a timeout is
    // reported.
    pending.append(buf, got);
    if (!finished) return "timed out";
    if (result) {
      // A reset counts as a close as well. The flag stays set, so later reads return without
      // touching the socket.
      if (result == asio::error::eof || result == asio::error::connection_reset) peerClosed = true;
      return result.message();
    }
    return {};
  }
};

RawConnection::RawConnection(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout)
    : impl_(std::make_unique<Impl>()) {
  tcp::resolver resolver(impl_->ioc);
  // The resolver wants IPv6 addresses without brackets: [::1] becomes ::1.
  const std::string bare = host.size() > 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
  auto endpoints = resolver.resolve(bare, std::to_string(port));
  for (const auto& e : endpoints) {
    if (!e.endpoint().address().is_loopback()) throw std::runtime_error("raw client: not a loopback address: " + host);
  }
  bool done = false;
  beast::error_code result;
  asio::async_connect(impl_->socket, endpoints, [&](beast::error_code ec, const tcp::endpoint&) {
    result = ec;
    done = true;
  });
  if (!impl_->runUntil(done, Clock::now() + timeout)) throw std::runtime_error("raw client: connect timed out");
  if (result) throw std::runtime_error("raw client: connect failed: " + result.message());
  // Without this, a small send() could be held back until earlier data is acknowledged, which
  // would upset tests that send in pieces.
  impl_->socket.set_option(tcp::no_delay(true));
}

RawConnection::~RawConnection() = default;

// False means an error or a timeout; part of the bytes may have gone out by then.
bool RawConnection::send(std::string_view bytes, std::chrono::milliseconds timeout) {
  bool done = false;
  beast::error_code result;
  asio::async_write(impl_->socket, asio::buffer(bytes.data(), bytes.size()), [&](beast::error_code ec, std::size_t) {
    result = ec;
    done = true;
  });
  return impl_->runUntil(done, Clock::now() + timeout) && !result;
}

RawResponse RawConnection::readResponse(RawOptions options) {
  // Here everything up to the close is collected before parsing, so raw also holds bytes that
  // follow the response.
  if (options.untilClose) return parseRawResponse(readUntilClose(options.timeout), options.headRequest);
  const auto deadline = Clock::now() + options.timeout;
  ResponseReader reader(options.headRequest);
  // An earlier read may have brought this response along already, and then the socket is not read
  // at all.
  reader.feed(impl_->pending);
  while (!reader.done()) {
    const std::string error = impl_->readMore(deadline);
    // New bytes are fed before the error is judged, since they may complete the response.
    reader.feed(impl_->pending);
    if (reader.done()) break;
    if (impl_->peerClosed) {
      reader.eof();
      break;
    }
    if (!error.empty()) {
      reader.fail(error);
      break;
    }
  }
  RawResponse out = reader.finish();
  // After a failure the unparsed bytes move into raw, so the caller sees all that came and the
  // next read starts empty.
  if (!out.complete) out.raw += std::exchange(impl_->pending, {});
  return out;
}

std::string RawConnection::readUntilClose(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!impl_->peerClosed) {
    // A close ends the loop through the flag, a timeout or other error through the break. The
    // bytes received so far are returned in both cases.
    if (!impl_->readMore(deadline).empty() && !impl_->peerClosed) break;
  }
  return std::exchange(impl_->pending, {});
}

bool RawConnection::waitForClose(std::chrono::milliseconds timeout) {
  // Whatever arrives is dropped, including responses not yet read.
  readUntilClose(timeout);
  return impl_->peerClosed;
}

void RawConnection::close() {
  beast::error_code ec;
  impl_->socket.shutdown(tcp::socket::shutdown_both, ec);
  impl_->socket.close(ec);
}

void RawConnection::shutdownSend() {
  beast::error_code ec;
  // The server sees the end of the input, but its answer can still be read.
  impl_->socket.shutdown(tcp::socket::shutdown_send, ec);
}

void RawConnection::reset() {
  beast::error_code ec;
  // Lingering for zero seconds makes close() send a reset and drop unsent data.
  impl_->socket.set_option(asio::socket_base::linger(true, 0), ec);
  impl_->socket.close(ec);
}

std::uint16_t RawConnection::localPort() const {
  beast::error_code ec;
  return impl_->socket.local_endpoint(ec).port();
}

RawResponse parseRawResponse(std::string_view bytes, bool headRequest) {
  ResponseReader reader(headRequest);
  std::string pending(bytes);
  reader.feed(pending);
  // The input is all there is, so an unfinished response is treated as if the peer had closed.
  if (!reader.done()) reader.eof();
  RawResponse out = reader.finish();
  // Replaces what feed() gathered, which lacks any bytes behind the response.
  out.raw = std::string(bytes);
  out.closed = true;
  return out;
}

RawResponse rawExchange(const std::string& host, std::uint16_t port, std::string_view bytes, RawOptions options) {
  RawConnection connection(host, port, options.timeout);
  if (!connection.send(bytes)) {
    RawResponse failed;
    failed.error = "could not send the request";
    return failed;
  }
  return connection.readResponse(options);
}

}  // namespace tavrin::testing
