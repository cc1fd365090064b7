// Asio's TCP sockets, made close-on-exec by the calls that make them: Asio opens and accepts
// without that flag, and a socket that a started program inherits stays open for its peer after
// this process has closed it (and keeps a port bound after this process has ended).
#pragma once
#include <cerrno>
#include <tuple>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/descriptors.hpp"
#include "utils/use_tuple.hpp"

namespace tavrin::net {

// Opens a socket or an acceptor for protocol, as its own open() would.
template <typename Socket>
void openSocket(Socket& socket, const boost::asio::ip::tcp& protocol, boost::system::error_code& ec) {
  const int fd = platform::openSocket(protocol.family(), protocol.type(), protocol.protocol());
  if (fd < 0) {
    ec.assign(errno, boost::system::system_category());
    return;
  }
  socket.assign(protocol, fd, ec);
  if (ec) platform::closeDescriptor(fd);
}

// The next connection on a non-blocking acceptor, as a socket of loop, waiting for one if none
// is there yet.
inline boost::asio::awaitable<std::tuple<boost::system::error_code, boost::asio::ip::tcp::socket>> acceptSocket(
    boost::asio::ip::tcp::acceptor& acceptor, const boost::asio::ip::tcp& protocol, boost::asio::io_context& loop) {
  boost::asio::ip::tcp::socket socket(loop);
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
    auto [waited] = co_await acceptor.async_wait(boost::asio::ip::tcp::acceptor::wait_read, utils::kUseTuple);
    if (waited) co_return std::tuple{waited, std::move(socket)};
  }
}

}  // namespace tavrin::net
