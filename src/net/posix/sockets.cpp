// Connections are taken by accept4 with close-on-exec, waiting on the listener when none is there.
#include "net/sockets.hpp"

#include "utils/use_tuple.hpp"

namespace tavrin::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

asio::awaitable<std::tuple<boost::system::error_code, tcp::socket>> acceptSocket(tcp::acceptor& acceptor,
                                                                                 const tcp& protocol,
                                                                                 asio::io_context& loop) {
  tcp::socket socket(loop);
  for (;;) {
    const int fd = platform::acceptConnection(acceptor.native_handle());
    if (fd >= 0) {
      boost::system::error_code ec;
      socket.assign(protocol, fd, ec);
      if (ec) platform::closeDescriptor(fd);
      co_return std::tuple{ec, std::move(socket)};
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      co_return std::tuple{boost::system::error_code(errno, boost::system::system_category()), std::move(socket)};
    auto [waited] = co_await acceptor.async_wait(tcp::acceptor::wait_read, utils::kUseTuple);
    if (waited) co_return std::tuple{waited, std::move(socket)};
  }
}

// SO_REUSEADDR here only lets a port in TIME_WAIT be bound again; a second listener is refused.
void claimPort(tcp::acceptor& acceptor, boost::system::error_code& ec) {
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
}

}  // namespace tavrin::net
