#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "utils/logger.hpp"

namespace tavrin::utils {
namespace {

// Holds SIGPIPE back on this thread while it lives, so that writing to a closed pipe fails with
// EPIPE instead of ending the process; a SIGPIPE raised meanwhile is consumed.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    alreadyPending_ = sigismember(&pending, SIGPIPE) == 1;
    blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_, &previous_) == 0;
  }
  ~SigpipeBlock() {
    if (!blocked_) return;
    if (raised_ && !alreadyPending_) {
      const timespec none{};
      while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  void noteBrokenPipe() { raised_ = true; }

 private:
  sigset_t pipe_{};
  sigset_t previous_{};
  bool alreadyPending_ = false;
  bool blocked_ = false;
  bool raised_ = false;
};

}  // namespace

std::optional<std::string> FdWriter::write(std::string_view line) {
  SigpipeBlock sigpipe;
  while (!line.empty()) {
    const ssize_t written = ::write(fd_, line.data(), line.size());
    if (written < 0) {
      const int failure = errno;
      if (failure == EINTR) continue;
      if (failure == EPIPE) sigpipe.noteBrokenPipe();
      return std::string(std::strerror(failure));
    }
    line.remove_prefix(static_cast<std::size_t>(written));
  }
  return std::nullopt;
}

}  // namespace tavrin::utils
