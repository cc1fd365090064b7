// Connections are taken by Asio's accept (AcceptEx on the completion port): a wait for readiness
// on a listener is a zero-byte receive there, which a listener refuses. The accepted socket is
// never handed to a started program: every child gets only the handles it is started with.
#include "net/sockets.hpp"

#include "utils/use_tuple.hpp"

namespace tavrin::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

asio::awaitable<std::tuple<boost::system::error_code, tcp::socket>> acceptSocket(tcp::acceptor& acceptor,
                                                                                 const tcp& /*protocol*/,
                                                                                 asio::io_context& loop) {
  co_return co_await acceptor.async_accept(loop, utils::kUseTuple);
}

// SO_REUSEADDR on Windows would let this listener share a port that another program listens on;
// SO_EXCLUSIVEADDRUSE refuses every other socket the port instead.
void claimPort(tcp::acceptor& acceptor, boost::system::error_code& ec) {
  const BOOL on = TRUE;
  if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                   sizeof on) != 0)
    ec.assign(::WSAGetLastError(), boost::system::system_category());
  else
    ec.clear();
}

}  // namespace tavrin::net
