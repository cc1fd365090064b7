#include "platform/stop_signals.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tavrin::platform {
namespace {

using Callback = std::function<void(StopRequest)>;

// Shared, so that a delivery calls each callback itself (keeping its state) outside the lock.
struct Subscribers {
  std::mutex mutex;
  std::vector<std::shared_ptr<Callback>> callbacks;
};

// Never destroyed: a signal may still arrive while the process exits.
Subscribers& subscribers() {
  static auto* all = new Subscribers;
  return *all;
}

// The signal handler only writes the signal's number here; the delivering thread does the rest,
// since almost nothing may be called inside a handler.
std::atomic<int> signalPipe{-1};

void onSignal(int number) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(number);
  [[maybe_unused]] const ssize_t written = ::write(signalPipe.load(), &byte, 1);
  errno = saved;
}

void deliver(int readEnd) {
  for (;;) {
    unsigned char number = 0;
    const ssize_t got = ::read(readEnd, &number, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    const StopRequest request = number == SIGINT ? StopRequest::Interrupt : StopRequest::Terminate;
    std::vector<std::shared_ptr<Callback>> callbacks;
    {
      std::lock_guard lock(subscribers().mutex);
      callbacks = subscribers().callbacks;
    }
    for (auto& callback : callbacks) (*callback)(request);
  }
}

void catchStopSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "stop signal pipe");
    // A flood of signals must never block the handler; one byte waiting is enough to stop.
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    signalPipe = ends[1];
    std::thread(deliver, ends[0]).detach();
    struct sigaction action {};
    action.sa_handler = onSignal;
    // No SA_RESTART, as Asio's signal sets had it: a wait interrupted by the signal returns, and
    // ThreadSanitizer runs a handler it deferred only then.
    sigfillset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
  });
}

}  // namespace

void onStopRequests(std::function<void(StopRequest)> onStop) {
  {
    std::lock_guard lock(subscribers().mutex);
    subscribers().callbacks.push_back(std::make_shared<Callback>(std::move(onStop)));
  }
  catchStopSignals();
}

int stoppedExitStatus(StopRequest request) { return 128 + (request == StopRequest::Interrupt ? SIGINT : SIGTERM); }

void ignoreBrokenPipesUnlessHandled() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      sigaction(SIGPIPE, &ignore, nullptr);
    }
  });
}

void ignoreBrokenPipesOnThisThread() {
  thread_local bool blocked = false;
  if (blocked) return;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  blocked = true;
}

}  // namespace tavrin::platform
