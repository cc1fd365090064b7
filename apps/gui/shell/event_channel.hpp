#pragma once
// Named events from the native side to one window's page.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace tavrin::shell {

// {"name":…,"data":…,"sender":…} with HTML-safe string escaping; dataJson is already JSON.
std::string encodeEvent(std::string_view name, std::string_view dataJson, std::string_view sender = {});

// One window's side of the channel: events are dropped until the window is started, held until
// its page reports ready, then delivered in the order in which they were sent. Sending is safe
// from any thread; the page is only touched through `deliver`, run by `post` on the UI thread with
// the events that have come since the last delivery, as one JSON array.
class EventChannel {
 public:
  using Post = std::function<void(std::function<void()>)>;
  using Deliver = std::function<void(std::string eventsJson)>;

  EventChannel(Post post, Deliver deliver) : post_(std::move(post)), deliver_(std::move(deliver)) {}

  // One event as encodeEvent makes it.
  void send(std::string_view eventJson);
  void markStarted();
  void markReady();
  void markDestroyed();

 private:
  enum class State { NotStarted, Started, Ready, Destroyed };
  void scheduleFlushLocked();
  void flush();

  Post post_;
  Deliver deliver_;
  std::mutex mutex_;
  State state_ = State::NotStarted;
  std::string held_;    // events waiting for the page to be ready, separated by commas
  std::string outbox_;  // events waiting for the UI thread, separated by commas
  bool flushScheduled_ = false;
};

}  // namespace tavrin::shell
