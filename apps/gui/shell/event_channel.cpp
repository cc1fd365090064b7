#include "shell/event_channel.hpp"

#include <utility>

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

namespace {

void appendEvent(std::string& list, std::string_view eventJson) {
  if (!list.empty()) list.push_back(',');
  list.append(eventJson);
}

}  // namespace

void EventChannel::send(std::string_view eventJson) {
  std::lock_guard lock(mutex_);
  switch (state_) {
    case State::NotStarted:
    case State::Destroyed: return;
    case State::Started: appendEvent(held_, eventJson); return;
    case State::Ready:
      appendEvent(outbox_, eventJson);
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
  outbox_ = std::exchange(held_, {});  // nothing is sent to the outbox before the page is ready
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
  if (batch.empty()) return;
  batch.insert(batch.begin(), '[');
  batch.push_back(']');
  deliver_(std::move(batch));
}

}  // namespace tavrin::shell
