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
#include <boost/asio/steady_timer.hpp>

#include "http/router.hpp"
#include "http/server.hpp"

namespace tavrin::http {

class Connection;

struct Server::State : std::enable_shared_from_this<Server::State> {
  State(std::vector<boost::asio::io_context*> all, std::shared_ptr<const Router> r, ServerLimits l)
      : ioc(*all.front()), loops(std::move(all)), router(std::move(r)), limits(l) {}

  boost::asio::io_context& ioc;  // where the listeners are
  std::vector<boost::asio::io_context*> loops;
  std::atomic<std::size_t> turn{0};
  std::shared_ptr<const Router> router;
  const ServerLimits limits;
  std::atomic<bool> stopping{false};
  // Connections open or being accepted, against limits.connections. The listeners take a place
  // before they accept; a connection gives its place back on its own loop when it ends.
  std::atomic<std::size_t> places{0};
  // Never expires: listeners that found no place wait on it, and a freed place cancels it
  // (on the listeners' loop only).
  boost::asio::steady_timer placeFreed{ioc, boost::asio::steady_timer::time_point::max()};

  std::mutex mutex;
  std::vector<std::shared_ptr<boost::asio::ip::tcp::acceptor>> acceptors;
  std::uint16_t port = 0;
  int acceptLoops = 0;
  std::function<void()> stoppedAccepting;
  std::uint64_t nextConnection = 1;
  std::unordered_map<std::uint64_t, std::weak_ptr<Connection>> connections;
  std::size_t listenersOpen = 0;  // during a shutdown: listeners whose closing has not yet run

  // The loop that serves the next connection.
  boost::asio::io_context& nextLoop() { return *loops[turn.fetch_add(1, std::memory_order_relaxed) % loops.size()]; }
  // Serves a freshly accepted socket on a coroutine of its own.
  void serve(boost::asio::ip::tcp::socket socket);
  // A place for one more connection; false when every place is taken.
  bool takePlace();
  // Gives a place back, waking the listeners when they may be waiting for it. Any thread.
  void givePlaceBack();
  // The connection has ended and closed its socket: drops it and gives its place back.
  void forget(std::uint64_t id);
  // Nothing left of the server: every listener closed and every connection gone.
  bool finished();
  void acceptLoopEnded();
};

// Starts serving one connection; it registers itself with state and forgets itself at the end.
void startConnection(const std::shared_ptr<Server::State>& state, boost::asio::ip::tcp::socket socket,
                     std::uint64_t id);
// Closes the connection at once when it waits for a request that has not begun; otherwise it
// closes after the answer in progress. Runs on the connection's loop.
void closeWhenIdle(const std::shared_ptr<Connection>& connection);

}  // namespace tavrin::http
