#include "http/server.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "http/server_state.hpp"
#include "net/sockets.hpp"
#include "text/text.hpp"
#include "utils/error_texts.hpp"
#include "utils/use_tuple.hpp"

namespace tavrin::http {

using tcp = boost::asio::ip::tcp;

namespace asio = boost::asio;
namespace {

using namespace std::chrono_literals;

std::string endpointText(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address().to_string();
  const auto port = std::to_string(endpoint.port());
  return endpoint.address().is_v6() ? "[" + address + "]:" + port : address + ":" + port;
}

// "Address already in use" -> "address already in use", as network errors are usually quoted.
std::string errorText(const boost::system::error_code& code) { return text::lowerFirst(utils::errorMessage(code)); }

std::string listenError(const tcp::endpoint& endpoint, const char* step, const boost::system::error_code& code) {
  return "listen tcp " + endpointText(endpoint) + ": " + step + ": " + errorText(code);
}

// Accept failures that pass: out of descriptors or memory, or the peer gave up early.
bool temporary(const boost::system::error_code& code) {
  return code == asio::error::no_descriptors || code == asio::error::no_buffer_space ||
         code == asio::error::no_memory || code == asio::error::connection_aborted ||
         code == asio::error::connection_reset || code == asio::error::try_again ||
         code == boost::system::errc::too_many_files_open_in_system;
}

// Waits until a connection may be accepted; false once the server stops.
asio::awaitable<bool> waitForPlace(Server::State& state) {
  while (!state.stopping) {
    if (state.takePlace()) co_return true;
    co_await state.placeFreed.async_wait(utils::kUseTuple);
  }
  co_return false;
}

// At the connection bound nothing is accepted: callers wait in the listen queue, rather than
// being accepted and closed, or taking descriptors that outbound calls need.
asio::awaitable<void> acceptLoop(std::shared_ptr<Server::State> state, std::shared_ptr<tcp::acceptor> acceptor) {
  asio::steady_timer backoff(co_await asio::this_coro::executor);
  const auto protocol = acceptor->local_endpoint().protocol();
  while (co_await waitForPlace(*state)) {
    auto [code, socket] = co_await net::acceptSocket(*acceptor, protocol, state->nextLoop());
    if (state->stopping || code == asio::error::operation_aborted || !acceptor->is_open()) {
      state->givePlaceBack();
      break;
    }
    if (code) {
      // Out of descriptors (connections of other listeners, files) or the like: try again a
      // little later, rather than spin or give up on the whole listener.
      state->givePlaceBack();
      backoff.expires_after(temporary(code) ? 100ms : 1s);
      co_await backoff.async_wait(utils::kUseTuple);
      continue;
    }
    state->serve(std::move(socket));
  }
  // Closed here, not only by the shutdown's own step, which may still wait in the loop's queue:
  // once the server reports that it stopped accepting, no caller can queue up behind it.
  boost::system::error_code ignored;
  acceptor->close(ignored);
  state->acceptLoopEnded();
}

}  // namespace

void Server::State::serve(tcp::socket socket) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex);
    id = nextConnection++;
  }
  startConnection(shared_from_this(), std::move(socket), id);
}

