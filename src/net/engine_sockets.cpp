// The sockets curl uses: we open and close them ourselves, and Asio watches each one through a
// SocketWatch (socket_watch.hpp), so that the loop waits for curl's sockets with everything else.
#include "net/socket_watch.hpp"

namespace tavrin::net {

namespace asio = boost::asio;

void Engine::Impl::ownSockets(CURL* easy) {
  curl::easySetopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Impl::onOpenSocket);
  curl::easySetopt(easy, CURLOPT_OPENSOCKETDATA, this);
  curl::easySetopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Impl::onCloseSocket);
  curl::easySetopt(easy, CURLOPT_CLOSESOCKETDATA, this);
}

curl_socket_t Engine::Impl::onOpenSocket(void* userp, curlsocktype, curl_sockaddr* address) {
  auto* self = static_cast<Impl*>(userp);
  const curl_socket_t fd = openCurlSocket(*address);
  if (fd == CURL_SOCKET_BAD) return CURL_SOCKET_BAD;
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
  return closeCurlSocket(s);
}

int Engine::Impl::onSocket(CURL* easy, curl_socket_t s, int what, void* userp, void*) {
  auto* self = static_cast<Impl*>(userp);
  if (what == CURL_POLL_REMOVE) {
    self->forget(s);
    return 0;
  }
  const std::string unwatchable = self->watch(s, what);
  if (unwatchable.empty()) return 0;
  // A socket that cannot be watched (out of descriptors) fails its transfer instead of letting
  // it wait for ever. Not from inside curl, hence the post.
  Transfer* t = nullptr;
  curl::easyGetinfo(easy, CURLINFO_PRIVATE, &t);
  if (auto it = self->running_.find(t); t && it != self->running_.end()) {
    std::weak_ptr<Transfer> weak = it->second;
    std::string cause = "cannot watch socket: " + unwatchable;
    asio::post(self->executor, [self, weak, cause = std::move(cause)]() mutable {
      if (auto alive = weak.lock()) self->abort(alive, std::move(cause));
    });
  }
  return 0;
}

std::string Engine::Impl::watch(curl_socket_t s, int what) {
  auto& w = sockets_[s];
  if (!w) {
    auto made = std::make_shared<SocketWatch>(*this, s);
    if (std::string why = made->open(); !why.empty()) {
      sockets_.erase(s);
      return why;
    }
    w = std::move(made);
  }
  w->wanted = what;
  arm(w);
  return {};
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

// Starts the waits curl asked for. Asio re-arms the socket with the kernel whenever a wait
// starts (EPOLL_CTL_MOD), which reports readiness that is already there, and on one thread no
// edge can be taken by anyone else between curl's last read and the new wait.
void Engine::Impl::arm(const std::shared_ptr<SocketWatch>& w) {
  using Readiness = SocketWatch::Readiness;
  auto startWait = [&w](int curlWants, bool SocketWatch::*pending, Readiness readiness) {
    if (!(w->wanted & curlWants) || (*w).*pending) return;
    (*w).*pending = true;
    w->wait(readiness);
  };
  startWait(CURL_POLL_IN, &SocketWatch::readPending, Readiness::Read);
  startWait(CURL_POLL_OUT, &SocketWatch::writePending, Readiness::Write);
}

void Engine::Impl::SocketWatch::ready(Readiness readiness, boost::system::error_code ec) {
  (readiness == Readiness::Read ? readPending : writePending) = false;
  if (ec || !active) return;
  engine.act(socket, readiness == Readiness::Read ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
  if (active) engine.arm(shared_from_this());
}

}  // namespace tavrin::net
