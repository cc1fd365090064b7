// One inbound connection: read a request, run it through the router while watching the peer,
// write the answer, and go on while the connection is kept alive.
#include <array>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "http/paths.hpp"
#include "http/server_state.hpp"
#include "platform/time.hpp"
#include "utils/error_texts.hpp"
#include "utils/header_names.hpp"
#include "utils/use_tuple.hpp"

namespace tavrin::http {

using tcp = boost::asio::ip::tcp;

namespace asio = boost::asio;

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using namespace boost::asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace {

using utils::kUseTuple;
// Bytes of a following request kept while a handler runs; beyond it the peer is no longer watched.
constexpr std::size_t kWatchLimit = 1u << 20;
constexpr std::size_t kReadSize = std::size_t{16} * 1024;

std::string clientAddress(const tcp::socket& socket) {
  boost::system::error_code code;
  auto endpoint = socket.remote_endpoint(code);
  if (code) return {};
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  return address.to_string();
}

std::string dateHeader() { return platform::httpDate(std::time(nullptr)); }

// The plain answer to a request that could not be read; the connection closes after it.
std::string rejection(std::string_view statusLine) {
  std::string out = "HTTP/1.1 ";
  out.append(statusLine).append("\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n");
  out.append(statusLine);
  return out;
}

std::optional<std::string> rejectionFor(const boost::system::error_code& code) {
  if (code == bhttp::error::header_limit) return rejection("431 Request Header Fields Too Large");
  if (code == bhttp::error::body_limit) return rejection("413 Request Entity Too Large");
  if (code.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
      code != bhttp::error::end_of_stream && code != bhttp::error::partial_message)
    return rejection("400 Bad Request");
  return std::nullopt;  // the peer went away: nothing to answer
}

// Splits the request target into the decoded path and the raw query; nullopt when malformed.
std::optional<IncomingRequest> readTarget(std::string_view target) {
  IncomingRequest request;
  if (target.starts_with("http://") || target.starts_with("https://")) {
    const auto authority = target.find("//") + 2;
    const auto pathStart = target.find_first_of("/?", authority);
    target = pathStart == std::string_view::npos ? std::string_view("/") : target.substr(pathStart);
    if (target.starts_with('?')) request.path = "/";
  } else if (!target.starts_with('/') && target != "*") {
    return std::nullopt;
  }
  const auto question = target.find('?');
  if (question != std::string_view::npos) request.rawQuery = std::string(target.substr(question + 1));
  auto path = percentDecodeOrReject(target.substr(0, question));
  if (!path) return std::nullopt;
  if (request.path.empty()) request.path = std::move(*path);
  return request;
}

}  // namespace

// Lifetime: shared pointers own a connection; the server's table holds only weak ones. run()
// takes the owning pointer as self and keeps it for its whole course, and enforceDeadlines()
// gets a copy of its own, so `this` stays valid in both coroutines and in every coroutine they
// await (serveRequests, readRequest, runWatched, watchPeer, writeAnswer, reject), which borrow
// it. The connection is freed when both have returned.
class Connection {
 public:
  Connection(std::shared_ptr<Server::State> state, tcp::socket socket, std::uint64_t id)
      : state_(std::move(state)), socket_(std::move(socket)), id_(id), client_(clientAddress(socket_)) {}

  asio::any_io_executor executor() { return socket_.get_executor(); }
  // self keeps the connection alive while it serves.
  asio::awaitable<void> run(std::shared_ptr<Connection> self);

  void closeIfIdle() {
    if (waiting_ && buffer_.size() == 0 && !waiting_->got_some()) close();
  }

 private:
  using Parser = bhttp::request_parser<bhttp::string_body>;

