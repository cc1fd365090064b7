// Placeholder until the Windows watch lands: curl's sockets cannot be watched yet.
#include "net/socket_watch.hpp"

#include "platform/descriptors.hpp"

namespace tavrin::net {

curl_socket_t openCurlSocket(const curl_sockaddr& address) {
  const int fd = platform::openSocket(address.family, address.socktype, address.protocol);
  return fd < 0 ? CURL_SOCKET_BAD : static_cast<curl_socket_t>(fd);
}

int closeCurlSocket(curl_socket_t s) { return ::closesocket(s); }

struct Engine::Impl::SocketWatch::Waitable {};

Engine::Impl::SocketWatch::SocketWatch(Impl& owner, curl_socket_t s) : engine(owner), socket(s) {}
Engine::Impl::SocketWatch::~SocketWatch() = default;
std::string Engine::Impl::SocketWatch::open() { return "not supported"; }
void Engine::Impl::SocketWatch::wait(Readiness) {}
void Engine::Impl::SocketWatch::stop() { active = false; }

}  // namespace tavrin::net
