#pragma once
// Shared by the listener and the connections of one server (Beast and Asio inside: include
// only from the server's own sources).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/router.hpp"
#include "http/server.hpp"

namespace tavrin::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

class Connection;

struct Server::State : std::enable_shared_from_this<Server::State> {
  State(std::vector<asio::io_context*> all, std::shared_ptr<const Router> r, ServerLimits l)
      : ioc(*all.front()), loops(std::move(all)), router(std::move(r)), limits(l) {}

  asio::io_context& ioc;  // where the listeners are
  std::vector<asio::io_context*> loops;
  std::atomic<std::size_t> turn{0};
  std::shared_ptr<const Router> router;
  const ServerLimits limits;
  std::atomic<bool> stopping{false};

  std::mutex mutex;
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
  std::uint16_t port = 0;
  int acceptLoops = 0;
  std::function<void()> stoppedAccepting;
  std::uint64_t nextConnection = 1;
  std::unordered_map<std::uint64_t, std::weak_ptr<Connection>> connections;

  // The loop that serves the next connection.
  asio::io_context& nextLoop() { return *loops[turn.fetch_add(1, std::memory_order_relaxed) % loops.size()]; }
  // Serves a freshly accepted socket on a coroutine of its own.
  void serve(tcp::socket socket);
  void forget(std::uint64_t id);
  std::size_t connectionCount();
  void acceptLoopEnded();
};

// Starts serving one connection; it registers itself with state and forgets itself at the end.
void startConnection(const std::shared_ptr<Server::State>& state, tcp::socket socket, std::uint64_t id);
// Closes the connection at once when it waits for a request that has not begun; otherwise it
// closes after the answer in progress. Runs on the connection's loop.
void closeWhenIdle(const std::shared_ptr<Connection>& connection);

}  // namespace tavrin::http
