// The target client's exchange: each hop on a fresh connection, redirects followed here, and a
// reply whose body is read straight from the connection into the caller's string.
#include "net/target_exchange.hpp"

#include <limits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "net/request_head.hpp"
#include "net/request_rules.hpp"
#include "net/target_exchange_impl.hpp"
#include "net/url_rules.hpp"
#include "utils/error_texts.hpp"
#include "utils/sizes.hpp"
#include "utils/use_tuple.hpp"

namespace tavrin::net {

namespace asio = boost::asio;

namespace bhttp = boost::beast::http;

namespace {

using utils::kUseTuple;
bool isInterim(int status) { return status >= 100 && status < 200 && status != 101; }

}  // namespace

TargetExchange::TargetExchange(TargetSupport& support, std::string method, TargetOptions options)
    : support_(support),
      method_(std::move(method)),
      options_(std::move(options)),
      timer_(support.executor()),
      wake_(support.executor()),
      socket_(support.executor()) {}

TargetExchange::~TargetExchange() {
  cancelRegistration_.reset();
  closeConnection();
}

void TargetExchange::stop(Stop why) {
  if (stopped_ != Stop::None || bodyDone_) return;
  stopped_ = why;
  closeConnection();
  wake_.cancel();
}

// Only closes: an operation in flight still refers to the TLS stream, which stays until the
// next hop or the end of the exchange.
void TargetExchange::closeConnection() {
  boost::system::error_code ignored;
  if (tls_) tls_->lowest_layer().close(ignored);
  if (socket_.is_open()) socket_.close(ignored);
  for (auto& attempt : attempts_)
    if (attempt->is_open()) attempt->close(ignored);
}

// One timer serves the whole exchange; the TLS handshake moves it earlier for a while.
void TargetExchange::armTimer(Clock::time_point when) {
  const unsigned generation = ++timerGeneration_;
  if (when == Clock::time_point::max()) {
    timer_.cancel();
    return;
  }
  timer_.expires_at(when);
  timer_.async_wait([weak = weak_from_this(), generation](boost::system::error_code ec) {
    auto self = weak.lock();
    if (ec || !self || generation != self->timerGeneration_) return;
    self->stop(self->inHandshake_ && Clock::now() < self->deadline_ ? Stop::HandshakeTimeout : Stop::Timeout);
  });
}

std::string TargetExchange::stopCause() const {
  switch (stopped_) {
    case Stop::Timeout:
      return headDone_ ? "timeout exceeded while reading body" : "timeout exceeded while awaiting headers";
    case Stop::HandshakeTimeout: return "net/http: TLS handshake timeout";
    case Stop::Canceled: return "context canceled";
    case Stop::None: break;
  }
  return {};
}

std::string TargetExchange::cause(const boost::system::error_code& ec, std::string_view operation) const {
  if (stopped_ != Stop::None) return stopCause();
  if (ec == bhttp::error::end_of_stream) return "EOF";
  if (ec == bhttp::error::partial_message || ec == asio::ssl::error::stream_truncated) return "unexpected EOF";
  if (ec == bhttp::error::header_limit) return kHeadTooLarge;
  if (ec.category() == bhttp::make_error_code(bhttp::error::bad_version).category())
    return "malformed HTTP response: " + ec.message();
  return std::string(operation) + ": " + text::lowerFirst(utils::errorMessage(ec));
}

utils::Error TargetExchange::failed(std::string_view why) const {
  return utils::Error{exchangeError(method_, url_, why)};
}

asio::awaitable<utils::Result<Reply>> TargetExchange::send(Request request, utils::Context ctx) {
  auto self = shared_from_this();
  url_ = request.url;
  auto chain = RedirectChain::start(request);
  if (!chain) co_return failed(chain.error().message);
  if (auto refusal = sendRefusal(chain->hop().url, request); !refusal.empty()) co_return failed(refusal);

  slot_ = co_await support_.slots().acquire(ctx);
  if (!slot_) co_return failed("context canceled");
  // The context may end on any thread; the stop runs on this loop.
  cancelRegistration_ = ctx.onCancel([executor = support_.executor(), weak = weak_from_this()] {
    asio::post(executor, [weak] {
      if (auto alive = weak.lock()) alive->stop(Stop::Canceled);
    });
  });
  if (options_.limit.count() > 0) {
    deadline_ = Clock::now() + options_.limit;
    armTimer(deadline_);
  }

  for (;;) {
    const Hop& hop = chain->hop();
    url_ = std::string(hop.url.buffer());
    if (chain->redirected())
      if (auto refusal = sendRefusal(hop.url, request); !refusal.empty()) co_return failed(refusal);
    if (stopped_ != Stop::None) co_return failed(stopCause());
    if (auto failure = co_await open(hop)) co_return failed(*failure);
    if (auto failure = co_await writeRequest(hop)) co_return failed(*failure);
    if (auto refusal = forwardRefusal()) co_return failed(*refusal);

    auto next = chain->follow(parser_->status, parser_->headers);
    if (auto* failure = std::get_if<RedirectChain::Failure>(&next)) {
      url_ = std::move(failure->url);
      co_return failed(failure->cause);
    }
    if (std::holds_alternative<RedirectChain::Final>(next)) break;
    closeConnection();
    tls_.reset();
    connecting_ = false;
    buffer_.clear();
  }

  headDone_ = true;
  status_ = parser_->status;
  headers_ = std::move(parser_->headers);
  if (chain->hop().askGzip) gunzip_ = takeGzipEncoding(headers_);
  if (parser_->is_done()) bodyEnded();
  co_return Reply(std::move(self));
}

// Head and body go out in one write. When the write fails, the answer is still read: a target
// may answer early (413, say) and close without reading everything.
asio::awaitable<std::optional<std::string>> TargetExchange::writeRequest(const Hop& hop) {
  const std::string head = requestHead(hop, tls_ ? nullptr : proxy_);
  const std::array<asio::const_buffer, 2> out{asio::buffer(head), asio::buffer(hop.bodyText())};
  auto [ec, written] = co_await withStream([&](auto& stream) { return asio::async_write(stream, out, kUseTuple); });
  if (connecting_) {
    connecting_ = false;
    if (ec && written == 0 && stopped_ == Stop::None) co_return viaProxy(dialError(peer_, ec));
  }
  auto failure = co_await readHead(hop);
  if (failure && ec && stopped_ == Stop::None) co_return cause(ec, "write");
  co_return failure;
}

// Interim (1xx) answers are read and dropped; the head after them is the answer.
asio::awaitable<std::optional<std::string>> TargetExchange::readHead(const Hop& hop) {
  do {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(kMaxHeadBytes));
    parser_->body_limit(boost::none);
    if (hop.method == "HEAD") parser_->skip(true);
    auto [ec, read] = co_await withStream(
        [&](auto& stream) { return bhttp::async_read_header(stream, buffer_, *parser_, kUseTuple); });
    if (ec == asio::ssl::error::stream_truncated)
      ec = parser_->got_some() ? bhttp::error::partial_message : bhttp::error::end_of_stream;
    if (ec) co_return cause(ec, "read");
  } while (isInterim(parser_->status));
  parser_->eager(true);
  co_return std::nullopt;
}