  asio::awaitable<void> serveRequests();
  asio::awaitable<boost::system::error_code> readRequest(Parser& parser, bool following);
  boost::system::error_code parseBuffered(Parser& parser);
  asio::awaitable<void> enforceDeadlines(std::shared_ptr<Connection> self);
  asio::awaitable<bool> runWatched(Exchange& exchange);
  asio::awaitable<void> watchPeer(utils::Context context);
  asio::awaitable<boost::system::error_code> writeAnswer(Exchange& exchange, unsigned version, bool keepAlive,
                                                         bool head);
  asio::awaitable<void> reject(std::string answer);
  void close() {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  std::shared_ptr<Server::State> state_;
  tcp::socket socket_;
  std::uint64_t id_;
  std::string client_;
  beast::flat_buffer buffer_;
  Parser* waiting_ = nullptr;  // the parser of a request not yet begun, while reading it
  bool chainDone_ = false;
  bool peerEnded_ = false;  // the peer closed or half-closed its side: no more bytes will come
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline_ = Clock::time_point::max();  // for the read in progress, if any
  asio::steady_timer deadlineTimer_{socket_.get_executor()};
};

asio::awaitable<void> Connection::run(std::shared_ptr<Connection> self) {
  boost::system::error_code nodelay;
  socket_.set_option(tcp::no_delay(true), nodelay);
  asio::co_spawn(socket_.get_executor(), enforceDeadlines(self), asio::detached);
  try {
    co_await serveRequests();
  } catch (...) {
    // Out of memory or the like: drop this connection, keep the server.
  }
  close();
  deadlineTimer_.cancel();
  state_->forget(id_);
}

asio::awaitable<void> Connection::serveRequests() {
  for (bool following = false; !state_->stopping && socket_.is_open(); following = true) {
    Parser parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    const auto code = co_await readRequest(parser, following);
    if (code) {
      if (auto answer = rejectionFor(code)) co_await reject(std::move(*answer));
      break;
    }
    const auto& message = parser.get();
    auto request = readTarget(message.target());
    const auto hosts = message.count(bhttp::field::host);
    if (!request || hosts > 1 || (hosts == 0 && message.version() >= 11)) {
      co_await reject(rejection("400 Bad Request"));
      break;
    }

    const auto started = std::chrono::system_clock::now();
    const auto clock = std::chrono::steady_clock::now();
    request->method = std::string(message.method_string());
    request->clientAddress = client_;
    request->headers.reserve(std::distance(message.begin(), message.end()));
    for (const auto& field : message) request->headers.emplace_back(field.name_string(), field.value());
    const unsigned version = message.version();
    bool keepAlive = message.keep_alive();
    const bool head = message.method() == bhttp::verb::head;
    request->body = std::move(parser.get().body());

    Exchange exchange(std::move(*request), utils::Context());
    const bool logged = co_await runWatched(exchange);
    keepAlive = keepAlive && !exchange.broken() && !state_->stopping;
    if (!exchange.broken()) {
      auto written = co_await writeAnswer(exchange, version, keepAlive, head);
      if (written) {
        exchange.recordError("write: " + utils::errorMessage(written));
        keepAlive = false;
      }
    }
    if (logged) state_->router->logAccess(exchange, started, std::chrono::steady_clock::now() - clock);
    if (!keepAlive) break;
    if (buffer_.size() == 0) buffer_.shrink_to_fit();
  }
}

// A request following an answer may first wait up to the idle limit for its first byte; from
// then on, or from the connection's start, its head must arrive within the head limit. The body
// has no time limit. A limit that passes ends the connection without an answer.
asio::awaitable<boost::system::error_code> Connection::readRequest(Parser& parser, bool following) {
  if (peerEnded_) co_return parseBuffered(parser);
  waiting_ = &parser;
  struct NotWaiting {
    Connection& connection;
    ~NotWaiting() {
      connection.waiting_ = nullptr;
      connection.deadline_ = Clock::time_point::max();
    }
  } notWaiting{*this};
  if (following && buffer_.size() == 0) {
    // A read, not a readiness wait: bytes that arrived while the answer was written raise no
    // new readiness event, while a read takes them at once.
    deadline_ = Clock::now() + state_->limits.idle;
    auto [code, read] = co_await socket_.async_read_some(buffer_.prepare(kReadSize), kUseTuple);
    buffer_.commit(read);
    if (code) co_return code;
  }
  deadline_ = Clock::now() + state_->limits.requestHead;
  auto [code, read] = co_await bhttp::async_read_header(socket_, buffer_, parser, kUseTuple);
  deadline_ = Clock::time_point::max();
  if (code || parser.is_done()) co_return code;
  if (text::equalsIgnoreCase(parser.get()[bhttp::field::expect], "100-continue") && parser.get().version() >= 11)
    co_await asio::async_write(socket_, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), kUseTuple);
  std::tie(code, read) = co_await bhttp::async_read(socket_, buffer_, parser, kUseTuple);
  co_return code;
}

// Closes the connection once a deadline set while reading passes. It sleeps at most the
// shorter limit at a time, so a deadline set later never falls before its wake-up and reading
// needs no timer of its own.
asio::awaitable<void> Connection::enforceDeadlines(std::shared_ptr<Connection> self) {
  const auto step = std::min(state_->limits.requestHead, state_->limits.idle);
  while (socket_.is_open()) {
    const auto now = Clock::now();
    if (now >= deadline_) {
      close();
      co_return;
    }
    deadlineTimer_.expires_at(deadline_ - now < step ? deadline_ : now + step);
    auto [code] = co_await deadlineTimer_.async_wait(kUseTuple);
    if (code) co_return;
  }
}

// Once the peer has ended its input no read on the socket completes any more (the end was
// consumed by the watcher), so a following request can come only from bytes already buffered.
boost::system::error_code Connection::parseBuffered(Parser& parser) {
  boost::system::error_code code;
  while (!parser.is_done() && buffer_.size() > 0) {
    const auto used = parser.put(buffer_.data(), code);
    buffer_.consume(used);
    if (code && code != bhttp::error::need_more) return code;
    code = {};
    if (used == 0) break;
  }
  if (parser.is_done()) return code;
  if (!parser.got_some()) return bhttp::error::end_of_stream;
  parser.put_eof(code);
  return code ? code : make_error_code(bhttp::error::partial_message);
}

asio::awaitable<bool> Connection::runWatched(Exchange& exchange) {
  chainDone_ = false;
  // When the chain ends, however it ends, the watcher's read is cancelled.
  auto chain = [](Connection& self, Exchange& ex) -> asio::awaitable<bool> {
    struct StopWatching {
      Connection& connection;
      ~StopWatching() {
        connection.chainDone_ = true;
        boost::system::error_code ignored;
        connection.socket_.cancel(ignored);
      }
    } stopWatching{self};
    co_return co_await self.state_->router->dispatch(ex);
  };
  co_return co_await (chain(*this, exchange) && watchPeer(exchange.context()));
}

// While the handler runs, a read stays pending so that a client going away ends the request's
// context. Bytes of a following request are kept in the buffer for the next read.
asio::awaitable<void> Connection::watchPeer(utils::Context context) {
  while (!chainDone_ && buffer_.size() < kWatchLimit) {
    auto [code, read] = co_await socket_.async_read_some(buffer_.prepare(kReadSize), kUseTuple);
    buffer_.commit(read);
    if (chainDone_) break;
    if (code) {
      peerEnded_ = true;
      context.cancel();
      break;
    }
  }
}

asio::awaitable<boost::system::error_code> Connection::writeAnswer(Exchange& exchange, unsigned version, bool keepAlive,
                                                                   bool head) {
  bhttp::response<bhttp::string_body> answer;
  answer.version(version);
  answer.result(static_cast<unsigned>(exchange.answerStatus()));
  for (const auto& [name, value] : exchange.answerHeaders()) answer.insert(name, value);
  answer.set(bhttp::field::date, dateHeader());
  if (!bodyForbidden(exchange.answerStatus())) answer.body() = exchange.takeAnswerBody();
  answer.keep_alive(keepAlive);
  answer.prepare_payload();
  if (bodyForbidden(exchange.answerStatus())) answer.erase(bhttp::field::content_length);
  bhttp::response_serializer<bhttp::string_body> serializer(answer);
  if (head) {
    auto [code, written] = co_await bhttp::async_write_header(socket_, serializer, kUseTuple);
    co_return code;
  }
  auto [code, written] = co_await bhttp::async_write(socket_, serializer, kUseTuple);
  co_return code;
}

// Sends a rejection, then reads what the peer still sends for a moment before closing, so that
// closing with unread bytes does not reset the connection before the answer arrives.
asio::awaitable<void> Connection::reject(std::string answer) {
  auto [code, written] = co_await asio::async_write(socket_, asio::buffer(answer), kUseTuple);
  if (code) co_return;
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  asio::steady_timer linger(socket_.get_executor(), 1s);
  std::array<char, std::size_t{16} * 1024> sink;
  std::size_t drained = 0;
  while (drained < (4u << 20)) {
    auto result = co_await (socket_.async_read_some(asio::buffer(sink), kUseTuple) || linger.async_wait(kUseTuple));
    if (result.index() == 1) break;
    auto [readCode, read] = std::get<0>(result);
    if (readCode) break;
    drained += read;
  }
}

void startConnection(const std::shared_ptr<Server::State>& state, tcp::socket socket, std::uint64_t id) {
  auto connection = std::make_shared<Connection>(state, std::move(socket), id);
  {
    std::lock_guard lock(state->mutex);
    state->connections.emplace(id, connection);
  }
  auto executor = connection->executor();
  asio::co_spawn(executor, connection->run(connection), asio::detached);
}

void closeWhenIdle(const std::shared_ptr<Connection>& connection) {
  asio::post(connection->executor(), [connection] { connection->closeIfIdle(); });
}

}  // namespace tavrin::http
