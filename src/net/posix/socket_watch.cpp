// Asio watches each of curl's sockets through a duplicate descriptor of our own.
//
// Why a duplicate: curl 7.88 closes a connection attempt that it gives up (happy eyeballs, a
// cancelled connect) with a plain close(), without our close callback and without telling the
// socket callback first. It may then ask us to stop watching that number after the kernel has
// handed it to another socket, possibly one watched by the same loop. Deregistering that number
// would silence the other socket. Our duplicate keeps its own number until we close it, so every
// reactor operation touches only a descriptor we own.
#include "net/socket_watch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/descriptors.hpp"
#include "platform/error_words.hpp"
#include "utils/error_texts.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>

namespace tavrin::net {

namespace asio = boost::asio;

curl_socket_t openCurlSocket(const curl_sockaddr& address) {
  const int fd = platform::openSocket(address.family, address.socktype, address.protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

int closeCurlSocket(curl_socket_t s) { return ::close(s); }

struct Engine::Impl::SocketWatch::Waitable {
  explicit Waitable(const asio::any_io_executor& executor) : descriptor(executor) {}
  asio::posix::stream_descriptor descriptor;  // our duplicate of curl's descriptor
};

Engine::Impl::SocketWatch::SocketWatch(Impl& owner, curl_socket_t s)
    : engine(owner), socket(s), waitable(std::make_unique<Waitable>(owner.executor)) {}

Engine::Impl::SocketWatch::~SocketWatch() = default;

std::string Engine::Impl::SocketWatch::open() {
  const int copy = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return platform::errorWords(errno);
  boost::system::error_code ec;
  waitable->descriptor.assign(copy, ec);
  if (ec) {
    ::close(copy);
    return utils::errorMessage(ec);
  }
  return {};
}

void Engine::Impl::SocketWatch::wait(Readiness readiness) {
  using Wait = asio::posix::descriptor_base;
  waitable->descriptor.async_wait(
      readiness == Readiness::Read ? Wait::wait_read : Wait::wait_write,
      [self = shared_from_this(), readiness](boost::system::error_code ec) { self->ready(readiness, ec); });
}

void Engine::Impl::SocketWatch::stop() {
  active = false;
  if (waitable->descriptor.is_open()) ::close(waitable->descriptor.release());
}

}  // namespace tavrin::net
