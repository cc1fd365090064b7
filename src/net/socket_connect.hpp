#pragma once
// Connecting a target socket, which differs by system: where a write waits for the connection by
// itself, a plain HTTP exchange need not wait for the connect first. The pair of implementations
// is in the platform's folder.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace tavrin::net {

struct ConnectStart {
  boost::system::error_code error;  // the connect failed (or could not start)
  bool underWay = false;            // started and not waited for: the first write finds the outcome
};

// Connects socket (open and non-blocking) to peer. With waitForConnection false, the connect may
// be left under way where the system lets the first write wait for it.
boost::asio::awaitable<ConnectStart> connectSocket(boost::asio::ip::tcp::socket& socket,
                                                   const boost::asio::ip::tcp::endpoint& peer, bool waitForConnection);

}  // namespace tavrin::net
