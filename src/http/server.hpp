#pragma once
// The agent's HTTP/1.1 server: one coroutine per connection, keep-alive, time limits for request
// heads and idle connections only, and a graceful shutdown with a deadline.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace boost::asio {
class io_context;
}

namespace tavrin::http {

class Router;

// Largest request body accepted; a larger one is answered 413. Relay descriptions carry whole
// request bodies, so the bound is generous, yet it keeps one client from exhausting memory.
inline constexpr std::uint64_t kBodyLimit = 64ull << 20;
// Largest request line plus header block; a larger one is answered 431.
inline constexpr std::uint32_t kHeaderLimit = 1u << 20;

// Time limits that keep slow or silent clients from holding descriptors for ever. Bodies and
// handlers have none: uploads and target calls may legitimately take long.
struct ServerLimits {
  // From a connection's start, or from the first byte of a following request, until its whole
  // head has arrived; then the connection is closed without an answer.
  std::chrono::steady_clock::duration requestHead = std::chrono::seconds(60);
  // A kept-alive connection that sends nothing for this long after an answer is closed.
  std::chrono::steady_clock::duration idle = std::chrono::minutes(5);
  // Connections served at once (0: no bound). At the bound the server stops accepting, and
  // callers wait in the listen queue until a connection ends, so that inbound connections cannot
  // take the descriptors that outbound calls need.
  std::size_t connections = 0;
};

class Server {
 public:
  // Listens and serves on one event loop.
  Server(boost::asio::io_context& ioc, std::shared_ptr<const Router> router, ServerLimits limits = {});
  // Listens on the first loop and hands each connection to the loops in turn; a connection is
  // served wholly on its loop. Each loop must be run by one thread.
  Server(std::vector<boost::asio::io_context*> loops, std::shared_ptr<const Router> router, ServerLimits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds every address on port (0: a free port, the same on all addresses). An address family
  // the host lacks is skipped; any other failure is returned, e.g.
  // "listen tcp 127.0.0.1:43900: bind: address already in use". After a shutdown it binds nothing.
  std::optional<std::string> listen(const std::vector<std::string>& addresses, std::uint16_t port);
  std::uint16_t port() const;

  // Starts accepting. stoppedAccepting runs once, on a loop thread, when the server has stopped
  // accepting for good; at once when it has been shut down already or listens nowhere.
  void start(std::function<void()> stoppedAccepting);

  // Stops accepting, closes idle connections and waits for requests in progress to finish,
  // at most for deadline. Returns "context deadline exceeded" when some outlast it; they are
  // not cut and finish on their own.
  boost::asio::awaitable<std::optional<std::string>> shutdown(std::chrono::steady_clock::duration deadline);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tavrin::http
