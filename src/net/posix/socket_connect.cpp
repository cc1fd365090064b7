// A non-blocking connect: started by hand, so that a write can follow at once; the wait, when
// wanted, is for writability, and SO_ERROR tells the outcome.
#include "net/socket_connect.hpp"

#include <sys/socket.h>

#include <cerrno>

#include "utils/use_tuple.hpp"

namespace tavrin::net {

boost::asio::awaitable<ConnectStart> connectSocket(boost::asio::ip::tcp::socket& socket,
                                                   const boost::asio::ip::tcp::endpoint& peer, bool waitForConnection) {
  using boost::system::system_category;
  if (::connect(socket.native_handle(), peer.data(), static_cast<socklen_t>(peer.size())) == 0)
    co_return ConnectStart{};
  if (errno != EINPROGRESS) co_return ConnectStart{{errno, system_category()}};
  if (!waitForConnection) co_return ConnectStart{{}, true};
  auto [waited] = co_await socket.async_wait(boost::asio::ip::tcp::socket::wait_write, utils::kUseTuple);
  if (waited) co_return ConnectStart{waited};
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  co_return ConnectStart{{error, system_category()}};
}

}  // namespace tavrin::net
