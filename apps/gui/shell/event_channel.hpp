#pragma once
// Named events from the native side to one window's page.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace tavrin::shell {

// {"name":…,"data":…,"sender":…} with HTML-safe string escaping; dataJson is already JSON.
std::string encodeEvent(std::string_view name, std::string_view dataJson, std::string_view sender = {});

// The script that hands one encoded event to the page runtime's dispatch entry point.
std::string dispatchScript(std::string_view eventJson);

// One window's side of the channel: events are dropped until the window is started, held until
// its page reports ready, then delivered in the order in which they were sent. Sending is safe
// from any thread; the page is only touched through `evaluate`, run by `post` on the UI thread.
class EventChannel {
 public:
  using Post = std::function<void(std::function<void()>)>;
  using Evaluate = std::function<void(std::string script)>;

  EventChannel(Post post, Evaluate evaluate) : post_(std::move(post)), evaluate_(std::move(evaluate)) {}

  void send(std::string_view script);
  void markStarted();
  void markReady();
  void markDestroyed();

 private:
  enum class State { NotStarted, Started, Ready, Destroyed };
  void scheduleFlushLocked();
  void flush();

  Post post_;
  Evaluate evaluate_;
  std::mutex mutex_;
  State state_ = State::NotStarted;
  std::string held_;    // scripts waiting for the page to be ready
  std::string outbox_;  // scripts waiting for the UI thread; evaluated as one batch
  bool flushScheduled_ = false;
};

}  // namespace tavrin::shell