bool Server::State::takePlace() {
  if (limits.connections == 0) {
    places.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  auto taken = places.load(std::memory_order_relaxed);
  while (taken < limits.connections)
    if (places.compare_exchange_weak(taken, taken + 1, std::memory_order_relaxed)) return true;
  return false;
}

// Only the place that ends a full house wakes the listeners: they wait only then. The wake-up
// runs on their loop, after any wait that began before this place came back.
void Server::State::givePlaceBack() {
  if (places.fetch_sub(1, std::memory_order_relaxed) == limits.connections && limits.connections != 0)
    asio::post(ioc, [self = shared_from_this()] { self->placeFreed.cancel(); });
}

void Server::State::forget(std::uint64_t id) {
  {
    std::lock_guard lock(mutex);
    connections.erase(id);
  }
  givePlaceBack();
}

bool Server::State::finished() {
  std::lock_guard lock(mutex);
  return connections.empty() && listenersOpen == 0;
}

void Server::State::acceptLoopEnded() {
  std::function<void()> done;
  {
    std::lock_guard lock(mutex);
    if (--acceptLoops == 0) done = std::move(stoppedAccepting);
  }
  if (done) done();
}

Server::Server(asio::io_context& ioc, std::shared_ptr<const Router> router, ServerLimits limits)
    : Server(std::vector<asio::io_context*>{&ioc}, std::move(router), limits) {}

Server::Server(std::vector<asio::io_context*> loops, std::shared_ptr<const Router> router, ServerLimits limits)
    : state_(std::make_shared<State>(std::move(loops), std::move(router), limits)) {}

Server::~Server() = default;

std::optional<std::string> Server::listen(const std::vector<std::string>& addresses, std::uint16_t port) {
  std::vector<std::shared_ptr<tcp::acceptor>> bound;
  std::optional<std::string> skipped;
  auto fail = [&](std::string message) {
    for (auto& acceptor : bound) acceptor->close();
    return std::optional<std::string>(std::move(message));
  };
  std::uint16_t chosen = port;
  for (const auto& text : addresses) {
    boost::system::error_code code;
    const auto address = asio::ip::make_address(text, code);
    if (code) return fail("listen tcp " + text + ": invalid IP address");
    const tcp::endpoint endpoint(address, chosen);
    auto acceptor = std::make_shared<tcp::acceptor>(state_->ioc);
    if (net::openSocket(*acceptor, endpoint.protocol(), code); code) {
      if (code == asio::error::address_family_not_supported) {  // the host lacks this family
        skipped = listenError(endpoint, "socket", code);
        continue;
      }
      return fail(listenError(endpoint, "socket", code));
    }
    // The accept loop takes each connection itself, close-on-exec, and waits only when none is
    // there: the listener must not block.
    if (acceptor->non_blocking(true, code); code) return fail(listenError(endpoint, "socket", code));
    net::claimPort(*acceptor, code);
    if (address.is_v6()) acceptor->set_option(asio::ip::v6_only(!address.is_unspecified()), code);
    if (acceptor->bind(endpoint, code); code) {
      const bool standard = address.is_loopback() || address.is_unspecified();
      if (code == boost::system::errc::address_not_available && standard) {  // e.g. IPv6 switched off
        skipped = listenError(endpoint, "bind", code);
        continue;
      }
      return fail(listenError(endpoint, "bind", code));
    }
    if (acceptor->listen(asio::socket_base::max_listen_connections, code); code)
      return fail(listenError(endpoint, "listen", code));
    if (chosen == 0) chosen = acceptor->local_endpoint().port();
    bound.push_back(std::move(acceptor));
  }
  if (bound.empty() && skipped) return skipped;

  std::lock_guard lock(state_->mutex);
  if (state_->stopping) {
    for (auto& acceptor : bound) acceptor->close();
    return std::nullopt;
  }
  state_->port = chosen;
  state_->acceptors = std::move(bound);
  return std::nullopt;
}

std::uint16_t Server::port() const {
  std::lock_guard lock(state_->mutex);
  return state_->port;
}

void Server::start(std::function<void()> stoppedAccepting) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->stopping && !state_->acceptors.empty()) {
      state_->stoppedAccepting = std::move(stoppedAccepting);
      state_->acceptLoops = static_cast<int>(state_->acceptors.size());
      for (auto& acceptor : state_->acceptors)
        asio::co_spawn(acceptor->get_executor(), acceptLoop(state_, acceptor), asio::detached);
      return;
    }
  }
  asio::post(state_->ioc, std::move(stoppedAccepting));
}

asio::awaitable<std::optional<std::string>> Server::shutdown(std::chrono::steady_clock::duration deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    // The closing runs on the listeners' loop; the shutdown is over only once it has, so that
    // nobody can connect any more when it returns.
    state_->listenersOpen = state_->acceptors.size();
    for (auto& acceptor : state_->acceptors)
      asio::post(acceptor->get_executor(), [acceptor, state = state_] {
        boost::system::error_code ignored;
        acceptor->close(ignored);
        state->placeFreed.cancel();
        std::lock_guard closed(state->mutex);
        --state->listenersOpen;
      });
    for (auto& [id, weak] : state_->connections)
      if (auto connection = weak.lock()) open.push_back(std::move(connection));
  }
  for (auto& connection : open) closeWhenIdle(connection);
  open.clear();

  // Poll until the last connection is gone, checking often at first and less often later.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto interval = std::chrono::steady_clock::duration(1ms);
  while (!state_->finished()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) co_return std::optional<std::string>("context deadline exceeded");
    timer.expires_after(std::min(interval, until - now));
    co_await timer.async_wait(utils::kUseTuple);
    interval = std::min<std::chrono::steady_clock::duration>(interval * 2, 100ms);
  }
  co_return std::nullopt;
}

}  // namespace tavrin::http
