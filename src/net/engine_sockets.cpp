// The sockets curl uses: we open and close them ourselves, and Asio watches each one through a
// duplicate descriptor of our own.
//
// Why a duplicate: curl 7.88 closes a connection attempt that it gives up (happy eyeballs, a
// cancelled connect) with a plain close(), without our close callback and without telling the
// socket callback first. It may then ask us to stop watching that number after the kernel has
// handed it to another socket, possibly one watched by the same loop. Deregistering that number
// would silence the other socket. Our duplicate keeps its own number until we close it, so every
// reactor operation touches only a descriptor we own.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "net/engine_impl.hpp"
#include "platform/descriptors.hpp"
#include "utils/error_texts.hpp"

namespace tavrin::net {

namespace asio = boost::asio;

struct Engine::Impl::SocketWatch {
  SocketWatch(asio::any_io_executor ex, curl_socket_t s) : socket(s), descriptor(ex) {}
  curl_socket_t socket;                       // curl's number, handed to curl_multi_socket_action
  asio::posix::stream_descriptor descriptor;  // our duplicate of it
  int wanted = 0;
  bool readPending = false;
  bool writePending = false;
  bool active = true;

  // Cancels the waits and deregisters and closes the duplicate; curl's descriptor is untouched.
  void stop() {
    active = false;
    if (descriptor.is_open()) ::close(descriptor.release());
  }
};

void Engine::Impl::ownSockets(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Impl::onOpenSocket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Impl::onCloseSocket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
}

curl_socket_t Engine::Impl::onOpenSocket(void* userp, curlsocktype, curl_sockaddr* address) {
  auto* self = static_cast<Impl*>(userp);
  const int fd = platform::openSocket(address->family, address->socktype, address->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  // The number is back: curl closed the socket that had it without telling us, yet still
  // counts it as watched and will not say so again. Move the watch over to the new socket.
  if (auto it = self->sockets_.find(fd); it != self->sockets_.end()) {
    const int wanted = it->second->wanted;
    it->second->stop();
    self->sockets_.erase(it);
    if (wanted) self->watch(fd, wanted);
  }
  self->owned_.insert(fd);
  return fd;
}

// Watching stops before the descriptor is closed, so the reactor never holds a closed number.
int Engine::Impl::onCloseSocket(void* userp, curl_socket_t s) {
  auto* self = static_cast<Impl*>(userp);
  self->forget(s);
  self->owned_.erase(s);
  return ::close(s);
}

int Engine::Impl::onSocket(CURL* easy, curl_socket_t s, int what, void* userp, void*) {
  auto* self = static_cast<Impl*>(userp);
  if (what == CURL_POLL_REMOVE) {
    self->forget(s);
    return 0;
  }
  self->watch(s, what);
  if (self->sockets_.count(s)) return 0;
  // Without a duplicate (out of descriptors) the socket cannot be watched: fail its transfer
  // instead of letting it wait for ever. Not from inside curl, hence the post.
  Transfer* t = nullptr;
  curl_easy_getinfo(easy, CURLINFO_PRIVATE, &t);
  if (auto it = self->running_.find(t); t && it != self->running_.end()) {
    std::weak_ptr<Transfer> weak = it->second;
    std::string cause = "cannot watch socket: " + utils::errorMessage(errno);
    asio::post(self->executor, [self, weak, cause = std::move(cause)]() mutable {
      if (auto alive = weak.lock()) self->abort(alive, std::move(cause));
    });
  }
  return 0;
}

void Engine::Impl::watch(curl_socket_t s, int what) {
  auto& w = sockets_[s];
  if (!w) {
    const int copy = ::fcntl(s, F_DUPFD_CLOEXEC, 0);
    boost::system::error_code ec;
    if (copy >= 0) {
      w = std::make_shared<SocketWatch>(executor, s);
      w->descriptor.assign(copy, ec);
    }
    if (copy < 0 || ec) {
      if (copy >= 0) ::close(copy);
      sockets_.erase(s);
      return;
    }
  }
  w->wanted = what;
  arm(w);
}

void Engine::Impl::forget(curl_socket_t s) {
  auto it = sockets_.find(s);
  if (it == sockets_.end()) return;
  it->second->stop();
  sockets_.erase(it);
}

void Engine::Impl::dropWatches() {
  for (auto& [s, w] : sockets_) w->stop();
  sockets_.clear();
}

// Starts the waits curl asked for. Asio re-arms the descriptor with the kernel whenever a wait
// starts (EPOLL_CTL_MOD), which reports readiness that is already there, and on one thread no
// edge can be taken by anyone else between curl's last read and the new wait.
void Engine::Impl::arm(const std::shared_ptr<SocketWatch>& w) {
  using Wait = asio::posix::descriptor_base::wait_type;
  auto startWait = [&](int curlWants, bool SocketWatch::*pending, Wait wait, int curlEvent) {
    if (!(w->wanted & curlWants) || (*w).*pending) return;
    (*w).*pending = true;
    w->descriptor.async_wait(wait, [this, w, pending, curlEvent](boost::system::error_code ec) {
      (*w).*pending = false;
      if (ec || !w->active) return;
      act(w->socket, curlEvent);
      if (w->active) arm(w);
    });
  };
  startWait(CURL_POLL_IN, &SocketWatch::readPending, asio::posix::descriptor_base::wait_read, CURL_CSELECT_IN);
  startWait(CURL_POLL_OUT, &SocketWatch::writePending, asio::posix::descriptor_base::wait_write, CURL_CSELECT_OUT);
}

}  // namespace tavrin::net