// Parses body bytes into `into` until some arrive or the body ends. A close-delimited body over
// TLS may end without a close_notify; that end is the body's end.
asio::awaitable<std::optional<std::string>> TargetExchange::readBodyPart(std::string& into) {
  parser_->sink = &into;
  auto [ec, read] =
      co_await withStream([&](auto& stream) { return bhttp::async_read_some(stream, buffer_, *parser_, kUseTuple); });
  if (ec == asio::ssl::error::stream_truncated && parser_->need_eof()) {
    ec = {};
    parser_->put_eof(ec);
  }
  if (ec) co_return cause(ec, "read");
  if (parser_->is_done()) bodyEnded();
  co_return std::nullopt;
}

// The connection and the slot go back as soon as the body is whole.
void TargetExchange::bodyEnded() {
  bodyDone_ = true;
  cancelRegistration_.reset();
  ++timerGeneration_;
  timer_.cancel();
  closeConnection();
  slot_.release();
}

asio::awaitable<utils::Result<std::string>> TargetExchange::readRawPart() {
  std::string part;
  while (part.empty() && !bodyDone_) {
    if (stopped_ != Stop::None) co_return utils::Error{stopCause()};
    if (auto failure = co_await readBodyPart(part)) co_return utils::Error{*failure};
  }
  co_return part;
}

asio::awaitable<utils::Result<std::string>> TargetExchange::readSome() {
  auto self = shared_from_this();
  auto part = co_await readDecoded(gunzip_.get(), [this] { return readRawPart(); });
  if (!part) {
    closeConnection();
    co_return failed(part.error().message);
  }
  if (options_.maxBody > 0 && part->size() > options_.maxBody - std::min(delivered_, options_.maxBody))
    co_return overCap();
  delivered_ += part->size();
  co_return part;
}

// The body is read into one string, reserved up front when its length is declared, so that it
// is never copied while it grows; a declared length over the cap fails before any byte is read.
asio::awaitable<utils::Result<std::string>> TargetExchange::readAll() {
  auto self = shared_from_this();
  if (gunzip_) co_return co_await joinParts();
  std::string all;
  const std::uint64_t cap = options_.maxBody > 0 ? options_.maxBody : std::numeric_limits<std::uint64_t>::max();
  if (auto length = parser_->content_length()) {
    if (*length > cap) co_return overCap();
    all.reserve(static_cast<std::size_t>(*length));
  }
  while (!bodyDone_) {
    if (stopped_ != Stop::None) co_return failed(stopCause());
    if (auto failure = co_await readBodyPart(all)) co_return failed(*failure);
    if (all.size() > cap) co_return overCap();
  }
  co_return all;
}

utils::Error TargetExchange::overCap() {
  closeConnection();
  return bodyOverCap(options_.maxBody);
}

utils::Error bodyOverCap(std::uint64_t maxBody) {
  return utils::Error{"response body exceeds " + utils::describeSize(maxBody), true};
}

asio::awaitable<utils::Result<Reply>> sendToTarget(TargetSupport& support, Request request, utils::Context ctx,
                                                   TargetOptions options) {
  auto exchange = std::make_shared<TargetExchange>(support, request.method, std::move(options));
  co_return co_await exchange->send(std::move(request), std::move(ctx));
}

}  // namespace tavrin::net
