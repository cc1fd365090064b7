// The process's readiness poller (readiness_poller.hpp) watches each of curl's sockets, not
// Asio's reactor. The poller never associates the socket with anything, so curl may hand the
// same socket over again, and it copes with a socket that curl closed without telling us first:
// no duplicate of the socket is needed.
#include "net/socket_watch.hpp"

#include <winsock2.h>

#include "net/windows/readiness_poller.hpp"
#include "platform/descriptors.hpp"

namespace tavrin::net {

curl_socket_t openCurlSocket(const curl_sockaddr& address) {
  const int s = platform::openSocket(address.family, address.socktype, address.protocol);
  return s < 0 ? CURL_SOCKET_BAD : static_cast<curl_socket_t>(s);
}

int closeCurlSocket(curl_socket_t s) { return ::closesocket(s); }

// The poller waits on curl's socket itself: nothing else to hold.
struct Engine::Impl::SocketWatch::Waitable {};

Engine::Impl::SocketWatch::SocketWatch(Impl& owner, curl_socket_t s)
    : engine(owner), socket(s), waitable(std::make_unique<Waitable>()) {}

Engine::Impl::SocketWatch::~SocketWatch() = default;

std::string Engine::Impl::SocketWatch::open() { return startReadinessPoller(); }

void Engine::Impl::SocketWatch::wait(Readiness readiness) {
  awaitReadiness(socket, readiness == Readiness::Read ? SocketReadiness::Read : SocketReadiness::Write, this,
                 engine.executor,
                 [self = shared_from_this(), readiness](boost::system::error_code ec) { self->ready(readiness, ec); });
}

void Engine::Impl::SocketWatch::stop() {
  active = false;
  cancelReadinessWaits(this);
}

}  // namespace tavrin::net
