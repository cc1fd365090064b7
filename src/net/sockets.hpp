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
// is there yet. The pair of implementations is in the platform's folder.
boost::asio::awaitable<std::tuple<boost::system::error_code, boost::asio::ip::tcp::socket>> acceptSocket(
    boost::asio::ip::tcp::acceptor& acceptor, const boost::asio::ip::tcp& protocol, boost::asio::io_context& loop);

// Makes a listener's port its own: no other socket may bind it while it listens, and a port
// whose last connections are still closing can be listened on again at once.
void claimPort(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec);

}  // namespace tavrin::net
