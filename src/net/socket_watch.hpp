#pragma once
// How the engine takes over the sockets curl uses: curl's open- and close-socket callbacks'
// system calls, and what Asio waits on for each socket, which differs by system. The engine's
// bookkeeping is in engine_sockets.cpp; these are in the platform's folder. Included by
// engine_sockets.cpp and its platform part only.
#include <memory>
#include <string>

#include "net/engine_impl.hpp"

namespace tavrin::net {

// A socket for curl, opened by us and not inherited by child processes; CURL_SOCKET_BAD when
// the system gives none.
curl_socket_t openCurlSocket(const curl_sockaddr& address);
// Closes a socket that openCurlSocket opened: 0, or non-zero when closing failed.
int closeCurlSocket(curl_socket_t s);

// Asio's watch over one of curl's sockets, made and used on the engine's loop.
struct Engine::Impl::SocketWatch : std::enable_shared_from_this<SocketWatch> {
  enum class Readiness { Read, Write };

  SocketWatch(Impl& owner, curl_socket_t s);
  ~SocketWatch();
  SocketWatch(const SocketWatch&) = delete;
  SocketWatch& operator=(const SocketWatch&) = delete;

  // Makes what Asio waits on for the socket. Empty when done, else the system's reason.
  std::string open();
  // Starts a wait for readiness; its end calls ready() with the outcome.
  void wait(Readiness readiness);
  // Cancels the waits and deregisters and releases what Asio waits on; curl's socket is untouched.
  void stop();
  // The end of a wait: tells curl the socket is ready, then waits again for what curl wants.
  void ready(Readiness readiness, boost::system::error_code ec);

  Impl& engine;
  curl_socket_t socket;  // curl's number, handed to curl_multi_socket_action
  int wanted = 0;
  bool readPending = false;
  bool writePending = false;
  bool active = true;

  struct Waitable;  // what Asio waits on
  std::unique_ptr<Waitable> waitable;
};

}  // namespace tavrin::net
