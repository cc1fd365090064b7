// Console control events arrive on a thread that Windows makes for each event. The handler
// queues the request for one delivering thread, so that requests reach the callbacks in order
// and one at a time, as the POSIX signals do.
#include "platform/stop_signals.hpp"

#include "windows_headers.hpp"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrin::platform {
namespace {

using Callback = std::function<void(StopRequest)>;

// Never destroyed: an event may still arrive while the process exits.
struct Deliveries {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<StopRequest> waiting;
  std::vector<std::shared_ptr<Callback>> callbacks;
};

Deliveries& deliveries() {
  static auto* all = new Deliveries;
  return *all;
}

[[noreturn]] void deliver() {
  auto& d = deliveries();
  for (;;) {
    std::vector<std::shared_ptr<Callback>> callbacks;
    StopRequest request{};
    {
      std::unique_lock lock(d.mutex);
      d.arrived.wait(lock, [&d] { return !d.waiting.empty(); });
      request = d.waiting.front();
      d.waiting.pop_front();
      callbacks = d.callbacks;
    }
    for (auto& callback : callbacks) (*callback)(request);
  }
}

// Ctrl+C and Ctrl+Break are the user's interrupt. For a closed console, log-off and shut-down,
// Windows ends the process as soon as the handler returns: the handler waits instead, and the
// program's own orderly end (or Windows, after its grace of some seconds) ends the process.
BOOL WINAPI onControlEvent(DWORD event) {
  const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  {
    std::lock_guard lock(deliveries().mutex);
    deliveries().waiting.push_back(interrupt ? StopRequest::Interrupt : StopRequest::Terminate);
  }
  deliveries().arrived.notify_one();
  if (!interrupt) ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void onStopRequests(std::function<void(StopRequest)> onStop) {
  {
    std::lock_guard lock(deliveries().mutex);
    deliveries().callbacks.push_back(std::make_shared<Callback>(std::move(onStop)));
  }
  static std::once_flag once;
  std::call_once(once, [] {
    std::thread(deliver).detach();
    ::SetConsoleCtrlHandler(onControlEvent, TRUE);
  });
}

// What Windows' own handler ends a console program with on any control event.
int stoppedExitStatus(StopRequest) { return static_cast<int>(0xC000013AU); }  // STATUS_CONTROL_C_EXIT

// Windows has no broken-pipe signal: a write to a pipe or socket whose reader has gone fails.
void ignoreBrokenPipesUnlessHandled() {}
void ignoreBrokenPipesOnThisThread() {}

}  // namespace tavrin::platform
