#pragma once
// Loopback ports for the tests.
//
//   std::uint16_t port = freePort();   // a port nobody listens on right now
//   if (acceptsConnections(port)) ...
#include <cstdint>

namespace tavrin::testing {

// A loopback port that was free a moment ago (bound to 127.0.0.1:0, then released).
std::uint16_t freePort();

// True when something accepts TCP connections on 127.0.0.1:port right now.
bool acceptsConnections(std::uint16_t port);

}  // namespace tavrin::testing
