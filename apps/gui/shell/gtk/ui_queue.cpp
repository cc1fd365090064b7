/*
 * Carries functions from other threads to the GTK main loop in the order they were posted. The
 * mutex guards the queue and its flags, and one idle source at a time empties it.
 */
#include "shell/gtk/ui_queue.hpp"

#include <glib.h>

#include <memory>

namespace tavrin::shell::gtk {

void UiQueue::open() {
  std::lock_guard lock(mutex_);
  uiThread_ = std::this_thread::get_id();
  open_ = true;
}

void UiQueue::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
  queue_.clear();
  done_.notify_all();
}

void UiQueue::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (!open_) return;
  queue_.push_back(std::move(fn));
  if (!drainScheduled_) {
    drainScheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &UiQueue::drain, this, nullptr);
  }
}

int UiQueue::drain(void* self) {
  auto& queue = *static_cast<UiQueue*>(self);
  std::deque<std::function<void()>> work;
  {
    std::lock_guard lock(queue.mutex_);
    // Cleared together with the swap, so a later post schedules a new drain.
    queue.drainScheduled_ = false;
    work.swap(queue.queue_);
  }
  // Runs without the lock, since the functions may post or take the mutex themselves.
  for (auto& fn : work) fn();
  return G_SOURCE_REMOVE;
}

void UiQueue::invokeAndWait(const std::function<void()>& fn) {
  if (onUiThread()) {
    fn();
    return;
  }
  auto finished = std::make_shared<bool>(false);
  post([this, &fn, finished] {
    fn();
    std::lock_guard lock(mutex_);
    *finished = true;
    done_.notify_all();
  });
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return *finished || !open_; });
}

}  // namespace tavrin::shell::gtk
