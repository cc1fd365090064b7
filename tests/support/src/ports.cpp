/*
 * Finds a free loopback port and tests whether a port accepts connections, using short-lived
 * sockets.
 */
#include "support/ports.hpp"

#include <stdexcept>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace tavrin::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::uint16_t freePort() {
  asio::io_context ioc;
  tcp::acceptor acceptor(ioc);
  boost::system::error_code ec;
  acceptor.open(tcp::v4(), ec);
  if (ec) throw std::runtime_error("freePort: socket failed");
  // Port 0 lets the system choose. The acceptor closes on return, so another program may take the
  // port before the caller binds it.
  acceptor.bind({asio::ip::address_v4::loopback(), 0}, ec);
  if (ec) throw std::runtime_error("freePort: bind failed");
  return acceptor.local_endpoint().port();
}

bool acceptsConnections(std::uint16_t port) {
  asio::io_context ioc;
  tcp::socket socket(ioc);
  boost::system::error_code ec;
  socket.connect({asio::ip::address_v4::loopback(), port}, ec);
  return !ec;
}

}  // namespace tavrin::testing
