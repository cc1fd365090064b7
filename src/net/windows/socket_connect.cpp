// Asio's connect (ConnectEx on the completion port), always awaited: an overlapped write on a
// socket whose connect is under way fails at once instead of waiting for it, and a wait for
// writability never sees a refused connect, which Windows reports only as an exception.
#include "net/socket_connect.hpp"

#include "utils/use_tuple.hpp"

namespace tavrin::net {

boost::asio::awaitable<ConnectStart> connectSocket(boost::asio::ip::tcp::socket& socket,
                                                   const boost::asio::ip::tcp::endpoint& peer,
                                                   bool /*waitForConnection*/) {
  auto [ec] = co_await socket.async_connect(peer, utils::kUseTuple);
  co_return ConnectStart{ec};
}

}  // namespace tavrin::net
