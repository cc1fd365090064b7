#include "shell/event_channel.hpp"

#include "relay_models/json.hpp"

namespace tavrin::shell {

std::string encodeEvent(std::string_view name, std::string_view dataJson, std::string_view sender) {
  std::string out;
  out.reserve(name.size() + dataJson.size() + sender.size() + 40);
  out.append("{\"name\":");
  relay::appendJsonString(out, name);
  out.append(",\"data\":");
  out.append(dataJson.empty() ? std::string_view("null") : dataJson);
  out.append(",\"sender\":");
  relay::appendJsonString(out, sender);
  out.push_back('}');
  return out;
}

std::string dispatchScript(std::string_view eventJson) {
  std::string script = "window.__tavrin.dispatch(";
  script.append(eventJson);
  script.append(");\n");
  return script;
}

void EventChannel::send(std::string_view script) {
  std::lock_guard lock(mutex_);
  switch (state_) {
    case State::NotStarted:
    case State::Destroyed: return;
    case State::Started: held_.append(script); return;
    case State::Ready:
      outbox_.append(script);
      scheduleFlushLocked();
      return;
  }
}

void EventChannel::markStarted() {
  std::lock_guard lock(mutex_);
  if (state_ == State::NotStarted) state_ = State::Started;
}

void EventChannel::markReady() {
  std::lock_guard lock(mutex_);
  if (state_ != State::Started) return;
  state_ = State::Ready;
  outbox_.insert(0, held_);
  held_.clear();
  held_.shrink_to_fit();
  if (!outbox_.empty()) scheduleFlushLocked();
}

void EventChannel::markDestroyed() {
  std::lock_guard lock(mutex_);
  state_ = State::Destroyed;
  held_.clear();
  outbox_.clear();
}

void EventChannel::scheduleFlushLocked() {
  if (flushScheduled_) return;
  flushScheduled_ = true;
  post_([this] { flush(); });
}

void EventChannel::flush() {
  std::string batch;
  {
    std::lock_guard lock(mutex_);
    flushScheduled_ = false;
    batch.swap(outbox_);
  }
  if (!batch.empty()) evaluate_(std::move(batch));
}

}  // namespace tavrin::shell
