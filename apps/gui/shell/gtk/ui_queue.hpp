#pragma once
// Hands work to the GTK UI thread: one queue drained by an idle source.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tavrin::shell::gtk {

class UiQueue {
 public:
  // Marks the calling thread as the UI thread and accepts work.
  void open();
  // Refuses further work and releases every waiter; queued work is dropped.
  void close();

  bool onUiThread() const { return std::this_thread::get_id() == uiThread_; }

  // Queues fn for the UI thread; dropped when the queue is not open.
  void post(std::function<void()> fn);

  // Runs fn on the UI thread and waits for it. Runs it at once on the UI thread; returns without
  // running it when the queue is not open or closes meanwhile.
  void invokeAndWait(const std::function<void()>& fn);

 private:
  static int drain(void* self);

  std::mutex mutex_;
  std::condition_variable done_;
  std::deque<std::function<void()>> queue_;
  bool open_ = false;
  bool drainScheduled_ = false;
  std::thread::id uiThread_;
};

}  // namespace tavrin::shell::gtk
